// The candidate pipeline with every sieve kernel this CPU runs against the plain reference
// enumerator: the same candidates, positions and order over slices of many K, SHIFT and passes,
// with a whole level-47 block of consecutive runs and sparse runs that must start afresh, both
// run by run and with every run of a block sieved, the runs of a start47 in one call.
#include <gtest/gtest.h>

#include <cstdio>
#include "base/float_control.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "search/kernel.hpp"
#include "search/kernel_slice_tables.hpp"
#include "search/loop_nest.hpp"
#include "tests/support/search_cases.hpp"
#include "tests/support/reference.hpp"
#include "tests/support/slice.hpp"

namespace varn {
namespace {

std::string describe(const test::reference::Candidate& c) {
  const LoopPosition& q = c.position;
  return ::testing::PrintToString(std::vector<std::int32_t>{
             q.ITER, q.c37, q.c41, q.c3, q.c5, q.c43, q.c47, q.c53, q.c59, q.j}) +
         " n = " + std::to_string(c.n);
}

void expect_stream(const SieveKernel& kernel, std::int32_t K, std::int32_t SHIFT, std::int32_t ITER,
                   const test::Slice& slice, const std::vector<test::reference::Candidate>& expected) {
  SCOPED_TRACE(kernel.name);
  const VectorControl mxcsr = read_vector_control();
  test::Recorder pipeline{slice, {}, {}};
  search_passes(K, SHIFT, ITER, kernel, pipeline);
  EXPECT_EQ(read_vector_control(), mxcsr);
  const std::size_t common = std::min(expected.size(), pipeline.candidates.size());
  for (std::size_t i = 0; i < common; ++i)
    ASSERT_EQ(describe(pipeline.candidates[i]), describe(expected[i])) << "candidate " << i;
  ASSERT_EQ(pipeline.candidates.size(), expected.size());
  // And with every run of each block sieved, the runs of a start47 in one call.
  test::EveryRunRecorder every_run{{slice, {}, {}}};
  search_passes(K, SHIFT, ITER, kernel, every_run);
  ASSERT_EQ(every_run.candidates.size(), expected.size()) << "every run";
  for (std::size_t i = 0; i < expected.size(); ++i)
    ASSERT_EQ(describe(every_run.candidates[i]), describe(expected[i])) << "every run: candidate " << i;
}

void compare_kernels(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER, test::Slice slice) {
  SCOPED_TRACE(::testing::Message() << "K = " << K << " SHIFT = " << SHIFT << " ITER = " << ITER);
  const std::vector<test::reference::Candidate> expected = test::reference_of_reaching_slice(K, SHIFT, ITER, slice);
  ASSERT_FALSE(expected.empty()) << "the slice must reach some candidates";
  std::printf("[ slice    ] K = %d SHIFT = %d: %zu candidates\n", K, SHIFT, expected.size());
  for (const SieveKernel& kernel : sieve_kernels()) {
    if (kernel.available())
      expect_stream(kernel, K, SHIFT, ITER, slice, expected);
    else
      std::printf("[ skipped  ] %s: does not run on this CPU\n", kernel.name);
  }
  // The last kernel set up the tables of this K: the width the cases were chosen by.
  EXPECT_EQ(slice_tables.entry_bytes, test::entry_width(K));
}

TEST(KernelStream, EveryKernelMatchesTheReferenceEnumerator) {
  auto rng = test::seeded_rng("KernelStream K, SHIFT and slice");
  const std::vector<test::StreamCase> cases = test::stream_cases(rng);
  // The kernels' code differs by entry width: the cases must reach every one.
  for (int E = MIN_ENTRY_BYTES; E <= MAX_ENTRY_BYTES; ++E)
    EXPECT_TRUE(std::any_of(cases.begin(), cases.end(),
                            [&](const test::StreamCase& c) { return test::entry_width(c.K) == E; }))
        << "no case of entry width " << E;
  const std::uint64_t seed = rng();
  for (const auto& [K, SHIFT] : cases) {
    test::Slice slice{{0, 6}, seed ^ static_cast<std::uint64_t>(K)};
    slice.block_density = 0;  // the first and the last block of each pass
    slice.first_runs = 29;    // all runs of the first start47
    slice.run_density = 300;
    compare_kernels(K, SHIFT, 0, slice);
  }
}

// A call resumed at a later pass, and a slice with the pass of the most kept blocks.
TEST(KernelStream, ResumedCallAndMiddlePass) {
  test::Slice slice{{3, 4}, 99};
  slice.block_density = 0;
  slice.first_runs = 29;
  compare_kernels(1, 64, 3, slice);
}

}  // namespace
}  // namespace varn
