// Window-mask tables of the 50 primes 61..331: bit j of entry g says whether candidate
// g + (SHIFT + j)*CRT_MOD keeps its first 24 terms free of p. Vector-set tables (101..331)
// have p + 1 entries, entry p a copy of entry 0, for vector_filter's index of multiples of p.
#pragma once

#include <cstdint>

#include "search/sieve_primes.hpp"

namespace varn {

// All 50 tables in one statically allocated block, table i at WINDOW_MASK_OFFSET[i].
extern std::uint64_t window_mask_block[WINDOW_MASK_OFFSET[MASKED_PRIME_COUNT]];

inline const std::uint64_t* window_mask(int index) {
  return window_mask_block + WINDOW_MASK_OFFSET[index];
}

// Folds the residue_ok tables of 61..331 (already built for this K) into window masks.
void build_window_masks(std::int32_t SHIFT);

}  // namespace varn
