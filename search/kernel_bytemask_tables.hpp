// Per-K table of the byte-mask slice kernels, beside the slice tables: for each row of a run,
// the bits of its wide mask that its window can cover, packed as the rows of the first stage
// are.
#pragma once

#include <cstdint>

#include "search/kernel.hpp"
#include "search/kernel_slice_tables.hpp"

namespace varn {

// Room for the first stage's vectors at every entry width (16 of 32 bytes at 13 bytes per
// entry), and for the 16-byte loads of the last rows.
inline constexpr int BYTEMASK_BYTES = 16 * 32 + 32;
static_assert(SLICE_ROWS * MAX_ENTRY_BYTES + 16 <= BYTEMASK_BYTES);

// The bytes of a run's packed rows that some window covers: the last row makes D - 1 whole
// subtractions (D is one more than that by definition), so its shift is 1 or 0 and its
// windows lie in its bits 0 .. 64, its first 9 bytes. At 11 bytes per entry the run then
// takes 383 bytes instead of 385: one 32-byte vector less per prime in the AVX2 first stage,
// no 16-byte tail in the AVX-512 one.
template <int Entry>
inline constexpr int RUN_BYTES = (RUN_LENGTH - 1) * Entry + (WINDOW_SIZE + 1 + 7) / 8;
static_assert(RUN_BYTES<11> == 383);

// A page of its own from its start: the sparse kernel lays out its lists against the offsets
// of the window bits and lanes within it.
struct alignas(4096) ByteMaskTables {
  // Row i at byte entry_bytes*i: the bits row_shift[i] - 1 .. row_shift[i] + 63 of a wide
  // mask, the union of the two windows the row can have (its shift is row_shift[i] or one
  // less). Zero past the last row.
  alignas(64) std::uint8_t window_bits[BYTEMASK_BYTES];
  // The lanes of the slice tables, in bytes: lane k is the slice index of prime k times
  // entry_bytes, stepped modulo modulus[k] = p*entry_bytes (1 for a lane without a prime,
  // which stays 0), so that a slice starts at entry_bytes*SLICE_OFFSET[k] + lane[k] with no
  // multiplication.
  alignas(64) std::uint16_t modulus[SLICE_LANES];
  LaneStep next_run;  // INC53, in bytes
  LaneStep next_47;   // INC47, in bytes
  // The lanes of the last run and of the first run of its start47 (-1: none).
  std::int64_t last_start53;
  std::int64_t first_start53;
  alignas(64) std::uint16_t last[SLICE_LANES];
  alignas(64) std::uint16_t first[SLICE_LANES];
  // Counts the set-ups: a first stage made ahead under other tables (another K or SHIFT) is
  // not used.
  std::uint32_t generation;
};
extern ByteMaskTables bytemask_tables;

// Per-K set-up, the registry rows' prepare: the slice tables (prepare_run_sieve), then
// window_bits from their row shifts.
void prepare_bytemask_sieve(const PerK& v);

}  // namespace varn
