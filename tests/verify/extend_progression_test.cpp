// The extension with a scripted base-2 test (which terms are tested, in which order, and
// what is handed on) and with real progressions through prp_base2, plus the range guard
// that the real test applies to every scanned term.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "base/constants.hpp"
#include "tests/support/real_progressions.hpp"
#include "tests/support/seeds.hpp"
#include "verify/extend_progression.hpp"
#include "verify/prime_q_x86.hpp"
#include "verify/prp_fast.hpp"

namespace varn {
namespace {

constexpr std::int64_t TOP = std::int64_t{1} << 62;
constexpr std::int32_t K = 3;
constexpr std::int64_t STEP = K * PRIM23;

struct Report {
  std::int32_t count;
  std::int32_t K;
  std::int64_t first;
  bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& r) {
  return out << "report(" << r.count << ", " << r.K << ", " << r.first << ")";
}

struct Recorder {
  std::vector<Report>* reports;
  void operator()(std::int32_t count, std::int32_t k, std::int64_t first) const {
    reports->push_back({count, k, first});
  }
};

// Terms n + j*STEP pass exactly for j in [pass_from, pass_to]; every call is logged as j.
struct ScriptedBase2 {
  std::int64_t n;
  std::int64_t pass_from;
  std::int64_t pass_to;
  std::vector<std::int64_t>* tested;
  int operator()(std::int64_t term) const {
    EXPECT_EQ((term - n) % STEP, 0) << "tested a term outside the progression: " << term;
    const std::int64_t j = (term - n) / STEP;
    tested->push_back(j);
    return j >= pass_from && j <= pass_to ? 1 : 0;
  }
};

std::vector<std::int64_t> range(std::int64_t from, std::int64_t to, std::int64_t by) {
  std::vector<std::int64_t> values;
  for (std::int64_t j = from; by > 0 ? j <= to : j >= to; j += by) values.push_back(j);
  return values;
}

std::vector<std::int64_t> concat(std::vector<std::int64_t> a, const std::vector<std::int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ExtendCase {
  const char* name;
  std::int64_t n;
  std::int64_t pass_from, pass_to;     // the indices j whose terms pass
  std::vector<std::int64_t> tested;    // indices in the order tested
  std::optional<Report> report;
};

constexpr std::int64_t N = 1000003;

const ExtendCase EXTEND_CASES[] = {
    {"n + 5*STEP composite", N, 0, 4, {5}, std::nullopt},
    {"forward run of 9 is dropped", N, 0, 13, range(5, 14, 1), std::nullopt},
    {"forward run of 10", N, 5, 14, concat(range(5, 15, 1), {4}), Report{10, K, N + 5 * STEP}},
    {"forward 10, backward 3", N, 2, 14, concat(range(5, 15, 1), range(4, 1, -1)),
     Report{13, K, N + 2 * STEP}},
    {"long forward run", N, 5, 40, concat(range(5, 41, 1), {4}), Report{36, K, N + 5 * STEP}},
    // n + 2*STEP is the smallest positive term: the scan stops without testing n + STEP.
    {"backward scan reaches a negative term", 7 - 2 * STEP, -100, 20,
     concat(range(5, 21, 1), range(4, 2, -1)), Report{19, K, 7}},
    // A term equal to zero is not tested either.
    {"backward scan reaches zero", -STEP, -100, 20, concat(range(5, 21, 1), range(4, 2, -1)),
     Report{19, K, STEP}},
    // The backward scan goes on below n itself, to a composite term that is positive.
    {"backward run below n", N + 10 * STEP, -3, 14, concat(range(5, 15, 1), range(4, -4, -1)),
     Report{18, K, N + 7 * STEP}},
};

TEST(ExtendProgression, ScansAndReports) {
  for (const ExtendCase& c : EXTEND_CASES) {
    SCOPED_TRACE(c.name);
    std::vector<std::int64_t> tested;
    std::vector<Report> reports;
    extend_progression_with(ScriptedBase2{c.n, c.pass_from, c.pass_to, &tested},
                            Recorder{&reports}, c.n, STEP, K);
    EXPECT_EQ(tested, c.tested);
    std::vector<Report> expected;
    if (c.report) expected.push_back(*c.report);
    EXPECT_EQ(reports, expected);
  }
}

// Real progressions with the real base-2 test: started so that the forward run has its full
// length, exactly ten terms, or nine, the run found is the real one or nothing.
TEST(ExtendProgression, RealProgressions) {
  const auto& runs = test::real_runs();
  ASSERT_FALSE(runs.empty());
  bool backward_composite = false;
  for (const test::RealRun& run : runs) {
    SCOPED_TRACE(::testing::Message() << run.length << " " << run.K << " " << run.first);
    const std::int64_t step = (std::int64_t)run.K * PRIM23;
    backward_composite = backward_composite || run.first > step;
    const auto extend_from = [&](std::int64_t forward_start) {
      std::vector<Report> reports;
      extend_progression_with(prp_base2, Recorder{&reports}, forward_start - 5 * step, step,
                              run.K);
      return reports;
    };
    const std::vector<Report> found = {{run.length, run.K, run.first}};
    EXPECT_EQ(extend_from(run.first), found);
    EXPECT_EQ(extend_from(run.first + (run.length - 10) * step), found);
    EXPECT_EQ(extend_from(run.first + (run.length - 9) * step), std::vector<Report>{});
  }
  EXPECT_TRUE(backward_composite) << "no real run ends its backward scan at a composite";
}

// Survivors handed on together, their first terms tested at once by the Montgomery verdicts:
// the reports and their order are those of the x87 test one survivor at a time. Per run, 20
// survivors (more than one call's 16): the run's own start among random odd values.
TEST(ExtendProgression, SurvivorsTogetherReportAsOneByOne) {
  std::mt19937_64 random(test::test_seed("SurvivorsTogetherReportAsOneByOne"));
  for (const test::RealRun& run : test::real_runs()) {
    SCOPED_TRACE(::testing::Message() << run.length << " " << run.K << " " << run.first);
    const std::int64_t step = (std::int64_t)run.K * PRIM23;
    std::vector<std::int64_t> survivors;
    for (int i = 0; i < 20; ++i)
      survivors.push_back(static_cast<std::int64_t>(random() % (std::uint64_t{1} << 55)) | 1);
    survivors[3] = run.first - 5 * step;
    survivors[17] = run.first + (run.length - 10) * step - 5 * step;
    std::vector<Report> one_by_one, together;
    for (const std::int64_t n : survivors)
      extend_progression_with(prp_base2, Recorder{&one_by_one}, n, step, run.K);
    extend_progressions_with(prp_base2_fast_verdicts, prp_base2_fast, Recorder{&together},
                             survivors.data(), static_cast<int>(survivors.size()), step, run.K);
    ASSERT_EQ(one_by_one.size(), 2u);
    EXPECT_EQ(together, one_by_one);
  }
}

// Every scanned term goes through the range guard of the real test, the first included.
TEST(ExtendProgressionDeathTest, RangeGuard) {
  // All terms below 2^62 pass; the others go to the real test, which must end the process.
  const auto passes_below_top = [](std::int64_t term) {
    return (std::uint64_t)term < (std::uint64_t)TOP ? 1 : prp_base2(term);
  };
  std::vector<Report> reports;
  const Recorder recorder{&reports};
  EXPECT_EXIT(extend_progression_with(passes_below_top, recorder, TOP + 1 - 20 * STEP, STEP, K),
              ::testing::ExitedWithCode(1), "^PrimeQ_x86: modulus out of range\\.\n$");
  ResultsFile results_file;
  EXPECT_EXIT(extend_progression(TOP + 1 - 5 * STEP, STEP, K, results_file), ::testing::ExitedWithCode(1),
              "^PrimeQ_x86: modulus out of range\\.\n$");
  EXPECT_EXIT(extend_progression(-5 * STEP - 1, STEP, K, results_file), ::testing::ExitedWithCode(1),
              "^PrimeQ_x86: modulus out of range\\.\n$");
}

}  // namespace
}  // namespace varn
