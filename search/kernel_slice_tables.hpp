// Per-K tables of the slice kernels. Before CRT_MOD is subtracted, a run's start values move
// their residue modulo p by the same b = INC59 mod p, so with p's masks in the order r, r + b,
// r + 2b, ... the 35 masks of a run are one contiguous slice of the table.
#pragma once

#include <array>
#include <cstdint>

#include "search/constants.hpp"
#include "search/kernel.hpp"
#include "search/sieve_primes.hpp"

namespace varn {

// A start value x = X - w*CRT_MOD, X its unwrapped value, w <= 34 the subtractions made
// along the run: candidate j of x is X + (SHIFT + j - w)*CRT_MOD. So a mask over the 98
// positions u = -34..63 of X (bit u + 34) holds every window a run can need; the window of
// x is that mask shifted right by 34 - w.
struct WideMask {
  std::uint64_t low, high;  // bits 0..63 and 64..97 (98..127 are 0)
};
inline constexpr int WIDE_OFFSET = RUN_LENGTH - 1;  // 34: bit 0 is position -34
static_assert(WINDOW_SIZE + WIDE_OFFSET <= 128);

// A slice table holds p + SLICE_ROWS entries, so every slice of a run (rows padded to an
// even count for pairs of rows per AVX2 vector) stays inside it.
inline constexpr int SLICE_ROWS = RUN_LENGTH + 1;
constexpr std::array<int, MASKED_PRIME_COUNT + 1> slice_table_offsets() {
  std::array<int, MASKED_PRIME_COUNT + 1> offset{};
  for (int k = 0; k < MASKED_PRIME_COUNT; ++k)
    offset[k + 1] = offset[k] + SIEVE_PRIMES[k] + SLICE_ROWS;
  return offset;
}
inline constexpr std::array<int, MASKED_PRIME_COUNT + 1> SLICE_OFFSET = slice_table_offsets();
inline constexpr int SLICE_ENTRIES = SLICE_OFFSET[MASKED_PRIME_COUNT];

// All 50 primes have a lane: four vectors of 16 (AVX2) or eight of 8 (SSE2), stepped once
// per run, not per start value.
inline constexpr int SLICE_LANES = 64;
static_assert(SLICE_LANES >= MASKED_PRIME_COUNT);
// Lanes hold twice the slice index (an address in 8-byte units, for the scaled index of
// one load), so they run modulo 2p; 2*SLICE_OFFSET + 2*(p + SLICE_ROWS) must fit 16 bits.
static_assert(2 * SLICE_ENTRIES < 65536);

// Lane steps indexed by the wrap of the start value's step (0 or 1), as for residues.
struct LaneStep {
  alignas(32) std::uint16_t step[2][SLICE_LANES];
};

struct SliceTables {
  // Prime k at SLICE_OFFSET[k]: entry t is the wide mask of residue t*b mod p. INC59 is
  // t*(CRT_MOD/59) with 1 <= t <= 58 (it is 0 modulo every other factor of CRT_MOD and
  // STEP mod 59 for an admissible K), and CRT_MOD/59 has no prime factor above 53, so b is
  // never 0: the order r, r + b, ... runs through all residues.
  alignas(64) WideMask slices[SLICE_ENTRIES];
  // Lane k: 2 * the slice index of the run's first start value, stepped from run to run
  // like a residue, modulo twice_prime.
  alignas(32) std::uint16_t twice_prime[SLICE_LANES];
  alignas(32) std::uint16_t twice_offset[SLICE_LANES];
  LaneStep next_run;  // INC53, in lane units
  LaneStep next_47;   // INC47, in lane units
  std::uint16_t step_inverse[MASKED_PRIME_COUNT];  // 1/b mod p
  // Row i of a run: i*INC59 = whole*CRT_MOD + part. Row i is start53 + part, minus
  // CRT_MOD when start53 >= CRT_MOD - part, so each row's subtractions are known at once
  // instead of along a chain of 35 dependent steps.
  alignas(32) std::int64_t row_part[SLICE_ROWS];
  alignas(32) std::int64_t row_threshold[SLICE_ROWS];  // CRT_MOD - part
  alignas(32) std::int64_t row_shift[SLICE_ROWS];      // 34 - whole, before that test
  std::int64_t INC47, INC53, INC59;
};
extern SliceTables slice_tables;

// The lanes of the last run and of the first run of its start47 (as for the residues of
// the staged kernels).
struct SliceLaneMemory {
  std::int64_t last_start53;  // -1 when empty
  std::int64_t first_start53;
  alignas(32) std::uint16_t last[SLICE_LANES];
  alignas(32) std::uint16_t first[SLICE_LANES];
};
extern SliceLaneMemory slice_lane_memory;

}  // namespace varn
