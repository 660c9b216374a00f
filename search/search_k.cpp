// The per-K search as the programs run it: the loop nest with the registry's kernel, each pass
// start, each kept block (when the sink follows blocks) and the survivors, a group at a time,
// handed to the caller's sink.
#include "search/search_k.hpp"

#include "search/kernel.hpp"
#include "search/loop_nest.hpp"
#include "search/tuning.hpp"

namespace varn {
namespace {

class SinkConsumer {
 public:
  static constexpr bool examines_every_run = true;
  SinkConsumer(SearchSink& sink, std::int32_t K)
      : sink_(sink), follows_blocks_(sink.follows_blocks()), K_(K) {}

  Visit pass(std::int32_t K, std::int32_t ITER) {
    hand_on_pending();
    sink_.pass_start(K, ITER);
    iter_ = ITER;
    blocks_done_ = 0;
    blocks_total_ = follows_blocks_ ? blocks_in_pass(ITER) : 0;
    return Visit::examine;
  }
  Visit block(const LoopPosition&) {
    if (follows_blocks_) {
      hand_on_pending();
      sink_.block_start(iter_, blocks_done_, blocks_total_);
      ++blocks_done_;
    }
    return Visit::examine;
  }
  Visit run(const LoopPosition&) { return Visit::examine; }
  Visit candidate(const LoopPosition&, std::int64_t n, std::int64_t STEP) {
    pending_step_ = STEP;
    pending_[pending_count_++] = n;
    if (pending_count_ == SURVIVORS_AT_ONCE) hand_on_pending();
    return Visit::examine;
  }
  void hand_on_pending() {
    if (pending_count_ != 0) sink_.survivors(pending_, pending_count_, pending_step_, K_);
    pending_count_ = 0;
  }

 private:
  SearchSink& sink_;
  const bool follows_blocks_;
  const std::int32_t K_;
  std::int32_t iter_ = 0;
  std::int32_t blocks_done_ = 0;
  std::int32_t blocks_total_ = 0;
  std::int64_t pending_[SURVIVORS_AT_ONCE] = {};
  std::int32_t pending_count_ = 0;
  std::int64_t pending_step_ = 0;
};

}  // namespace

std::int32_t blocks_in_pass(std::int32_t ITER) {
  std::int32_t blocks = 0;
  for (std::int32_t c37 = 0; c37 < 37 - SIEVE_TERMS; ++c37)
    for (std::int32_t c41 = 0; c41 < 41 - SIEVE_TERMS; ++c41)
      if (keeps_pair(ITER, c37, c41)) blocks += 2 * 4;
  return blocks;
}

void search_k(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER, SearchSink& sink) {
  SinkConsumer consumer{sink, K};
  search_passes(K, SHIFT, ITER, search_kernel(), consumer);
  consumer.hand_on_pending();
}

const char* search_kernel_name() { return search_kernel().name; }

}  // namespace varn
