// The entry of the per-K search: every pass of one admissible K, from ITER to 6.
#pragma once

#include <cstdint>

namespace varn {

// Contract: 1 <= K <= K_LIMIT, K admissible, 0 <= SHIFT <= SHIFT_LIMIT, ITER >= 0.
void search_k(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER);

// A short description of the sieve kernel that search_k runs, for the build banner.
const char* search_kernel_name();

}  // namespace varn
