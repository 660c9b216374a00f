// The real confirmation end to end: real progressions through strong_prp, the lines on
// standard output and "SOL-VARN.txt" in a temporary working directory, including the ways
// the file can fail (a directory of that name defeats the opening even for root).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "verify/results_file.hpp"
#include "base/constants.hpp"
#include "tests/support/int128_oracle.hpp"
#include "tests/support/real_progressions.hpp"
#include "tests/support/seeds.hpp"
#include "tests/support/work_directory.hpp"
#include "verify/report_progression.hpp"

namespace varn {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::real_runs;
using test::RealRun;

void write_file(const fs::path& path, const std::string& text) {
  std::FILE* file = std::fopen(path.string().c_str(), "w");
  ASSERT_NE(file, nullptr);
  std::fputs(text.c_str(), file);
  std::fclose(file);
}

std::string line(const char* label, std::int32_t length, std::int32_t K, std::int64_t first) {
  return std::string(label) + std::to_string(length) + " " + std::to_string(K) + " " +
         std::to_string(first) + "\n";
}

std::string record(const RealRun& run) { return line("", run.length, run.K, run.first); }

// Each test runs in a fresh directory with the results file not yet opened.
class ResultsRecords : public ::testing::Test {
 protected:
  // A death test's child runs SetUp again, in a new process on Windows: it takes the
  // directory of the test that started it, named in the environment, so that both see the
  // same files.
  void SetUp() override {
    previous_ = fs::current_path();
    if (const char* inherited = std::getenv(DIRECTORY_VARIABLE)) {
      directory_ = inherited;
    } else {
      directory_ = test::make_temporary_directory("varn-results-");
      owned_ = true;
      test::set_environment(DIRECTORY_VARIABLE, directory_.string().c_str());
    }
    fs::current_path(directory_);
    ASSERT_GE(real_runs().size(), 3u);
  }
  void TearDown() override {
    results_file.close();
    fs::current_path(previous_);
    if (!owned_) return;
    test::set_environment(DIRECTORY_VARIABLE, nullptr);
    fs::remove_all(directory_);
  }
  static constexpr const char* DIRECTORY_VARIABLE = "VARN_RESULTS_TEST_DIRECTORY";
  bool owned_ = false;
  // The first run with a real composite right after it and one with a real composite
  // right before it.
  static const RealRun& run(int which) { return real_runs()[(std::size_t)which]; }
  static const RealRun& run_above_step() {
    for (const RealRun& r : real_runs()) {
      if (r.first > (std::int64_t)r.K * PRIM23) return r;
    }
    ADD_FAILURE() << "no real run with a positive term below it";
    return real_runs()[0];
  }

  fs::path previous_;
  fs::path directory_;
  ResultsFile results_file;
};

TEST_F(ResultsRecords, CreatedAtTheFirstSolutionAndNotFlushedPerRecord) {
  const RealRun& r = run(0);
  EXPECT_FALSE(fs::exists("SOL-VARN.txt"));
  ::testing::internal::CaptureStdout();
  report_progression(r.length, r.K, r.first, results_file);
  ASSERT_NE(results_file.stream(), nullptr);
  // Looked at before the capture ends: ending it flushes every stream. (The Windows runtime,
  // under wine, has written the record out by then: its buffering is its own.)
#if !defined(_WIN32)
  EXPECT_EQ(read_file("SOL-VARN.txt"), "");  // still in the stream's buffer
#endif
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), line("Solution: ", r.length, r.K, r.first));
  std::fflush(results_file.stream());
  EXPECT_EQ(read_file("SOL-VARN.txt"), record(r));
}

TEST_F(ResultsRecords, AppendsToEarlierContentsAndReusesTheHandle) {
  write_file("SOL-VARN.txt", "12 3 45\n");
  ::testing::internal::CaptureStdout();
  report_progression(run(0).length, run(0).K, run(0).first, results_file);
  std::FILE* const opened = results_file.stream();
  report_progression(run(1).length, run(1).K, run(1).first, results_file);
  report_progression(run(2).length, run(2).K, run(2).first, results_file);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(results_file.stream(), opened);
  std::fflush(results_file.stream());
  EXPECT_EQ(read_file("SOL-VARN.txt"),
            "12 3 45\n" + record(run(0)) + record(run(1)) + record(run(2)));
}

TEST_F(ResultsRecords, NonSolutionsLeaveNoFile) {
  ::testing::internal::CaptureStdout();
  report_progression(12, 7, 1000004, results_file);  // even first term
  report_progression(9, 1, run(0).first, results_file);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            line("Non-Solution: ", 12, 7, 1000004) +
                line("Non-Solution: ", 11, 7, 1000004 + 7 * PRIM23) +
                line("Non-Solution: ", 10, 7, 1000004 + 14 * PRIM23));
  EXPECT_EQ(results_file.stream(), nullptr);
  EXPECT_FALSE(fs::exists("SOL-VARN.txt"));
}

// Real runs widened by the real composite after their last term or before their first:
// the confirmation finds the composite with the real test and reports the run itself.
TEST_F(ResultsRecords, RealRunsWidenedByARealComposite) {
  const RealRun& after = run(0);
  const RealRun& before = run_above_step();
  const std::int64_t step_before = (std::int64_t)before.K * PRIM23;
  ASSERT_FALSE(test::oracle::is_prime(
      (std::uint64_t)(after.first + (std::int64_t)after.length * after.K * PRIM23)));
  ASSERT_FALSE(test::oracle::is_prime((std::uint64_t)(before.first - step_before)));
  ::testing::internal::CaptureStdout();
  report_progression(after.length + 1, after.K, after.first, results_file);
  report_progression(before.length + 1, before.K, before.first - step_before, results_file);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            line("Non-Solution: ", after.length + 1, after.K, after.first) +
                line("Solution: ", after.length, after.K, after.first) +
                line("Non-Solution: ", before.length + 1, before.K, before.first - step_before) +
                line("Solution: ", before.length, before.K, before.first));
  std::fflush(results_file.stream());
  EXPECT_EQ(read_file("SOL-VARN.txt"), record(after) + record(before));
}

// Standard output and standard error of the child go to one file, so that the order of the
// Solution line and the message is visible.
void report_into(const char* output, const RealRun& r, ResultsFile& results_file) {
  if (std::freopen(output, "w", stdout) == nullptr) std::abort();
  if (dup2(fileno(stdout), STDERR_FILENO) < 0) std::abort();
  report_progression(r.length, r.K, r.first, results_file);
}

TEST_F(ResultsRecords, OpenFailureAfterTheSolutionLine) {
  fs::create_directory("SOL-VARN.txt");
  const RealRun& r = run(0);
  EXPECT_EXIT(report_into("output.txt", r, results_file), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file("output.txt"),
            line("Solution: ", r.length, r.K, r.first) + "Cannot open SOL-VARN.txt !!!\n");
}

// A stream that refuses writes: one opened for reading, and, where the system has it,
// /dev/full without a buffer (every write fails as on a full disk).
TEST_F(ResultsRecords, WriteFailureAfterTheSolutionLine) {
  write_file("read-only.txt", "");
  const RealRun& r = run(0);
  const auto fail_to_write = [&](const char* path, const char* mode, bool unbuffered) {
    results_file.adopt(std::fopen(path, mode));
    if (results_file.stream() == nullptr) std::abort();
    if (unbuffered) std::setvbuf(results_file.stream(), nullptr, _IONBF, 0);
    report_into("output.txt", r, results_file);
  };
  // The Windows runtime (under wine) takes the record into the buffer of a stream opened for
  // reading without an error; the checkpoint's flush is where such a failure shows there.
#if !defined(_WIN32)
  EXPECT_EXIT(fail_to_write("read-only.txt", "r", false), ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file("output.txt"),
            line("Solution: ", r.length, r.K, r.first) + "Cannot write to SOL-VARN.txt !!!\n");
#endif
  if (fs::exists("/dev/full")) {
    fs::remove("output.txt");
    EXPECT_EXIT(fail_to_write("/dev/full", "a", true), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file("output.txt"),
              line("Solution: ", r.length, r.K, r.first) + "Cannot write to SOL-VARN.txt !!!\n");
  }
}

}  // namespace
}  // namespace varn
