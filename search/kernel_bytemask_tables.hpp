// Per-K table of the byte-mask slice kernels, beside the slice tables: for each row of a run,
// the bits of its wide mask that its window can cover, packed as the rows of the first stage
// are.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/kernel.hpp"
#include "search/kernel_slice_tables.hpp"

namespace varn {

// Room for the first stage's vectors at every entry width (16 of 32 bytes at 13 bytes per
// entry), and for the 16-byte loads of the last rows.
inline constexpr int BYTEMASK_BYTES = 16 * 32 + 32;
static_assert(SLICE_ROWS * MAX_ENTRY_BYTES + 16 <= BYTEMASK_BYTES);

// The bytes of a run's packed rows that the first stage sieves, RUN_FIRST_BYTE .. RUN_END_BYTE
// - 1: row i's windows lie in its bits row_shift[i] - 1 .. row_shift[i] + 63. The last row makes
// D - 1 subtractions (D is one more than that by definition), so its shift is 1 or 0: the run
// ends with its first 9 bytes. Row 0 makes none, so its shift is D or D - 1, and D - 1 >=
// 8*(E - 9) (E = (64 + D + 7) / 8): its first E - 9 bytes are never covered. The first stage
// leaves them out where that saves a vector, at E = 12 and 13; below, a run begins where its
// slices do (with its vectors moved by a byte, E = 10 ran 3% slower with SSE2). A run so takes
// 315, 350, 383, 414 and 447 bytes at E = 9 .. 13 instead of 35E: vectors of 32 bytes 10, 11,
// 12, 13 and 14 instead of 10, 11, 13, 14 and 15, of 16 bytes 20, 22, 24, 26, 28 instead of
// 20, 22, 25, 27, 29, and at E = 13 one 64-byte vector less.
constexpr int run_first_byte(int entry_bytes) { return entry_bytes >= 12 ? entry_bytes - MIN_ENTRY_BYTES : 0; }
template <int Entry>
inline constexpr int RUN_FIRST_BYTE = run_first_byte(Entry);
template <int Entry>
inline constexpr int RUN_END_BYTE = (RUN_LENGTH - 1) * Entry + MIN_ENTRY_BYTES;
static_assert(MIN_ENTRY_BYTES == 9 && RUN_END_BYTE<13> - RUN_FIRST_BYTE<13> == 447 &&
              RUN_END_BYTE<11> - RUN_FIRST_BYTE<11> == 383);

// A page of its own from its start: the sparse kernel lays out its lists against the offsets
// of the window bits and lanes within it.
struct alignas(4096) ByteMaskTables {
  // Row i at byte entry_bytes*i - RUN_FIRST_BYTE (where the first stage's vectors begin): the
  // bits row_shift[i] - 1 .. row_shift[i] + 63 of a wide mask, the union of the two windows
  // the row can have (its shift is row_shift[i] or one less). Zero past the last row.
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
// What the first stage reads of it, the first 1.6 KiB of its page (the kernels place the
// stores made between two first stages past that, kernel_bytemask.hpp).
static_assert(offsetof(ByteMaskTables, generation) + sizeof(std::uint32_t) <= 1600);

// Per-K set-up, the registry rows' prepare: the slice tables (prepare_run_sieve), then
// window_bits from their row shifts.
void prepare_bytemask_sieve(const PerK& v);

}  // namespace varn
