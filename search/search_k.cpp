// The per-K search as the programs run it: the loop nest with the registry's kernel, each pass
// start, each kept block (when the sink asks for it) and each survivor handed to the installed
// sink.
#include "search/search_k.hpp"

#include "search/kernel.hpp"
#include "search/loop_nest.hpp"

namespace varn {
namespace {

void no_pass_start(std::int32_t, std::int32_t, std::int32_t) {}
void no_survivor(std::int64_t, std::int64_t, std::int32_t) {}

// The no-op defaults let a search run before set_search_sink; block_start and survivors stay null,
// which the consumer checks.
SearchSink installed_sink = {no_pass_start, no_survivor};

struct SinkConsumer {
  static constexpr bool examines_every_run = true;
  Visit pass(std::int32_t SHIFT, std::int32_t K, std::int32_t ITER) {
    // Survivors of the previous pass go out first, so the sink sees them before this pass_start.
    hand_on_pending();
    sink.pass_start(SHIFT, K, ITER);
    iter = ITER;
    blocks_done = 0;
    blocks_total = blocks_in_pass(ITER);
    return Visit::examine;
  }
  Visit block(const LoopPosition&) {
    if (sink.block_start != nullptr) {
      // Without a block_start hook this flush is skipped, and one batch may span several blocks.
      hand_on_pending();
      sink.block_start(iter, blocks_done, blocks_total);
    }
    // Counted after the report, so the first block of a pass reports 0 done.
    ++blocks_done;
    return Visit::examine;
  }
  Visit run(const LoopPosition&) { return Visit::examine; }
  Visit candidate(const LoopPosition&, std::int64_t n, std::int64_t STEP) {
    if (sink.survivors == nullptr) {
      sink.survivor(n, STEP, K);
    } else {
      pending_step = STEP;
      pending[pending_count++] = n;
      // Flushing at 16 keeps the next write inside pending; 37 survivors in one block go out as
      // 16, 16 and 5.
      if (pending_count == SURVIVORS_AT_ONCE) hand_on_pending();
    }
    return Visit::examine;
  }
  // The count is nonzero only when sink.survivors is set, so the null pointer is never called.
  void hand_on_pending() {
    if (pending_count != 0) sink.survivors(pending, pending_count, pending_step, K);
    pending_count = 0;
  }
  SearchSink sink;
  std::int32_t K;
  std::int32_t iter = 0;
  std::int32_t blocks_done = 0;
  std::int32_t blocks_total = 0;
  std::int64_t pending[SURVIVORS_AT_ONCE] = {};
  std::int32_t pending_count = 0;
  std::int64_t pending_step = 0;
};

}  // namespace

void set_search_sink(const SearchSink& sink) { installed_sink = sink; }

std::int32_t blocks_in_pass(std::int32_t ITER) {
  std::int32_t blocks = 0;
  for (std::int32_t c37 = 0; c37 < 37 - SIEVE_TERMS; ++c37)
    for (std::int32_t c41 = 0; c41 < 41 - SIEVE_TERMS; ++c41)
      if (keeps_pair(ITER, c37, c41)) blocks += 2 * 4;
  return blocks;
}

void search_k(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER) {
  // The sink is copied here, so installing another one mid-search takes effect at the next
  // search_k.
  SinkConsumer consumer{installed_sink, K};
  search_passes(K, SHIFT, ITER, search_kernel(), consumer);
  // No later pass start follows the last pass to flush its partly filled batch.
  consumer.hand_on_pending();
}

const char* search_kernel_name() { return search_kernel().name; }

}  // namespace varn
