// The survivors' scans on threads (varn-opencl's host): the pool's outcomes against one thread's, survivor by
// survivor (a known run of ten, a term beyond the test's range, and many that find nothing),
// and the pool's size within the cores the process may run on.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <vector>

#include "base/constants.hpp"
#include "verify/scan_pool.hpp"

namespace varn {
namespace {

constexpr std::int64_t STEP = PRIM23;  // K = 1
constexpr std::int64_t KNOWN_FIRST = 2148804868924891;  // the run of ten of K = 1, SHIFT 0

bool same(const ScanOutcome& a, const ScanOutcome& b) {
  return a.kind == b.kind && a.count == b.count && a.first == b.first;
}

TEST(ScanPool, OutcomesAreOneThreadsInTheSurvivorsOrder) {
  // A survivor whose scan starts on the run's first term, and one whose first tested term
  // is 2^62, among odd numbers whose scans end at once.
  const std::int64_t known = KNOWN_FIRST - 5 * STEP;
  const std::int64_t beyond = (std::int64_t{1} << 62) - 5 * STEP;
  const ScanOutcome known_outcome = scan_survivor(known, STEP, 1);
  ASSERT_EQ(known_outcome.kind, ScanOutcome::report);
  EXPECT_EQ(known_outcome.count, 10);
  EXPECT_EQ(known_outcome.first, KNOWN_FIRST);
  EXPECT_EQ(scan_survivor(beyond, STEP, 1).kind, ScanOutcome::out_of_range);

  std::vector<std::int64_t> survivors(2000);
  for (std::size_t i = 0; i < survivors.size(); ++i)
    survivors[i] = KNOWN_FIRST + 2 * static_cast<std::int64_t>(i) * 1000003;
  survivors[1234] = known;
  survivors[1717] = beyond;
  std::vector<ScanOutcome> expected;
  for (const std::int64_t n : survivors) expected.push_back(scan_survivor(n, STEP, 1));

  for (unsigned threads : {0u, 1u, 3u}) {
    ScanPool pool(threads);
    for (int round = 0; round < 3; ++round) {  // the same threads take job after job
      std::vector<ScanOutcome> out(survivors.size(), ScanOutcome{ScanOutcome::report, -1, -1});
      pool.scan(survivors.data(), survivors.size(), STEP, 1, out.data());
      for (std::size_t i = 0; i < survivors.size(); ++i)
        ASSERT_TRUE(same(out[i], expected[i])) << threads << " threads, round " << round << ", survivor " << i;
    }
  }
}

TEST(ScanPool, TakesTheCoresOfTheAffinityMaskButOne) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE && cores.size() < 3; ++c)
    if (CPU_ISSET(c, &saved)) cores.push_back(c);
  for (std::size_t allowed = 1; allowed <= cores.size(); ++allowed) {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (std::size_t i = 0; i < allowed; ++i) CPU_SET(cores[i], &mask);
    ASSERT_EQ(sched_setaffinity(0, sizeof mask, &mask), 0);
    const unsigned threads = pool_threads_beside_caller();
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(threads, allowed - 1) << allowed << " cores allowed";
  }
}

}  // namespace
}  // namespace varn
