// PLACEHOLDER until the loop nest lands: writes the checkpoints of the passes and searches
// nothing. The search work replaces this file.
#include "search/search_k.hpp"

#include "driver/checkpoint.hpp"
#include "search/constants.hpp"

namespace varn {

void search_k(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER) {
  for (std::int32_t iter = ITER; iter < ITER_COUNT; ++iter) write_checkpoint(SHIFT, K, iter);
}

const char* search_kernel_name() { return "placeholder search"; }

}  // namespace varn
