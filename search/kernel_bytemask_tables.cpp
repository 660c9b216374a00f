// Per-K set-up of the byte-mask slice kernels: the slice tables, then the covered bits of
// every row of a run.
#include "search/kernel_bytemask_tables.hpp"

namespace varn {

ByteMaskTables bytemask_tables;

void prepare_bytemask_sieve(const PerK& v) {
  prepare_run_sieve(v.INC47, v.INC53, v.INC59);
  const SliceTables& tables = slice_tables;
  const int E = tables.entry_bytes;
  std::uint8_t* bits = bytemask_tables.window_bits;
  for (int byte = 0; byte < BYTEMASK_BYTES; ++byte) bits[byte] = 0;
  // From the run's byte run_first_byte(E) on: row 0's windows begin at bit D - 1, and
  // D - 1 >= 8*(E - 9).
  const int first = run_first_byte(E);
  for (int row = 0; row < RUN_LENGTH; ++row) {
    // row_shift >= 1 (a row makes at most D - 1 whole subtractions) and row_shift + 63 < 8E.
    const int low = static_cast<int>(tables.row_shift[row]) - 1;
    for (int bit = low; bit <= low + WINDOW_SIZE; ++bit)
      bits[E * row + bit / 8 - first] |= static_cast<std::uint8_t>(1u << (bit % 8));
  }
  ByteMaskTables& lanes = bytemask_tables;
  for (int k = 0; k < SLICE_LANES; ++k) {
    const bool prime_lane = k < MASKED_PRIME_COUNT;
    lanes.modulus[k] = static_cast<std::uint16_t>(prime_lane ? tables.prime[k] * E : 1);
    for (int wrapped = 0; wrapped < 2; ++wrapped) {
      lanes.next_run.step[wrapped][k] = static_cast<std::uint16_t>(tables.next_run.step[wrapped][k] * E);
      lanes.next_47.step[wrapped][k] = static_cast<std::uint16_t>(tables.next_47.step[wrapped][k] * E);
    }
  }
  lanes.last_start53 = -1;
  lanes.first_start53 = -1;
  ++lanes.generation;
}

}  // namespace varn
