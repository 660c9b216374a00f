// The checkpoint writer in a temporary directory, with MXCSR rounding toward zero as during the
// search: the line and record, the percentage against exact integer rounding, the atomic
// replacement and every way the write can fail (the old record must then survive).
#include "verify/results_file.hpp"
#include "base/float_control.hpp"
#include "driver/checkpoint.hpp"
#include "driver/checkpoint_line.hpp"
#include "verify/report_progression.hpp"
#include "tests/support/seeds.hpp"
#include "tests/support/work_directory.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace varn {
namespace {

class CheckpointTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(saved_cwd_, sizeof saved_cwd_), nullptr);
    ASSERT_EQ(chdir(directory_.path().c_str()), 0);
    saved_csr_ = read_vector_control();
    load_vector_control(saved_csr_ | VECTOR_ROUNDING_BITS);  // toward zero, as the search runs
  }
  void TearDown() override {
    load_vector_control(saved_csr_);
    ASSERT_EQ(chdir(saved_cwd_), 0);
  }
  // A run of SHIFT 0 with that range and progress.
  void set_progress(std::int32_t kmin, std::int32_t kmax, std::int32_t total, std::int32_t done) {
    run_ = {.KMIN = kmin, .KMAX = kmax, .SHIFT = 0, .K_TOTAL = total, .K_DONE = done};
  }
  std::string line(std::int32_t k, std::int32_t iter) const {
    char text[CHECKPOINT_LINE_CAPACITY];
    format_checkpoint_line(text, sizeof text, run_, k, iter);
    return text;
  }
  void checkpoint(std::int32_t k, std::int32_t iter) { write_checkpoint(run_, results_file_, k, iter); }

  varn::Run run_;  // (qualified: a fixture inherits testing::Test::Run)
  ResultsFile results_file_;
  varn::test::WorkDirectory directory_;
  char saved_cwd_[4096] = {};
  VectorControl saved_csr_ = 0;
};

TEST_F(CheckpointTest, WritesTheRecordAndPrintsTheLine) {
  set_progress(1, 120, 100, 43);
  testing::internal::CaptureStdout();
  checkpoint(50, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Checkpoint: KMIN=1 KMAX=120 SHIFT=0 K=50 ITER=3/7 (43.43%)\n");
  EXPECT_EQ(directory_.read("VARN-state.txt"), "1 120 0 50 3 7\n");
  // Nothing but the record is left behind: the temporary was renamed, no results file opened.
  EXPECT_EQ(directory_.names(), std::vector<std::string>{"VARN-state.txt"});
  EXPECT_EQ(read_vector_control(), saved_csr_ | VECTOR_ROUNDING_BITS);
}

TEST_F(CheckpointTest, PercentageAtTheEnds) {
  const struct {
    std::int32_t total, done, iter;
    const char* percent;
  } cases[] = {
      {100, 0, 0, "0.00"},       // first checkpoint of a new search
      {100, 100, 0, "100.00"},   // the final record of a complete range
      {0, 0, 0, "100.00"},       // nothing to search: every checkpoint is complete
      {0, 5, 3, "100.00"},
      {-1, 0, 0, "100.00"},
      {100, 99, 6, "99.86"},     // pass 6 of the last K: (7n - 1) / 7n
      {1, 0, 6, "85.71"},
      {100, 43, 3, "43.43"},
      // 7 * K_DONE passes 32 bits here.
      {480321463, 480321463, 0, "100.00"},
      {480321463, 480321462, 6, "100.00"},
      {480321463, 400000000, 3, "83.28"},
  };
  for (const auto& c : cases) {
    set_progress(1, 2, c.total, c.done);
    EXPECT_EQ(line(2, c.iter),
              std::string("Checkpoint: KMIN=1 KMAX=2 SHIFT=0 K=2 ITER=") + std::to_string(c.iter) +
                  "/7 (" + c.percent + "%)\n")
        << c.total << " " << c.done << " " << c.iter;
  }
}

// The percentage in hundredths, rounded to nearest from the exact quotient with integers:
// round(10000 * done / total). Exact ties are left out (the decimal rounding of a binary
// value that lies on a tie is a matter of its last bit, not of the rounding mode).
TEST_F(CheckpointTest, PercentageMatchesExactRoundingUnderRoundTowardZero) {
  std::mt19937_64 random = test::seeded_rng("CheckpointTest.PercentageMatchesExactRoundingUnderRoundTowardZero");
  for (int round = 0; round < 100000; ++round) {
    const std::int32_t total = 1 + static_cast<std::int32_t>(random() % (round % 2 ? 1000 : 480321463));
    const std::int32_t done = static_cast<std::int32_t>(random() % (total + 1));
    const std::int32_t iter = done == total ? 0 : static_cast<std::int32_t>(random() % 7);
    const unsigned __int128 numerator = (unsigned __int128)(7 * std::int64_t{done} + iter) * 20000;
    const unsigned __int128 denominator = 2 * (unsigned __int128)(7 * std::int64_t{total});
    // hundredths = floor(numerator / denominator + 1/2), tie when the remainder is exactly half.
    const unsigned __int128 twice = numerator * 2 / denominator;
    if (numerator * 2 % denominator == 0 && twice % 2 == 1) continue;
    const std::uint64_t hundredths = static_cast<std::uint64_t>((twice + 1) / 2);
    char expected[32];
    std::snprintf(expected, sizeof expected, "(%llu.%02llu%%)\n",
                  static_cast<unsigned long long>(hundredths / 100),
                  static_cast<unsigned long long>(hundredths % 100));
    set_progress(1, 2, total, done);
    const std::string text = line(2, iter);
    ASSERT_EQ(text.substr(text.find('(')), expected) << done << "/" << total << " ITER " << iter;
  }
  EXPECT_EQ(read_vector_control(), saved_csr_ | VECTOR_ROUNDING_BITS);
}

// Every fraction of small ranges, ties included, prints the same under both SSE rounding
// modes: a quotient or product taken in SSE arithmetic would differ at the decimal ties.
TEST_F(CheckpointTest, RoundingModeNeverChangesTheLine) {
  for (std::int32_t total = 1; total <= 300; ++total) {
    for (std::int32_t done = 0; done <= total; ++done) {
      for (std::int32_t iter = 0; iter < (done == total ? 1 : 7); ++iter) {
        set_progress(1, 2, total, done);
        load_vector_control(saved_csr_ | VECTOR_ROUNDING_BITS);
        const std::string toward_zero = line(2, iter);
        load_vector_control(saved_csr_ & ~VECTOR_ROUNDING_BITS);
        const std::string nearest = line(2, iter);
        ASSERT_EQ(toward_zero, nearest) << done << "/" << total << " ITER " << iter;
      }
    }
  }
}

TEST_F(CheckpointTest, FlushesTheResultsFileBeforeTheRecord) {
  set_progress(1, 120, 100, 0);
  // CaptureStdout and GetCapturedStdout flush every stream themselves: the line must be
  // written after the one and read before the other.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(results_file_.open());
  std::fputs("10 1 725958886147591\n", results_file_.stream());  // still in the stream's buffer
  checkpoint(1, 1);
  const std::string on_disk = directory_.read("SOL-VARN.txt");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(on_disk, "10 1 725958886147591\n");
}

// Each failure ends the process with its message and leaves the previous record in place.
TEST_F(CheckpointTest, FailuresKeepThePreviousRecord) {
  namespace fs = std::filesystem;
  const std::string previous = "1 120 0 50 2 7\n";
  const std::string state = directory_.path() + "/VARN-state.txt";
  const std::string temporary = directory_.path() + "/VARN-state.txt.tmp";
  set_progress(1, 120, 100, 43);

  directory_.write("VARN-state.txt", previous);
  fs::create_directory(temporary);  // the temporary cannot be created
  EXPECT_EXIT(checkpoint(50, 3), testing::ExitedWithCode(1), "^Cannot open VARN-state.txt !!!\n$");
  EXPECT_EQ(directory_.read("VARN-state.txt"), previous);
  fs::remove(temporary);

  EXPECT_EXIT(
      {
        results_file_.adopt(std::fopen("/dev/full", "w"));  // the results cannot reach the disk
        std::fputs("10 1 725958886147591\n", results_file_.stream());
        checkpoint(50, 3);
      },
      testing::ExitedWithCode(1), "^Cannot write to SOL-VARN.txt !!!\n$");
  EXPECT_EQ(directory_.read("VARN-state.txt"), previous);
  EXPECT_FALSE(directory_.exists("VARN-state.txt.tmp"));

  fs::remove(state);
  fs::create_directory(state);  // the rename over the record fails
  EXPECT_EXIT(checkpoint(50, 3), testing::ExitedWithCode(1), "^Cannot write to VARN-state.txt !!!\n$");
  EXPECT_TRUE(fs::is_directory(state));
}

// Whatever stands under the temporary's name when a checkpoint begins (a stale temporary, or a
// link or FIFO someone planted there) is replaced by a new file: the record never goes through
// a link into another file, and the checkpoint neither blocks nor fails.
TEST_F(CheckpointTest, NeverWritesThroughWhatStandsUnderTheTemporaryName) {
  namespace fs = std::filesystem;
  const std::string victim = directory_.path() + "/victim";
  const struct {
    const char* what;
    void (*plant)(const std::string& temporary, const std::string& victim);
  } cases[] = {
      {"a stale temporary", [](const std::string& t, const std::string&) {
         std::FILE* f = std::fopen(t.c_str(), "w");
         std::fputs("1 120 0 7 7 7 and more text than a record\n", f);
         std::fclose(f);
       }},
#if !defined(_WIN32)  // links and FIFOs: POSIX file systems
      {"a link to an existing file", [](const std::string& t, const std::string& v) { fs::create_symlink(v, t); }},
      {"a link to a file not yet there", [](const std::string& t, const std::string& v) {
         fs::remove(v);
         fs::create_symlink(v, t);
       }},
      {"a link to /dev/full", [](const std::string& t, const std::string&) { fs::create_symlink("/dev/full", t); }},
      {"a FIFO", [](const std::string& t, const std::string&) { ASSERT_EQ(mkfifo(t.c_str(), 0644), 0); }},
#endif
  };
  set_progress(1, 120, 100, 43);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    directory_.write("victim", "not a state record\n");
    c.plant(directory_.path() + "/VARN-state.txt.tmp", victim);
    const bool victim_existed = fs::exists(victim);
    testing::internal::CaptureStdout();
    checkpoint(50, 3);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(directory_.read("VARN-state.txt"), "1 120 0 50 3 7\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(directory_.path() + "/VARN-state.txt")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(directory_.path() + "/VARN-state.txt.tmp")));
    EXPECT_EQ(fs::exists(victim), victim_existed);
    if (victim_existed) {
      EXPECT_EQ(directory_.read("victim"), "not a state record\n");
    }
  }
}

}  // namespace
}  // namespace varn
