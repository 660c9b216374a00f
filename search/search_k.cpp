// The product's per-K search: the loop nest with the sieve kernel chosen for this CPU (see
// search/kernel.hpp), checkpoints at the start of every pass and every survivor handed to
// extend_progression.
#include "search/search_k.hpp"

#include "driver/checkpoint.hpp"
#include "search/kernel.hpp"
#include "search/loop_nest.hpp"
#include "verify/extend_progression.hpp"

namespace varn {
namespace {

struct ProductConsumer {
  Visit pass(std::int32_t SHIFT, std::int32_t K, std::int32_t ITER) {
    write_checkpoint(SHIFT, K, ITER);
    return Visit::examine;
  }
  Visit block(const LoopPosition&) { return Visit::examine; }
  Visit run(const LoopPosition&) { return Visit::examine; }
  Visit candidate(const LoopPosition&, std::int64_t n, std::int64_t STEP) {
    extend_progression(n, STEP, K);
    return Visit::examine;
  }
  std::int32_t K;
};

}  // namespace

void search_k(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER) {
  ProductConsumer consumer{K};
  switch (search_kernel()) {
    case SieveKernel::literal_sse2:
      search_passes<Sse2LiteralKernel>(K, SHIFT, ITER, consumer);
      break;
    case SieveKernel::slice_sse2:
      search_passes<SliceSse2Kernel>(K, SHIFT, ITER, consumer);
      break;
    case SieveKernel::slice_avx2:
      search_passes<SliceAvx2Kernel>(K, SHIFT, ITER, consumer);
      break;
  }
}

const char* search_kernel_name() { return sieve_kernel_name(search_kernel()); }

}  // namespace varn
