// search_k and the program's sink: survivors handed on a few at a time reach the sink as the
// candidates handed on one by one, in the same order, each of them before the next pass or
// block starts and before search_k returns. Two passes of K = 1, three times: seconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/constants.hpp"
#include "search/search_k.hpp"
#include "tests/support/search_cases.hpp"

namespace varn {
namespace {

struct Event {
  char kind;  // 'p' pass start, 'b' block start, 's' survivor
  std::int64_t value;
  bool operator==(const Event&) const = default;
};
std::vector<Event> events;

void on_pass(std::int32_t, std::int32_t, std::int32_t ITER) { events.push_back({'p', ITER}); }
void on_block(std::int32_t, std::int32_t done, std::int32_t) { events.push_back({'b', done}); }
void on_survivor(std::int64_t n, std::int64_t, std::int32_t) { events.push_back({'s', n}); }
void on_survivors(const std::int64_t* n, std::int32_t count, std::int64_t STEP, std::int32_t K) {
  EXPECT_TRUE(count >= 1 && count <= SURVIVORS_AT_ONCE) << count;
  EXPECT_EQ(STEP, K * PRIM23);
  for (std::int32_t i = 0; i < count; ++i) events.push_back({'s', n[i]});
}
void not_called(std::int64_t, std::int64_t, std::int32_t) { ADD_FAILURE() << "survivor called"; }

std::vector<Event> search_with(SearchSink sink) {
  const test::MxcsrGuard mxcsr;
  events.clear();
  set_search_sink(sink);
  search_k(1, 0, ITER_COUNT - 2);
  set_search_sink({on_pass, not_called});
  return events;
}

TEST(SearchSink, SurvivorsTogetherComeAsOneByOne) {
  const std::vector<Event> one_by_one = search_with({on_pass, on_survivor, on_block});
  std::vector<Event> without_blocks;
  std::size_t survivors = 0;
  for (const Event& e : one_by_one) {
    if (e.kind != 'b') without_blocks.push_back(e);
    survivors += e.kind == 's';
  }
  ASSERT_GT(survivors, 1000u);

  SearchSink together{on_pass, not_called, on_block};
  together.survivors = on_survivors;
  EXPECT_EQ(search_with(together), one_by_one);
  together.block_start = nullptr;
  EXPECT_EQ(search_with(together), without_blocks);
}

}  // namespace
}  // namespace varn
