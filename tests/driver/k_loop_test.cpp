// The K loop through the recording driver (the real driver, a per-K search that only records
// its calls and writes the pass checkpoints). Every run is compared line by line with a plain
// model of the run: the admissible K by integer %, the counters, the exact percentages.
#include "driver/search_range.hpp"
#include "base/constants.hpp"
#include "tests/support/seeds.hpp"
#include "tests/support/work_directory.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace varn {
namespace {

using varn::test::lines_of;
using varn::test::lines_starting;
using varn::test::RunResult;
using varn::test::WorkDirectory;

bool plainly_admissible(std::int64_t k) {
  for (std::int64_t p : {29, 31, 37, 41, 43, 47, 53, 59})
    if (k % p == 0) return false;
  return true;
}

// "43.43" for 304/700: the quotient rounded to hundredths with integers. A tie (possible only
// when the denominator is a multiple of 32) has no single right answer and is not modelled.
std::string percent(std::int64_t done, std::int64_t total) {
  const std::int64_t twice = 20000 * done / total;  // floor(2 * 10000 * done / total)
  EXPECT_FALSE(20000 * done % total == 0 && twice % 2 == 1) << "the model cannot decide a tie";
  const std::int64_t hundredths = (twice + 1) / 2;
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld", static_cast<long long>(hundredths / 100),
                static_cast<long long>(hundredths % 100));
  return text;
}

// The standard output of a run after its "Beginning"/"Resuming" line: the summary, then per
// searched K its "search" line and its pass checkpoints, then the final checkpoint.
std::vector<std::string> model_run(std::int32_t kmin, std::int32_t kmax, std::int32_t shift,
                                   std::int32_t start_k, std::int32_t iter) {
  std::int64_t total = 0, done = 0;
  for (std::int64_t k = kmin; k <= kmax; ++k)
    if (plainly_admissible(k)) {
      ++total;
      done += k < start_k;
    }
  std::vector<std::string> lines;
  lines.push_back(std::to_string(total - done) + " K in this range remaining to be searched (" +
                  std::to_string(std::int64_t{kmax} - kmin + 1 - total) + " skipped, " +
                  std::to_string(done) + " done).");
  const std::string prefix = "Checkpoint: KMIN=" + std::to_string(kmin) + " KMAX=" + std::to_string(kmax) +
                             " SHIFT=" + std::to_string(shift) + " K=";
  const auto checkpoint = [&](std::int64_t k, std::int32_t pass) {
    const std::string fraction = total <= 0 ? "100.00" : percent(7 * done + pass, 7 * total);
    lines.push_back(prefix + std::to_string(k) + " ITER=" + std::to_string(pass) + "/7 (" + fraction + "%)");
  };
  std::int64_t k = start_k;
  for (; k <= kmax; ++k) {
    if (!plainly_admissible(k)) continue;
    lines.push_back("search " + std::to_string(k) + " " + std::to_string(shift) + " " + std::to_string(iter));
    for (std::int32_t pass = iter; pass < 7; ++pass) checkpoint(k, pass);
    iter = 0;
    ++done;
  }
  checkpoint(k, 0);
  return lines;
}

std::string record(std::int64_t kmin, std::int64_t kmax, std::int64_t shift, std::int64_t k, std::int64_t iter) {
  return std::to_string(kmin) + " " + std::to_string(kmax) + " " + std::to_string(shift) + " " +
         std::to_string(k) + " " + std::to_string(iter) + " 7\n";
}

RunResult run_recorder(const WorkDirectory& directory, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = {}) {
  return directory.run(RECORDING_DRIVER, arguments, environment);
}

// Checks a complete run: its status, its lines after the banner, and the final record.
void expect_run(const RunResult& result, const WorkDirectory& directory, const std::string& opening,
                std::int32_t kmin, std::int32_t kmax, std::int32_t shift, std::int32_t start_k, std::int32_t iter,
                const std::string& transform_line = "") {
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  std::vector<std::string> out = lines_of(result.out);
  ASSERT_GE(out.size(), 2u);
  out.erase(out.begin());  // the banner
  if (!transform_line.empty()) {
    EXPECT_EQ(out.front(), transform_line);
    out.erase(out.begin());
  }
  EXPECT_EQ(out.front(), opening);
  out.erase(out.begin());
  EXPECT_EQ(out, model_run(kmin, kmax, shift, start_k, iter));
  const std::int64_t final_k = std::max<std::int64_t>(start_k, std::int64_t{kmax} + 1);
  EXPECT_EQ(directory.read("VARN-state.txt"), record(kmin, kmax, shift, final_k, 0));
}

const std::string NEW_FROM_ARGUMENTS = "Beginning a new search with parameters from the command line.";
const std::string NEW_FROM_FILE = "Beginning a new search with parameters from VARN-ini.txt.";
const std::string RESUMING = "Resuming search from the checkpoint in VARN-state.txt.";

TEST(KLoop, NewSearchOfOneToOneHundredTwenty) {
  WorkDirectory directory;
  const RunResult result = run_recorder(directory, {"1", "120", "0"});
  expect_run(result, directory, NEW_FROM_ARGUMENTS, 1, 120, 0, 1, 0);
  // The figures a reader checks by eye, independent of the model.
  EXPECT_EQ(lines_of(result.out)[2], "100 K in this range remaining to be searched (20 skipped, 0 done).");
  const std::vector<std::string> checkpoints = lines_starting(result.out, "Checkpoint:");
  ASSERT_EQ(checkpoints.size(), 701u);
  EXPECT_EQ(checkpoints.front(), "Checkpoint: KMIN=1 KMAX=120 SHIFT=0 K=1 ITER=0/7 (0.00%)");
  EXPECT_EQ(checkpoints[699], "Checkpoint: KMIN=1 KMAX=120 SHIFT=0 K=120 ITER=6/7 (99.86%)");
  EXPECT_EQ(checkpoints.back(), "Checkpoint: KMIN=1 KMAX=120 SHIFT=0 K=121 ITER=0/7 (100.00%)");
}

TEST(KLoop, ArgumentsAndParameterFile) {
  const struct {
    std::vector<std::string> arguments;
    std::string parameter_file;  // written when not empty
    std::string opening;
    std::int32_t kmin, kmax, shift;
  } cases[] = {
      {{"10", "20", "5", "x"}, "", NEW_FROM_ARGUMENTS, 10, 20, 5},  // LINEAR 0: no transform
      {{"1", "3", "abc"}, "", NEW_FROM_ARGUMENTS, 1, 3, 0},         // SHIFT not a number: 0
      {{"1", "30", "0"}, "", NEW_FROM_ARGUMENTS, 1, 30, 0},         // KMAX admissible: searched last
      {{"1", "31", "0"}, "", NEW_FROM_ARGUMENTS, 1, 31, 0},         // KMAX inadmissible: 30 is last
      {{"1", "5", "17772"}, "", NEW_FROM_ARGUMENTS, 1, 5, 17772},   // the largest SHIFT for K up to 5
      {{"587342214", "587342217", "15238"}, "", NEW_FROM_ARGUMENTS, 587342214, 587342217, 15238},  // and at the largest K
      {{"10", "5", "99999"}, "", NEW_FROM_ARGUMENTS, 10, 5, 99999}, // nothing searched, SHIFT unused
      {{"29", "29", "-5"}, "", NEW_FROM_ARGUMENTS, 29, 29, -5},
      {{"587342214", "587342218", "0"}, "", NEW_FROM_ARGUMENTS, 587342214, 587342218, 0},
      {{}, "1 12 3\n", NEW_FROM_FILE, 1, 12, 3},
      {{}, "5\n9\n2\n0\n", NEW_FROM_FILE, 5, 9, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kmin);
    WorkDirectory directory;
    if (!c.parameter_file.empty()) directory.write("VARN-ini.txt", c.parameter_file);
    expect_run(run_recorder(directory, c.arguments), directory, c.opening, c.kmin, c.kmax, c.shift, c.kmin, 0);
  }
}

TEST(KLoop, LastKSearched) {
  for (const auto& [kmax, last] : {std::pair{"30", "search 30 0 0"}, std::pair{"31", "search 30 0 0"}}) {
    WorkDirectory directory;
    EXPECT_EQ(lines_starting(run_recorder(directory, {"1", kmax, "0"}).out, "search ").back(), last);
  }
}

TEST(KLoop, LinearTransform) {
  const struct {
    std::vector<std::string> arguments;
    std::string parameter_file;
    std::string transform_line;  // empty: no transform
    std::int32_t kmin, kmax;
  } cases[] = {
      {{"1", "100", "0", "1"}, "", "Linear parameters transform to: KMIN=1, KMAX=120", 1, 120},
      {{"29", "31", "0", "1"}, "", "Linear parameters transform to: KMIN=30, KMAX=33", 30, 33},
      {{"28", "28", "0", "-1"}, "", "Linear parameters transform to: KMIN=28, KMAX=28", 28, 28},
      {{"30", "30", "0", "1"}, "", "Linear parameters transform to: KMIN=32, KMAX=32", 32, 32},
      {{}, "29\n31\n0\n1\n", "Linear parameters transform to: KMIN=30, KMAX=33", 30, 33},
      {{"0", "5", "0", "1"}, "", "", 0, 5},  // KMIN = 0: values are K values
      {{"5", "3", "0", "1"}, "", "", 5, 3},  // KMIN > KMAX: likewise, nothing searched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transform_line);
    WorkDirectory directory;
    if (!c.parameter_file.empty()) directory.write("VARN-ini.txt", c.parameter_file);
    const RunResult result = run_recorder(directory, c.arguments);
    expect_run(result, directory, c.parameter_file.empty() ? NEW_FROM_ARGUMENTS : NEW_FROM_FILE, c.kmin,
               c.kmax, 0, c.kmin, 0, c.transform_line);
    if (c.transform_line.empty()) {
      EXPECT_EQ(lines_starting(result.out, "Linear").size(), 0u);
    }
  }
}

TEST(KLoop, ResumeDecision) {
  const struct {
    std::string state;
    std::string opening;
    std::int32_t start_k, iter;
  } cases[] = {
      {"1 120 0 50 3 7\n", RESUMING, 50, 3},    // the stored pass goes to K = 50
      {"1 120 0 50 3 6\n", RESUMING, 50, 0},    // another pass count: the pass is ignored
      {"1 120 0 58 4 7\r\n", RESUMING, 58, 4},  // 58 and 59 are inadmissible: pass 4 goes to 60
      {"1 120 0 121 0 7\n", RESUMING, 121, 0},  // finished: nothing left to search
      {"1 120 0 121 -1 7\n", RESUMING, 121, 0}, // a negative pass that nothing would start
      {"1 120 0 60 -1 6\n", RESUMING, 60, 0},   // ... or that the pass count makes 0
      {"1 120 0 121 7 7\n", RESUMING, 121, 0},  // a pass beyond the last, nothing to start
      {"1 120 0 60 9 6\n", RESUMING, 60, 0},    // ... or made 0
      {"1 120 5 50 3 7\n", NEW_FROM_ARGUMENTS, 1, 0},
      {"2 120 0 50 3 7\n", NEW_FROM_ARGUMENTS, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    WorkDirectory directory;
    directory.write("VARN-state.txt", c.state);
    expect_run(run_recorder(directory, {"1", "120", "0"}), directory, c.opening, 1, 120, 0, c.start_k, c.iter);
  }
  // The examples: 57 remaining after a resumption at 50, at 43.43% and pass 3.
  WorkDirectory directory;
  directory.write("VARN-state.txt", "1 120 0 50 3 7\n");
  const RunResult result = run_recorder(directory, {"1", "120", "0"});
  EXPECT_EQ(lines_of(result.out)[2], "57 K in this range remaining to be searched (20 skipped, 43 done).");
  EXPECT_EQ(lines_starting(result.out, "Checkpoint:").front(),
            "Checkpoint: KMIN=1 KMAX=120 SHIFT=0 K=50 ITER=3/7 (43.43%)");
  EXPECT_EQ(lines_starting(result.out, "search ").front(), "search 50 0 3");
}

// A new search over a record of other parameters replaces it at its first checkpoint.
TEST(KLoop, NewSearchReplacesAForeignRecordAtItsFirstCheckpoint) {
  WorkDirectory directory;
  directory.write("VARN-state.txt", "1 120 5 50 3 7\n");
  const RunResult result = run_recorder(directory, {"1", "120", "0"}, {"VARN_TEST_STOP=1 0"});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(directory.read("VARN-state.txt"), "1 120 0 1 0 7\n");
}

// A run cut at a random pass and started again goes on from that pass: the uncut run's calls
// up to the cut, then the resumed run's, cover every admissible K exactly as the model says.
TEST(KLoop, InterruptedAndResumedRunsMatchTheModel) {
  std::mt19937_64 random = test::seeded_rng("KLoop.InterruptedAndResumedRunsMatchTheModel");
  std::vector<std::int32_t> admissible;
  for (std::int32_t k = 20; k <= 70; ++k)
    if (plainly_admissible(k)) admissible.push_back(k);
  for (int round = 0; round < 6; ++round) {
    const std::int32_t stop_k = admissible[random() % admissible.size()];
    const std::int32_t stop_iter = static_cast<std::int32_t>(random() % 7);
    SCOPED_TRACE("cut at K " + std::to_string(stop_k) + " pass " + std::to_string(stop_iter));
    WorkDirectory directory;
    const std::string stop = "VARN_TEST_STOP=" + std::to_string(stop_k) + " " + std::to_string(stop_iter);
    const RunResult cut = run_recorder(directory, {"20", "70", "4"}, {stop});
    EXPECT_EQ(cut.status, 3);
    EXPECT_EQ(directory.read("VARN-state.txt"), record(20, 70, 4, stop_k, stop_iter));
    std::vector<std::string> expected_calls;
    for (std::int32_t k : admissible)
      if (k <= stop_k) expected_calls.push_back("search " + std::to_string(k) + " 4 0");
    EXPECT_EQ(lines_starting(cut.out, "search "), expected_calls);
    expect_run(run_recorder(directory, {"20", "70", "4"}), directory, RESUMING, 20, 70, 4, stop_k, stop_iter);
  }
}

// Refusals: one message, exit status 1, nothing searched, no file written or changed.
TEST(KLoop, Refusals) {
  const std::string K_RANGE = "; the search accepts K from 1 to 587342218.\n";
  const std::string SHIFT_RANGE = " is outside the range the search accepts: SHIFT from 0 to 35608.\n";
  const std::string GUARD = " would stop at the range guard of the probable-prime test: with ";
  const std::string REACH = " the first term tested of its largest candidates reaches 2^62. The largest SHIFT that works for this range is ";
  const std::string REACH_SAFE = " the first term tested of its largest candidates reaches 2^62. The largest SHIFT that is safe for this range is ";
  const auto STARTS = [](const std::string& shift) {
    return "; up to SHIFT " + shift + " a run starts, but a survivor whose run of probable primes climbs to 2^62 stops it there too.\n";
  };
  const std::string PASSES = "; the search accepts a starting pass ITER from 0 to 6.\n";
  const std::string OUTSIDE = ", outside the ";
  const auto OF_RUN = [](const std::string& kmin, const std::string& kmax) {
    return " that a run of KMIN=" + kmin + " KMAX=" + kmax +
           " records; no run writes such a record. The file is left as it is: delete it to search the range afresh.\n";
  };
  const struct {
    std::vector<std::string> arguments;
    std::string state;  // written when not empty
    std::string err;
  } cases[] = {
      {{"-1", "5", "0"}, "", "KMIN=-1 would search K below 1 (K=-1)" + K_RANGE},
      {{"-30", "5", "0"}, "", "KMIN=-30 would search K below 1 (K=-30)" + K_RANGE},
      {{"-31", "5", "0"}, "", "KMIN=-31 would search K below 1 (K=-30)" + K_RANGE},
      {{"587342214", "587342219", "0"}, "", "KMAX=587342219 would search K above 587342218 (K=587342219)" + K_RANGE},
      {{"1", "2147483647", "0"}, "", "KMAX=2147483647 would search K above 587342218 (K=587342219)" + K_RANGE},
      {{"2147483647", "2147483647", "0"}, "", "KMAX=2147483647 would search K above 587342218 (K=2147483647)" + K_RANGE},
      {{"1", "5", "-1"}, "", "SHIFT=-1" + SHIFT_RANGE},
      {{"1", "5", "35609"}, "", "SHIFT=35609" + SHIFT_RANGE},
      {{"1", "480321464", "0", "1"}, "",
       "KMAX=480321464 as a LINEAR index would search K above 587342218; the search accepts K from 1 to "
       "587342218, that is LINEAR indices from 1 to 480321463.\n"},
      {{"1", "2147483647", "0", "1"}, "",
       "KMAX=2147483647 as a LINEAR index would search K above 587342218; the search accepts K from 1 to "
       "587342218, that is LINEAR indices from 1 to 480321463.\n"},
      // SHIFTs whose largest candidates start their scans at 2^62 or above: refused with the
      // largest SHIFT that works for the range's largest K, and for larger K with the largest
      // safe one beside the largest that starts.
      {{"1", "5", "17773"}, "", "SHIFT=17773" + GUARD + "K=5" + REACH + "17772.\n"},
      {{"1", "5", "35608"}, "", "SHIFT=35608" + GUARD + "K=5" + REACH + "17772.\n"},
      {{"1", "2829", "17773"}, "", "SHIFT=17773" + GUARD + "K=2828" + REACH + "17772.\n"},
      {{"2830", "2830", "17773"}, "", "SHIFT=17773" + GUARD + "K=2830" + REACH_SAFE + "17771" + STARTS("17772")},
      {{"1", "10000001", "17729"}, "", "SHIFT=17729" + GUARD + "K=10000001" + REACH_SAFE + "17547" + STARTS("17728")},
      {{"587342214", "587342218", "15239"}, "", "SHIFT=15239" + GUARD + "K=587342217" + REACH_SAFE + "4595" + STARTS("15238")},
      // Stored K outside KMIN..KMAX + 1, which no run of the range writes: refused, file kept.
      {{"1", "10", "0"}, "1 10 0 -5 0 7\n", "VARN-state.txt resumes at K=-5" + OUTSIDE + "K=1 to K=11" + OF_RUN("1", "10")},
      {{"1", "10", "0"}, "1 10 0 -2147483648 0 7\n",
       "VARN-state.txt resumes at K=-2147483648" + OUTSIDE + "K=1 to K=11" + OF_RUN("1", "10")},
      {{"5", "10", "0"}, "5 10 0 1 0 7\n", "VARN-state.txt resumes at K=1" + OUTSIDE + "K=5 to K=11" + OF_RUN("5", "10")},
      {{"5", "10", "0"}, "5 10 0 4 3 7\n", "VARN-state.txt resumes at K=4" + OUTSIDE + "K=5 to K=11" + OF_RUN("5", "10")},
      {{"1", "120", "0"}, "1 120 0 500 0 7\n", "VARN-state.txt resumes at K=500" + OUTSIDE + "K=1 to K=121" + OF_RUN("1", "120")},
      {{"1", "120", "0"}, "1 120 0 0 2 7\n", "VARN-state.txt resumes at K=0" + OUTSIDE + "K=1 to K=121" + OF_RUN("1", "120")},
      {{"5", "10", "0"}, "5 10 0 12 0 7\n", "VARN-state.txt resumes at K=12" + OUTSIDE + "K=5 to K=11" + OF_RUN("5", "10")},
      {{"5", "10", "0"}, "5 10 0 2147483647 0 6\n",
       "VARN-state.txt resumes at K=2147483647" + OUTSIDE + "K=5 to K=11" + OF_RUN("5", "10")},
      // An empty range records its KMIN, and nothing else.
      {{"10", "5", "40000"}, "10 5 40000 1 0 7\n", "VARN-state.txt resumes at K=1" + OUTSIDE + "K=10 to K=10" + OF_RUN("10", "5")},
      // A pass outside 0..6 while K remain: below 0 it would reach the search, above 6 it would
      // skip the K and count it as done.
      {{"1", "10", "0"}, "1 10 0 5 -1 7\n", "VARN-state.txt resumes at ITER=-1" + PASSES},
      {{"1", "10", "0"}, "1 10 0 1 7 7\n", "VARN-state.txt resumes at ITER=7" + PASSES},
      {{"1", "10", "0"}, "1 10 0 10 99 7\n", "VARN-state.txt resumes at ITER=99" + PASSES},
      {{"1", "10", "0"}, "1 10 0 5 2147483647 7\n", "VARN-state.txt resumes at ITER=2147483647" + PASSES},
      {{"1", "10", "0"}, "1 10 0 1 -2147483648 7\n", "VARN-state.txt resumes at ITER=-2147483648" + PASSES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    WorkDirectory directory;
    if (!c.state.empty()) directory.write("VARN-state.txt", c.state);
    const std::vector<std::string> before = directory.names();
    const RunResult result = run_recorder(directory, c.arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(lines_starting(result.out, "search ").size(), 0u);
    EXPECT_EQ(lines_starting(result.out, "Checkpoint:").size(), 0u);
    EXPECT_EQ(directory.names(), before);
    if (!c.state.empty()) {
      EXPECT_EQ(directory.read("VARN-state.txt"), c.state);
    }
  }
}

}  // namespace
}  // namespace varn
