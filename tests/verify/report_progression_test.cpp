// The confirmation logic with a scripted probable-prime test and a recording sink: which
// lines a run produces, which terms are tested with which bases, the splits and the range
// guard. Real numbers and the real sink are in the results-file tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/constants.hpp"
#include "tests/support/seeds.hpp"
#include "verify/report_progression.hpp"

namespace varn {
namespace {

constexpr std::int64_t TOP = std::int64_t{1} << 62;

struct Line {
  bool solution;
  std::int32_t length;
  std::int32_t K;
  std::int64_t first;
  bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Line& line) {
  return out << (line.solution ? "Solution: " : "Non-Solution: ") << line.length << ' '
             << line.K << ' ' << line.first;
}

struct RecordingSink {
  std::vector<Line>* lines;
  void solution(std::int32_t length, std::int32_t K, std::int64_t first) const {
    lines->push_back({true, length, K, first});
  }
  void non_solution(std::int32_t length, std::int32_t K, std::int64_t first) const {
    lines->push_back({false, length, K, first});
  }
};

struct Call {
  std::int64_t base;
  std::int64_t index;  // of the term, counted from the origin of the script
  bool operator==(const Call&) const = default;
};

// Every term origin + index*STEP passes every base, except the scripted ones, which fail at
// the given base (2 for a composite, a later base for a strong pseudoprime to base 2).
struct ScriptedPrp {
  std::int64_t origin;
  std::int64_t STEP;
  std::map<std::int64_t, std::int64_t> fails_at;  // index -> first failing base
  std::vector<Call>* calls;
  int operator()(std::int64_t base, std::int64_t term) const {
    const std::int64_t offset = term - origin;
    EXPECT_EQ(offset % STEP, 0) << "tested a term outside the progression: " << term;
    const std::int64_t index = offset / STEP;
    calls->push_back({base, index});
    const auto failing = fails_at.find(index);
    return failing == fails_at.end() || base < failing->second ? 1 : 0;
  }
};

struct SplitCase {
  const char* name;
  std::int32_t length;
  std::int64_t first;
  std::map<std::int64_t, std::int64_t> fails_at;
  // The expected lines, each as (solution, length, index of its first term).
  std::vector<std::tuple<bool, std::int32_t, std::int64_t>> lines;
};

constexpr std::int32_t K = 7;
constexpr std::int64_t STEP = K * PRIM23;
constexpr std::int64_t FIRST = 1000003;

const SplitCase SPLIT_CASES[] = {
    {"nine terms are ignored", 9, FIRST, {}, {}},
    {"ten terms passing", 10, FIRST, {}, {{true, 10, 0}}},
    {"both parts too short", 12, FIRST, {{5, 2}}, {{false, 12, 0}}},
    {"split in the middle", 25, FIRST, {{12, 2}}, {{false, 25, 0}, {true, 12, 0}, {true, 12, 13}}},
    {"first term fails", 11, FIRST, {{0, 2}}, {{false, 11, 0}, {true, 10, 1}}},
    {"last term fails", 11, FIRST, {{10, 2}}, {{false, 11, 0}, {true, 10, 0}}},
    {"base-2 pseudoprime", 21, FIRST, {{10, 5}}, {{false, 21, 0}, {true, 10, 0}, {true, 10, 11}}},
    {"pseudoprime to eight bases", 21, FIRST, {{10, 23}},
     {{false, 21, 0}, {true, 10, 0}, {true, 10, 11}}},
    {"nested split", 30, FIRST, {{3, 2}, {20, 2}},
     {{false, 30, 0}, {false, 26, 4}, {true, 16, 4}}},
    {"split of a split part", 25, FIRST, {{12, 2}, {18, 3}},
     {{false, 25, 0}, {true, 12, 0}, {false, 12, 13}}},
    {"even first term", 12, FIRST + 1, {},
     {{false, 12, 0}, {false, 11, 1}, {false, 10, 2}}},
    // Terms up to 2^62 - 1 are accepted; the range guard only looks at terms that are
    // reached, and not at all when the first term is even.
    {"last term is 2^62 - 1", 10, TOP - 1 - 9 * STEP, {}, {{true, 10, 0}}},
    {"terms beyond the bound after a failing term", 12, TOP - 1 - 4 * STEP, {{3, 2}},
     {{false, 12, 0}}},
    {"even first term beyond the bound", 10, TOP + 2, {}, {{false, 10, 0}}},
    {"even negative first term", 10, -2 * STEP, {}, {{false, 10, 0}}},
};

TEST(ReportProgression, SplitsAndLines) {
  for (const SplitCase& c : SPLIT_CASES) {
    SCOPED_TRACE(c.name);
    std::vector<Line> lines;
    std::vector<Call> calls;
    const ScriptedPrp prp{c.first, STEP, c.fails_at, &calls};
    report_progression_with(prp, RecordingSink{&lines}, c.length, K, c.first);
    std::vector<Line> expected;
    for (const auto& [solution, length, index] : c.lines) {
      expected.push_back({solution, length, K, c.first + index * STEP});
    }
    EXPECT_EQ(lines, expected);
  }
}

// The bases come in order 2..23 for every term, terms in ascending order, and nothing is
// tested after the first failing base of a term.
TEST(ReportProgression, BasesInOrderAndStopAtTheFailingBase) {
  std::vector<Line> lines;
  std::vector<Call> calls;
  const ScriptedPrp prp{FIRST, STEP, {{3, 7}}, &calls};
  report_progression_with(prp, RecordingSink{&lines}, 10, K, FIRST);
  std::vector<Call> expected;
  for (std::int64_t index = 0; index < 3; ++index) {
    for (const std::int64_t base : PRP_BASES) expected.push_back({base, index});
  }
  for (const std::int64_t base : {2, 3, 5, 7}) expected.push_back({base, 3});
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(lines, (std::vector<Line>{{false, 10, K, FIRST}}));
}

// The parts of a split are confirmed from scratch: the twelve terms before the failing one
// are tested again, the terms after it once, and an even first term tests nothing.
TEST(ReportProgression, PartsAreConfirmedAgain) {
  std::vector<Line> lines;
  std::vector<Call> calls;
  const ScriptedPrp prp{FIRST, STEP, {{12, 2}}, &calls};
  report_progression_with(prp, RecordingSink{&lines}, 25, K, FIRST);
  std::map<std::int64_t, int> base2_tests;  // index -> how often tested to base 2
  for (const Call& call : calls) base2_tests[call.index] += call.base == 2;
  for (std::int64_t index = 0; index < 12; ++index) EXPECT_EQ(base2_tests[index], 2) << index;
  EXPECT_EQ(base2_tests[12], 1);
  for (std::int64_t index = 13; index < 25; ++index) EXPECT_EQ(base2_tests[index], 1) << index;

  calls.clear();
  const ScriptedPrp even{FIRST + 1, STEP, {}, &calls};
  report_progression_with(even, RecordingSink{&lines}, 40, K, FIRST + 1);
  EXPECT_TRUE(calls.empty());
}

// Writes the lines of the sink to standard output, so that the death tests can see what was
// reported before the guard ended the process.
struct PrintingSink {
  void solution(std::int32_t length, std::int32_t, std::int64_t) const {
    std::printf("solution %d\n", length);
  }
  void non_solution(std::int32_t length, std::int32_t, std::int64_t) const {
    std::printf("non-solution %d\n", length);
  }
};

void report_and_fail(std::int32_t length, std::int64_t first,
                     std::map<std::int64_t, std::int64_t> fails_at, const char* stdout_path) {
  std::vector<Call> calls;
  if (std::freopen(stdout_path, "w", stdout) == nullptr) std::abort();
  report_progression_with(ScriptedPrp{first, STEP, std::move(fails_at), &calls}, PrintingSink{},
                          length, K, first);
}

TEST(ReportProgressionDeathTest, RangeGuard) {
  const std::string stdout_path = ::testing::TempDir() + "report_guard_stdout.txt";
  struct DeathCase {
    const char* name;
    std::int32_t length;
    std::int64_t first;
    std::map<std::int64_t, std::int64_t> fails_at;
    const char* printed;  // before the message
  };
  const DeathCase cases[] = {
      {"a term reaches 2^62", 10, TOP + 1 - 3 * STEP, {}, ""},
      {"negative odd first term", 10, -STEP + 1, {}, ""},
      {"the part after a split reaches 2^62", 25, TOP + 1 - 20 * STEP, {{2, 2}},
       "non-solution 25\n"},
  };
  for (const DeathCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(stdout_path.c_str());
    EXPECT_EXIT(report_and_fail(c.length, c.first, c.fails_at, stdout_path.c_str()),
                ::testing::ExitedWithCode(1), "^VARN-boinc: modulus out of range\\.\n$");
    EXPECT_EQ(test::read_file(stdout_path), c.printed);
  }
}

}  // namespace
}  // namespace varn
