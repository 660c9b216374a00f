// build_window_masks: entry g of prime p collects, for j = 0..63, the byte-table verdict on
// the residue of g + (SHIFT + j)*CRT_MOD, formed from reduced factors so it is a least
// non-negative residue for every SHIFT.
#include "search/window_mask.hpp"

#include "base/constants.hpp"
#include "search/residue_ok.hpp"

namespace varn {

alignas(64) std::uint64_t window_mask_block[WINDOW_MASK_OFFSET[MASKED_PRIME_COUNT]];

void build_window_masks(std::int32_t SHIFT) {
  static_assert(WINDOW_SIZE == 64, "one bit per window position in a 64-bit word");
  for (int index = 0; index < MASKED_PRIME_COUNT; ++index) {
    const std::int64_t p = SIEVE_PRIMES[index];
    const std::uint8_t* ok = residue_ok(index);
    std::uint64_t* table = window_mask_block + WINDOW_MASK_OFFSET[index];
    const std::int64_t crt_mod_residue = CRT_MOD % p;
    // The residue of (SHIFT + j)*CRT_MOD does not depend on g: one per position.
    std::int64_t position_residue[WINDOW_SIZE];
    for (int j = 0; j < WINDOW_SIZE; ++j)
      position_residue[j] =
          least_residue(static_cast<std::int64_t>(SHIFT) + j, p) * crt_mod_residue % p;
    for (std::int64_t g = 0; g < p; ++g) {
      std::uint64_t mask = 0;
      for (int j = 0; j < WINDOW_SIZE; ++j)
        if (ok[(g + position_residue[j]) % p]) mask |= std::uint64_t{1} << j;
      table[g] = mask;
    }
    if (index >= VECTOR_SET_FIRST) table[p] = table[0];
  }
}

}  // namespace varn
