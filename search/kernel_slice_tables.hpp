// Per-K tables of the byte-mask kernels (the slice tables). Before CRT_MOD is subtracted, a run's start values move
// their residue modulo p by the same b = INC59 mod p, so with p's masks in the order r, r + b,
// r + 2b, ... the 35 masks of a run are one contiguous slice of the table.
#pragma once

#include <array>
#include <cstdint>

#include "base/constants.hpp"
#include "search/kernel.hpp"
#include "search/sieve_primes.hpp"

namespace varn {

// A start value x = X - w*CRT_MOD, X its unwrapped value, w the subtractions made along the
// run: candidate j of x is X + (SHIFT + j - w)*CRT_MOD. So a mask over the positions
// u = -D..63 of X (bit u + D), D the most subtractions any row of this K can see, holds
// every window a run can need; the window of x is that mask shifted right by D - w. D is
// at most 34 and follows from INC59 (14 for K = 1), so a mask takes 9 to 13 bytes: the
// entries are packed at that width, which is what the first stage's traffic scales with.
inline constexpr int WIDE_OFFSET = RUN_LENGTH - 1;  // 34: the largest D
static_assert(WINDOW_SIZE + WIDE_OFFSET <= 128);
inline constexpr int MIN_ENTRY_BYTES = (WINDOW_SIZE + 1 + 7) / 8;            // 9
inline constexpr int MAX_ENTRY_BYTES = (WINDOW_SIZE + WIDE_OFFSET + 7) / 8;  // 13

// A slice table holds p + SLICE_ROWS entries, so every slice of a run (its 35 rows and one
// more, the layout the byte-mask kernels were measured with) stays inside it.
inline constexpr int SLICE_ROWS = RUN_LENGTH + 1;
constexpr int slice_rows_extra(int) { return SLICE_ROWS; }
inline constexpr auto SLICE_OFFSET = detail::table_offsets<MASKED_PRIME_COUNT, slice_rows_extra>();
inline constexpr int SLICE_ENTRIES = SLICE_OFFSET[MASKED_PRIME_COUNT];

// All 50 primes have a lane: four vectors of 16 (AVX2) or eight of 8 (SSE2), stepped once
// per run, not per start value.
inline constexpr int SLICE_LANES = 64;
static_assert(SLICE_LANES >= MASKED_PRIME_COUNT);
// Lanes hold the slice index modulo p; SLICE_OFFSET + p + SLICE_ROWS must fit 16 bits.
static_assert(SLICE_ENTRIES < 65536);
// Every read of a 16-byte load or a stage-1 vector past the last entry stays inside.
inline constexpr int SLICE_PADDING = 256;

// Lane steps indexed by the wrap of the start value's step (0 or 1), as for residues.
struct LaneStep {
  alignas(64) std::uint16_t step[2][SLICE_LANES];
};

struct SliceTables {
  // Prime k at byte entry_bytes*SLICE_OFFSET[k]: entry t is the wide mask of residue
  // t*b mod p, its first entry_bytes bytes (little-endian). INC59 is
  // t*(CRT_MOD/59) with 1 <= t <= 58 (it is 0 modulo every other factor of CRT_MOD and
  // STEP mod 59 for an admissible K), and CRT_MOD/59 has no prime factor above 53, so b is
  // never 0: the order r, r + b, ... runs through all residues.
  alignas(64) std::uint8_t slices[SLICE_ENTRIES * MAX_ENTRY_BYTES + SLICE_PADDING];
  int entry_bytes;  // (64 + D + 7) / 8
  // Lane k: the slice index of the run's first start value, stepped from run to run like a
  // residue, modulo prime.
  alignas(32) std::uint16_t prime[SLICE_LANES];
  LaneStep next_run;  // INC53, in lane units
  LaneStep next_47;   // INC47, in lane units
  std::uint16_t step_inverse[MASKED_PRIME_COUNT];  // 1/b mod p
  // Row i of a run: i*INC59 = whole*CRT_MOD + part. Row i is start53 + part, minus
  // CRT_MOD when start53 >= CRT_MOD - part, so each row's subtractions are known at once
  // instead of along a chain of 35 dependent steps.
  alignas(32) std::int64_t row_part[SLICE_ROWS];
  alignas(32) std::int64_t row_threshold[SLICE_ROWS];  // CRT_MOD - part
  alignas(32) std::int64_t row_shift[SLICE_ROWS];      // D - whole, before that test
  std::int64_t INC47, INC53;
};
extern SliceTables slice_tables;

// Per-K set-up of the slice tables, after build_window_masks: reads the window masks.
void prepare_run_sieve(std::int64_t INC47, std::int64_t INC53, std::int64_t INC59);

}  // namespace varn
