// The loop nest through its seam: the pass structure, the pruning against its meaning, the
// first start values and candidates of K = 1, and MXCSR left as it was found.
#include <gtest/gtest.h>
#include "base/float_control.hpp"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "search/loop_nest.hpp"
#include "search/search_k.hpp"
#include "tests/support/search_cases.hpp"
#include "tests/support/reference.hpp"

namespace varn {
namespace {

// Records the passes and the kept (c37, c41) pairs without running any block.
struct PassRecorder {
  std::vector<std::int32_t> passes;
  std::map<std::int32_t, std::set<std::pair<std::int32_t, std::int32_t>>> pairs;
  Visit pass(std::int32_t, std::int32_t iter) {
    passes.push_back(iter);
    return Visit::examine;
  }
  Visit block(const LoopPosition& q) {
    pairs[q.ITER].insert({q.c37, q.c41});
    return Visit::skip;
  }
  Visit run(const LoopPosition&) { return Visit::examine; }
  Visit candidate(const LoopPosition&, std::int64_t, std::int64_t) { return Visit::examine; }
};

TEST(LoopNest, PassStructure) {
  PassRecorder all;
  search_passes<Sse2LiteralKernel>(1, 0, 0, all);
  EXPECT_EQ(all.passes, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6}));
  const std::size_t kept[7] = {165, 190, 215, 215, 215, 190, 165};
  for (std::int32_t iter = 0; iter < 7; ++iter) EXPECT_EQ(all.pairs[iter].size(), kept[iter]);

  PassRecorder last;
  search_passes<Sse2LiteralKernel>(1, 0, 6, last);
  EXPECT_EQ(last.passes, (std::vector<std::int32_t>{6}));
  EXPECT_EQ(last.pairs[6].size(), 165u);

  for (std::int32_t iter : {7, 8, 1000}) {
    test::MxcsrGuard guard;
    PassRecorder none;
    search_passes<Sse2LiteralKernel>(1, 0, iter, none);
    EXPECT_TRUE(none.passes.empty());
    EXPECT_TRUE(none.pairs.empty());
    EXPECT_EQ(read_vector_control(), guard.saved);
  }
}

// The inequalities of the pruning keep exactly the blocks for which some run of 26 terms
// n + s*STEP, s = -2..0, avoids 29, 31, 37 and 41, checked on the start values themselves.
TEST(LoopNest, PruningMatchesItsMeaning) {
  for (std::int32_t k : {1, 2, 17836, test::largest_admissible_k()}) {
    const std::int64_t step = static_cast<std::int64_t>(k) * PRIM23;
    for (std::int32_t iter = 0; iter < 7; ++iter)
      for (std::int32_t c37 = 0; c37 < 13; ++c37)
        for (std::int32_t c41 = 0; c41 < 17; ++c41) {
          const LoopPosition q{iter, c37, c41, 1, 2, 0, 0, 0, 0, 0};
          ASSERT_EQ(keeps_pair(iter, c37, c41), test::reference::keeps_block(step, q))
              << k << " " << iter << " " << c37 << " " << c41;
        }
  }
}

// The first three start values of K = 1 and their residues modulo 61..97, the second one
// reached through a wrap of the addition of INC59.
TEST(LoopNest, FirstStartValuesOfKOne) {
  const PerK v = prepare_k(1);
  std::int64_t start59 = v.START_BASE;
  ScalarResidues r = scalar_residues(start59);
  EXPECT_EQ(r.r, (std::array<std::int32_t, 8>{1, 59, 33, 28, 69, 9, 40, 48}));
  const bool wrapped = advance_start(start59, v.INC59);
  EXPECT_TRUE(wrapped);
  step_scalar_residues(r, v.INC59_RES, wrapped);
  EXPECT_EQ(r.r, (std::array<std::int32_t, 8>{43, 7, 61, 60, 12, 77, 15, 45}));
  step_scalar_residues(r, v.INC59_RES, advance_start(start59, v.INC59));
  EXPECT_EQ(r.r, (std::array<std::int32_t, 8>{6, 3, 51, 72, 55, 52, 73, 55}));
}

// Residues kept incrementally along many steps equal the residues taken with %.
TEST(LoopNest, IncrementalResiduesFollowTheStartValue) {
  auto rng = test::seeded_rng("LoopNest residues");
  for (std::int32_t k : test::table_test_ks(rng)) {
    const PerK v = prepare_k(k);
    std::int64_t start = static_cast<std::int64_t>(rng() % CRT_MOD);
    ScalarResidues r = scalar_residues(start);
    for (int step = 0; step < 5000; ++step) {
      for (int i = 0; i < 8; ++i) ASSERT_EQ(r.r[i], start % SCALAR_PRIMES[i]) << k << " " << step;
      step_scalar_residues(r, v.INC59_RES, advance_start(start, v.INC59));
      ASSERT_GE(start, 0);
      ASSERT_LT(start, CRT_MOD);
    }
  }
}

// The kernel's first call for K = 1, SHIFT = 0: only position 20 survives the eight masks
// of START_BASE, and the vector filter clears it.
struct FirstCallKernel {
  static inline std::vector<std::pair<std::uint64_t, std::int64_t>> calls;
  static inline std::vector<std::uint64_t> results;
  static std::uint64_t filter(std::uint64_t mask, std::int64_t x) {
    calls.push_back({mask, x});
    results.push_back(vector_filter(mask, x));
    return results.back();
  }
};

struct StopAfter {
  std::size_t limit;
  std::vector<LoopPosition> candidates;
  Visit pass(std::int32_t, std::int32_t) { return Visit::examine; }
  Visit block(const LoopPosition&) { return Visit::examine; }
  Visit run(const LoopPosition&) { return limit == 0 ? Visit::stop : Visit::examine; }
  Visit candidate(const LoopPosition& q, std::int64_t, std::int64_t) {
    candidates.push_back(q);
    return candidates.size() >= limit ? Visit::stop : Visit::examine;
  }
};

TEST(LoopNest, FirstStartValueOfKOneLosesItsOnlyPositionInTheFilter) {
  FirstCallKernel::calls.clear();
  FirstCallKernel::results.clear();
  StopAfter consumer{1, {}};
  search_passes<FirstCallKernel>(1, 0, 0, consumer);
  ASSERT_FALSE(FirstCallKernel::calls.empty());
  EXPECT_EQ(FirstCallKernel::calls[0], std::make_pair(std::uint64_t{1} << 20, prepare_k(1).START_BASE));
  EXPECT_EQ(FirstCallKernel::results[0], 0u);
}

TEST(LoopNest, FirstThreeCandidatesOfKOne) {
  test::MxcsrGuard guard;
  StopAfter consumer{3, {}};
  search_passes<Sse2LiteralKernel>(1, 0, 0, consumer);
  EXPECT_EQ(read_vector_control(), guard.saved);  // also after a stop inside the nest
  EXPECT_EQ(consumer.candidates,
            (std::vector<LoopPosition>{{0, 0, 0, 0, 0, 0, 1, 5, 11, 46},
                                       {0, 0, 0, 0, 0, 0, 1, 22, 16, 60},
                                       {0, 0, 0, 0, 0, 0, 1, 24, 19, 12}}));
}

class NoSink final : public SearchSink {
 public:
  void pass_start(std::int32_t, std::int32_t) override { ADD_FAILURE() << "a pass started"; }
  void survivors(const std::int64_t*, std::int32_t, std::int64_t, std::int32_t) override {
    ADD_FAILURE() << "survivors handed on";
  }
};

// The product entry with nothing to search still sets and restores the rounding, and puts
// back an unusual MXCSR (flush-to-zero on, one exception unmasked) exactly.
TEST(SearchK, LeavesMxcsrAsItFoundIt) {
  test::MxcsrGuard guard;
  const VectorControl before = test::unusual_vector_control(guard.saved);
  load_vector_control(before);
  NoSink sink;
  search_k(61 * 67, SHIFT_LIMIT, ITER_COUNT, sink);
  const VectorControl after = read_vector_control();
  load_vector_control(guard.saved);
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace varn
