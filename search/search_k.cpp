// The product's per-K search: the loop nest with the literal SSE2 kernel, checkpoints at
// the start of every pass and every survivor handed to extend_progression.
#include "search/search_k.hpp"

#include "driver/checkpoint.hpp"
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
  search_passes<Sse2LiteralKernel>(K, SHIFT, ITER, consumer);
}

const char* search_kernel_name() { return Sse2LiteralKernel::name; }

}  // namespace varn
