// The device search against the plain reference enumerator and the CPU kernels: over slices
// of many K, SHIFT and passes it hands on exactly the same candidates, loop positions and
// order, also when a batch overflows its survivor buffer and is run again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/device_search.hpp"
#include "search/kernel.hpp"
#include "search/loop_nest.hpp"
#include "tests/support/reference.hpp"
#include "tests/support/search_cases.hpp"
#include "tests/support/slice.hpp"

namespace varn {
namespace {

std::string describe(const LoopPosition& q, std::int64_t n) {
  return ::testing::PrintToString(std::vector<std::int32_t>{q.ITER, q.c37, q.c41, q.c3, q.c5, q.c43,
                                                          q.c47, q.c53, q.c59, q.j}) +
         " n = " + std::to_string(n);
}

std::vector<std::string> describe_all(const std::vector<test::reference::Candidate>& stream) {
  std::vector<std::string> out;
  for (const test::reference::Candidate& c : stream) out.push_back(describe(c.position, c.n));
  return out;
}

void expect_same_stream(const std::vector<test::reference::Candidate>& actual,
                        const std::vector<test::reference::Candidate>& expected, const char* what) {
  SCOPED_TRACE(what);
  const std::vector<std::string> a = describe_all(actual), e = describe_all(expected);
  const std::size_t common = std::min(a.size(), e.size());
  for (std::size_t i = 0; i < common; ++i) ASSERT_EQ(a[i], e[i]) << "candidate " << i;
  ASSERT_EQ(a.size(), e.size()) << "first extra: " << (a.size() > common ? a[common] : e[common]);
}

// One session for the whole binary: the kernel is built once.
device::Session& session() {
  static device::Session* s = [] {
    auto* opened = new device::Session;
    device::open_session(-1, *opened);
    std::printf("[ device   ] %s\n", opened->description.c_str());
    return opened;
  }();
  return *s;
}

// Records every candidate of the slice's blocks (all their runs) and the passes started.
class DeviceRecorder : public device::DeviceConsumer {
 public:
  explicit DeviceRecorder(const test::Slice& slice) : slice_(slice) {}
  bool wants_block(const LoopPosition& q) override {
    return slice_.wants_pass(q.ITER) && slice_.wants_block(q);
  }
  Visit pass(std::int32_t, std::int32_t ITER) override {
    passes.push_back(ITER);
    return Visit::examine;
  }
  Visit candidates(const device::DeviceCandidate* first, std::size_t count, std::int64_t) override {
    for (std::size_t i = 0; i < count; ++i) {
      // Between its pass's checkpoint and the next one, though the device sieves ahead: a
      // restart from any checkpoint neither loses nor repeats a survivor.
      if (passes.empty() || first[i].position.ITER != passes.back()) ++outside_their_pass;
      stream.push_back({first[i].position, first[i].n});
    }
    return Visit::examine;
  }
  std::vector<test::reference::Candidate> stream;
  std::vector<std::int32_t> passes;
  std::size_t outside_their_pass = 0;

 private:
  const test::Slice& slice_;
};

// The CPU pipeline over the same blocks, every run of them.
struct CpuRecorder {
  const test::Slice& slice;
  std::vector<test::reference::Candidate> stream;
  Visit pass(std::int32_t, std::int32_t iter) {
    return slice.wants_pass(iter) ? Visit::examine : Visit::skip;
  }
  Visit block(const LoopPosition& q) { return slice.wants_block(q) ? Visit::examine : Visit::skip; }
  Visit run(const LoopPosition&) { return Visit::examine; }
  Visit candidate(const LoopPosition& q, std::int64_t n, std::int64_t) {
    stream.push_back({q, n});
    return Visit::examine;
  }
};

void expect_cpu_kernels(std::int32_t K, std::int32_t SHIFT, const test::Slice& slice,
                        const std::vector<test::reference::Candidate>& device_stream) {
  for (const SieveKernel& kernel : sieve_kernels()) {
    if (!kernel.available()) continue;
    CpuRecorder cpu{slice, {}};
    search_passes(K, SHIFT, 0, kernel, cpu);
    expect_same_stream(device_stream, cpu.stream, kernel.name);
  }
}

std::vector<test::reference::Candidate> wanted_runs(const std::vector<test::reference::Candidate>& stream,
                                              const test::Slice& slice) {
  std::vector<test::reference::Candidate> out;
  for (const test::reference::Candidate& c : stream) {
    LoopPosition run = c.position;
    run.c59 = run.j = 0;
    if (slice.wants_run(run)) out.push_back(c);
  }
  return out;
}

struct StreamCase {
  std::int32_t K, SHIFT;
};

TEST(DeviceStream, MatchesTheReferenceAndTheCpuKernels) {
  auto rng = test::seeded_rng("DeviceStream K, SHIFT and slice");
  std::uniform_int_distribution<std::int32_t> shift(0, SHIFT_LIMIT);
  std::vector<StreamCase> cases = {{1, 0}, {2, 1}, {test::largest_admissible_k(), 63},
                                   {587342209, 64}, {61 * 67, SHIFT_LIMIT}};
  for (int i = 0; i < 2; ++i) cases.push_back({test::random_admissible_k(rng), shift(rng)});
  const std::uint64_t seed = rng();
  device::DeviceSearchSettings settings;
  settings.blocks_per_batch = 4;  // several batches per pass, both slots busy
  device::DeviceSearch search(session(), settings);
  for (const StreamCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "K = " << c.K << " SHIFT = " << c.SHIFT);
    ASSERT_TRUE(is_admissible_k(c.K));
    test::Slice slice{{0, 3, 6}, seed ^ static_cast<std::uint64_t>(c.K)};
    slice.block_density = 1500;
    const std::vector<test::reference::Candidate> expected =
        test::reference_of_reaching_slice(c.K, c.SHIFT, 0, slice);
    ASSERT_FALSE(expected.empty()) << "the slice must reach some candidates";
    DeviceRecorder device{slice};
    search.search(c.K, c.SHIFT, 0, device);
    EXPECT_EQ(device.passes, (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(device.outside_their_pass, 0u);
    std::printf("[ slice    ] K = %d SHIFT = %d: %zu reference candidates, %zu device candidates\n",
                c.K, c.SHIFT, expected.size(), device.stream.size());
    expect_same_stream(wanted_runs(device.stream, slice), expected, "plain reference");
    expect_cpu_kernels(c.K, c.SHIFT, slice, device.stream);
  }
}

// A resumed call starts at its pass: no checkpoint and no candidate of an earlier pass.
TEST(DeviceStream, ResumedCallRunsTheLaterPassesOnly) {
  test::Slice slice{{3, 6}, 12345};
  slice.block_density = 0;
  device::DeviceSearch search(session());
  DeviceRecorder from_three{slice};
  search.search(5, 7, 3, from_three);
  EXPECT_EQ(from_three.passes, (std::vector<std::int32_t>{3, 4, 5, 6}));
  EXPECT_EQ(from_three.outside_their_pass, 0u);
  ASSERT_FALSE(from_three.stream.empty());
  DeviceRecorder from_zero{slice};
  search.search(5, 7, 0, from_zero);
  expect_same_stream(from_three.stream, from_zero.stream, "pass 3 onwards");
  DeviceRecorder none{slice};
  search.search(5, 7, ITER_COUNT, none);
  EXPECT_TRUE(none.passes.empty());
  EXPECT_TRUE(none.stream.empty());
}

// A survivor buffer of one record overflows in every batch that has two survivors: each
// such batch runs again with room for all, and nothing is lost or repeated.
TEST(DeviceStream, OverflowingBatchIsRunAgainWithALargerBuffer) {
  test::Slice slice{{0}, 99};
  slice.block_density = 0;
  device::DeviceSearch roomy(session());
  DeviceRecorder expected{slice};
  roomy.search(1, 0, 0, expected);
  EXPECT_EQ(roomy.stats().reruns, 0u);

  device::DeviceSearchSettings tiny;
  tiny.initial_capacity = 1;
  tiny.blocks_per_batch = 1;
  device::DeviceSearch cramped(session(), tiny);
  DeviceRecorder actual{slice};
  cramped.search(1, 0, 0, actual);
  EXPECT_GE(cramped.stats().reruns, 1u);
  EXPECT_GT(cramped.capacity(), 1u);
  expect_same_stream(actual.stream, expected.stream, "after reruns");
}

}  // namespace
}  // namespace varn
