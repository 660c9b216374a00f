// search_k and the caller's sink: the pass starts, the block starts (for a sink that follows
// blocks) and the survivors reach the sink exactly as the loop nest produces them with the same
// kernel, in order, in groups of at most SURVIVORS_AT_ONCE that are cut short only by a pass or
// block start or the end of the K. Two passes of K = 1, three times: seconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/constants.hpp"
#include "search/kernel.hpp"
#include "search/loop_nest.hpp"
#include "search/search_k.hpp"
#include "search/tuning.hpp"
#include "tests/support/search_cases.hpp"

namespace varn {
namespace {

constexpr std::int32_t K = 1, SHIFT = 0, ITER = ITER_COUNT - 2;

struct Event {
  char kind;  // 'p' pass start, 'b' block start, 's' survivor, '|' the end of a group
  std::int64_t value;
  bool operator==(const Event&) const = default;
};

// The loop nest's own account with the kernel search_k runs.
struct NestRecorder {
  static constexpr bool examines_every_run = true;
  std::vector<Event> events;
  std::int32_t blocks = 0;
  Visit pass(std::int32_t, std::int32_t iter) {
    events.push_back({'p', iter});
    blocks = 0;
    return Visit::examine;
  }
  Visit block(const LoopPosition&) {
    events.push_back({'b', blocks++});
    return Visit::examine;
  }
  Visit run(const LoopPosition&) { return Visit::examine; }
  Visit candidate(const LoopPosition&, std::int64_t n, std::int64_t) {
    events.push_back({'s', n});
    return Visit::examine;
  }
};

class SinkRecorder final : public SearchSink {
 public:
  explicit SinkRecorder(bool blocks) : blocks_(blocks) {}
  void pass_start(std::int32_t k, std::int32_t iter) override {
    EXPECT_EQ(k, K);
    events.push_back({'p', iter});
    iter_ = iter;
  }
  void survivors(const std::int64_t* n, std::int32_t count, std::int64_t STEP,
                 std::int32_t k) override {
    EXPECT_TRUE(count >= 1 && count <= SURVIVORS_AT_ONCE) << count;
    EXPECT_EQ(k, K);
    EXPECT_EQ(STEP, k * PRIM23);
    for (std::int32_t i = 0; i < count; ++i) events.push_back({'s', n[i]});
    events.push_back({'|', count});
  }
  bool follows_blocks() const override { return blocks_; }
  void block_start(std::int32_t iter, std::int32_t done, std::int32_t total) override {
    EXPECT_TRUE(blocks_) << "block_start called for a sink that does not follow blocks";
    EXPECT_EQ(iter, iter_);
    EXPECT_EQ(total, blocks_in_pass(iter));
    events.push_back({'b', done});
  }
  std::vector<Event> events;

 private:
  const bool blocks_;
  std::int32_t iter_ = -1;
};

// The events without the group ends; every group that is not full is followed by a pass or
// block start or the end.
std::vector<Event> ungrouped(const std::vector<Event>& events) {
  std::vector<Event> plain;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind != '|') {
      plain.push_back(events[i]);
      continue;
    }
    if (events[i].value < SURVIVORS_AT_ONCE && i + 1 < events.size()) {
      EXPECT_NE(events[i + 1].kind, 's') << "a group of " << events[i].value << " cut short at event " << i;
    }
  }
  return plain;
}

TEST(SearchSink, HandsOnTheLoopNestsEventsInGroups) {
  const test::MxcsrGuard mxcsr;
  NestRecorder nest;
  search_passes(K, SHIFT, ITER, search_kernel(), nest);
  std::vector<Event> without_blocks;
  std::size_t survivors = 0;
  for (const Event& e : nest.events) {
    if (e.kind != 'b') without_blocks.push_back(e);
    survivors += e.kind == 's';
  }
  ASSERT_GT(survivors, 1000u);
  ASSERT_EQ(nest.blocks, blocks_in_pass(ITER_COUNT - 1));

  SinkRecorder with_blocks{true};
  search_k(K, SHIFT, ITER, with_blocks);
  EXPECT_EQ(ungrouped(with_blocks.events), nest.events);

  SinkRecorder plain{false};
  search_k(K, SHIFT, ITER, plain);
  EXPECT_EQ(ungrouped(plain.events), without_blocks);
}

}  // namespace
}  // namespace varn
