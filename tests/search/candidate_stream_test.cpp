// The strongest test of the search: over slices of the loop nest for many K, SHIFT and
// passes, the pipeline hands on exactly the candidates, in exactly the order and with the
// loop positions, that the plain reference enumerator finds from the definitions alone.
#include <gtest/gtest.h>
#include "base/float_control.hpp"

#include "search/loop_nest.hpp"
#include "tests/support/search_cases.hpp"
#include "tests/support/reference.hpp"
#include "tests/support/slice.hpp"

namespace varn {
namespace {

std::string describe(const test::reference::Candidate& c) {
  const LoopPosition& q = c.position;
  return ::testing::PrintToString(std::vector<std::int32_t>{q.ITER, q.c37, q.c41, q.c3, q.c5, q.c43,
                                                          q.c47, q.c53, q.c59, q.j}) +
         " n = " + std::to_string(c.n);
}

void compare_streams(std::int32_t k, std::int32_t shift, std::int32_t first_iter, test::Slice slice) {
  SCOPED_TRACE(::testing::Message() << "K = " << k << " SHIFT = " << shift << " passes "
                                    << ::testing::PrintToString(slice.passes));
  const std::vector<test::reference::Candidate> expected =
      test::reference_of_reaching_slice(k, shift, first_iter, slice);
  ASSERT_FALSE(expected.empty()) << "the slice must reach some candidates";
  const VectorControl mxcsr = read_vector_control();
  test::Recorder pipeline{slice, {}, {}};
  test::CountingKernel::calls = test::CountingKernel::empty_mask_calls = 0;
  search_passes<test::CountingKernel>(k, shift, first_iter, pipeline);
  EXPECT_EQ(read_vector_control(), mxcsr);
  EXPECT_EQ(test::CountingKernel::empty_mask_calls, 0u);

  std::vector<std::int32_t> expected_passes;
  for (std::int32_t iter = first_iter; iter < ITER_COUNT; ++iter) expected_passes.push_back(iter);
  EXPECT_EQ(pipeline.passes_started, expected_passes);

  std::printf("[ slice    ] K = %d SHIFT = %d: %zu candidates, %llu filter calls\n", k, shift,
              expected.size(), static_cast<unsigned long long>(test::CountingKernel::calls));
  const std::size_t common = std::min(expected.size(), pipeline.candidates.size());
  for (std::size_t i = 0; i < common; ++i)
    ASSERT_EQ(describe(pipeline.candidates[i]), describe(expected[i])) << "candidate " << i;
  ASSERT_EQ(pipeline.candidates.size(), expected.size())
      << "first extra: "
      << describe(pipeline.candidates.size() > common ? pipeline.candidates[common] : expected[common]);
}

TEST(CandidateStream, MatchesTheReferenceEnumerator) {
  auto rng = test::seeded_rng("CandidateStream K, SHIFT and slice");
  const std::vector<test::StreamCase> cases = test::stream_cases(rng);
  const std::uint64_t seed = rng();
  for (const test::StreamCase& c : cases) {
    test::Slice slice{{0, 3, 6}, seed ^ static_cast<std::uint64_t>(c.K)};
    compare_streams(c.K, c.SHIFT, 0, slice);
  }
}

// A call resumed at pass 3 runs passes 3..6 only, the same candidates as from pass 0.
TEST(CandidateStream, ResumedCallRunsTheLaterPassesOnly) {
  test::Slice slice{{3, 6}, 12345};
  slice.block_density = 0;  // the first and last block of each pass only
  compare_streams(1, 5, 3, slice);
}

}  // namespace
}  // namespace varn
