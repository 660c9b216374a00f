// The whole candidate pipeline with every sieve kernel this CPU runs against the plain
// reference enumerator of the search tests: the same candidates, with the same loop
// positions, in the same order, over slices of many K, SHIFT and passes. The slices take
// whole level-47 blocks of consecutive runs, where the slice kernels step their state from
// run to run, and sparse runs elsewhere, where they must start afresh.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <string>
#include <vector>

#include "search/kernel.hpp"
#include "search/loop_nest.hpp"
#include "tests/search/common.hpp"
#include "tests/search/reference.hpp"
#include "tests/search/slice.hpp"

namespace varn {
namespace {

// The first and last block of each listed pass; in them the runs of c43 = 0, c47 = 0, 1
// (two whole level-47 blocks), the last run, and about one run in run_density of the rest.
struct KernelSlice {
  testing::Slice blocks;
  std::uint32_t run_density = 300;

  bool wants_pass(std::int32_t iter) const { return blocks.wants_pass(iter); }
  bool wants_block(const LoopPosition& q) const { return blocks.wants_block(q); }
  bool wants_run(const LoopPosition& q) const {
    if (q.c43 == 0 && q.c47 < 2) return true;
    if (q.c43 == 18 && q.c47 == 22 && q.c53 == 28) return true;
    const std::uint64_t h = testing::mix(blocks.seed ^ testing::mix(
        static_cast<std::uint64_t>(q.ITER * 1000003 + q.c37 * 10007 + q.c41 * 101 + q.c3 * 7 +
                                   q.c5) * 1000003 + q.c43 * 10007 + q.c47 * 101 + q.c53));
    return h % run_density == 0;
  }
};

struct StreamRecorder {
  const KernelSlice& slice;
  std::vector<reference::Candidate> candidates;
  Visit pass(std::int32_t, std::int32_t, std::int32_t iter) {
    return slice.wants_pass(iter) ? Visit::examine : Visit::skip;
  }
  Visit block(const LoopPosition& q) { return slice.wants_block(q) ? Visit::examine : Visit::skip; }
  Visit run(const LoopPosition& q) { return slice.wants_run(q) ? Visit::examine : Visit::skip; }
  Visit candidate(const LoopPosition& q, std::int64_t n, std::int64_t) {
    candidates.push_back({q, n});
    return Visit::examine;
  }
};

std::string describe(const reference::Candidate& c) {
  const LoopPosition& q = c.position;
  return ::testing::PrintToString(std::vector<std::int32_t>{
             q.ITER, q.c37, q.c41, q.c3, q.c5, q.c43, q.c47, q.c53, q.c59, q.j}) +
         " n = " + std::to_string(c.n);
}

template <class Kernel>
void expect_stream(const char* name, std::int32_t K, std::int32_t SHIFT, std::int32_t ITER,
                   const KernelSlice& slice, const std::vector<reference::Candidate>& expected) {
  SCOPED_TRACE(name);
  const std::uint32_t mxcsr = _mm_getcsr();
  StreamRecorder pipeline{slice, {}};
  search_passes<Kernel>(K, SHIFT, ITER, pipeline);
  EXPECT_EQ(_mm_getcsr(), mxcsr);
  const std::size_t common = std::min(expected.size(), pipeline.candidates.size());
  for (std::size_t i = 0; i < common; ++i)
    ASSERT_EQ(describe(pipeline.candidates[i]), describe(expected[i])) << "candidate " << i;
  ASSERT_EQ(pipeline.candidates.size(), expected.size());
}

void compare_kernels(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER, const KernelSlice& slice) {
  SCOPED_TRACE(::testing::Message() << "K = " << K << " SHIFT = " << SHIFT << " ITER = " << ITER);
  const std::vector<reference::Candidate> expected = reference::candidates(K, SHIFT, ITER, slice);
  ASSERT_FALSE(expected.empty()) << "the slice must reach some candidates";
  std::printf("[ slice    ] K = %d SHIFT = %d: %zu candidates\n", K, SHIFT, expected.size());
  expect_stream<Sse2LiteralKernel>("literal", K, SHIFT, ITER, slice, expected);
  expect_stream<SliceSse2Kernel>("sse2 slice", K, SHIFT, ITER, slice, expected);
  if (sieve_kernel_available(SieveKernel::slice_avx2))
    expect_stream<SliceAvx2Kernel>("avx2 slice", K, SHIFT, ITER, slice, expected);
}

TEST(KernelStream, EveryKernelMatchesTheReferenceEnumerator) {
  auto rng = testing::seeded_rng("KernelStream K, SHIFT and slice");
  std::uniform_int_distribution<std::int32_t> shift(0, SHIFT_LIMIT);
  const std::int32_t largest = testing::largest_admissible_k();
  const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
      {1, 0},     {1, 1},           {2, 63},           {61, 64},
      {61 * 67, 1000}, {17836, SHIFT_LIMIT}, {largest, 0}, {largest, SHIFT_LIMIT},
      {testing::random_admissible_k(rng), shift(rng)}, {testing::random_admissible_k(rng), 35608 - 1}};
  const std::uint64_t seed = rng();
  for (const auto& [K, SHIFT] : cases) {
    KernelSlice slice{testing::Slice{{0, 6}, seed ^ static_cast<std::uint64_t>(K)}};
    slice.blocks.block_density = 0;
    compare_kernels(K, SHIFT, 0, slice);
  }
}

// A call resumed at a later pass, and a slice with the pass of the most kept blocks.
TEST(KernelStream, ResumedCallAndMiddlePass) {
  KernelSlice slice{testing::Slice{{3, 4}, 99}};
  slice.blocks.block_density = 0;
  compare_kernels(1, 64, 3, slice);
}

}  // namespace
}  // namespace varn
