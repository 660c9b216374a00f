// The real varn binary on the paths that search nothing: usage, parameter-file and state-file
// errors, refusals, and ranges without an admissible K. Every range here is one in which even
// a faulty driver would find nothing to search, so no test can start a real search.
#include "search/search_k.hpp"
#include "tests/support/work_directory.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <sys/stat.h>
#include <string>
#include <utility>
#include <vector>

namespace varn {
namespace {

using varn::test::lines_of;
using varn::test::WorkDirectory;

struct ProgramCase {
  const char* title;
  std::vector<std::string> arguments;
  std::vector<std::pair<std::string, std::string>> files;  // written before the run
  int status;
  std::string err;
  std::vector<std::string> out;  // standard output after the banner
  std::string state_after;       // with status 0: the record left in VARN-state.txt
};

const std::string USAGE = std::string("Usage: ") + VARN_BINARY + " [KMIN KMAX SHIFT [LINEAR]]\n";
const std::string TOO_WIDE = " does not fit a 32-bit signed integer (-2147483648 to 2147483647).\n";

const ProgramCase CASES[] = {
    {"one argument", {"29"}, {}, 1, USAGE, {}, ""},
    {"two arguments", {"29", "29"}, {}, 1, USAGE, {}, ""},
    {"five arguments", {"29", "29", "0", "0", "0"}, {{"VARN-ini.txt", "29 29 0\n"}}, 1, USAGE, {}, ""},
    {"no arguments, no parameter file", {}, {}, 1, "Cannot open VARN-ini.txt !!!\n", {}, ""},
    {"parameter file with two numbers", {}, {{"VARN-ini.txt", "29 29\n"}}, 1, "Cannot parse VARN-ini.txt !!!\n", {}, ""},
    {"empty parameter file", {}, {{"VARN-ini.txt", ""}}, 1, "Cannot parse VARN-ini.txt !!!\n", {}, ""},
    {"parameter file with commas", {}, {{"VARN-ini.txt", "29,29,0\n"}}, 1, "Cannot parse VARN-ini.txt !!!\n", {}, ""},
    {"parameter file whose numbers lie beyond 64 KiB", {}, {{"VARN-ini.txt", std::string(70000, ' ') + "29 29 0\n"}},
     1, "Cannot parse VARN-ini.txt !!!\n", {}, ""},
    // The fourth number starts right after the first 64 KiB: it cannot be read, so the file is
    // refused rather than read as if LINEAR were missing.
    {"parameter file whose LINEAR lies beyond 64 KiB", {}, {{"VARN-ini.txt", "29 29 0" + std::string(65536 - 7, ' ') + "7\n"}},
     1, "Cannot parse VARN-ini.txt !!!\n", {}, ""},
    {"parameter file LINEAR too wide", {}, {{"VARN-ini.txt", "29 29 0 99999999999\n"}}, 1,
     "LINEAR=99999999999 in VARN-ini.txt" + TOO_WIDE, {}, ""},
    {"parameter file", {}, {{"VARN-ini.txt", "29 29 0\n"}}, 0, "",
     {"Beginning a new search with parameters from VARN-ini.txt.",
      "0 K in this range remaining to be searched (1 skipped, 0 done).",
      "Checkpoint: KMIN=29 KMAX=29 SHIFT=0 K=30 ITER=0/7 (100.00%)"},
     "29 29 0 30 0 7\n"},
    {"arguments win over the parameter file", {"29", "29", "0"}, {{"VARN-ini.txt", "garbage"}}, 0, "",
     {"Beginning a new search with parameters from the command line.",
      "0 K in this range remaining to be searched (1 skipped, 0 done).",
      "Checkpoint: KMIN=29 KMAX=29 SHIFT=0 K=30 ITER=0/7 (100.00%)"},
     "29 29 0 30 0 7\n"},
    {"KMIN above KMAX", {"10", "5", "0"}, {}, 0, "",
     {"Beginning a new search with parameters from the command line.",
      "0 K in this range remaining to be searched (-4 skipped, 0 done).",
      "Checkpoint: KMIN=10 KMAX=5 SHIFT=0 K=10 ITER=0/7 (100.00%)"},
     "10 5 0 10 0 7\n"},
    {"K = 0 alone", {"0", "0", "0"}, {}, 0, "",
     {"Beginning a new search with parameters from the command line.",
      "0 K in this range remaining to be searched (1 skipped, 0 done).",
      "Checkpoint: KMIN=0 KMAX=0 SHIFT=0 K=1 ITER=0/7 (100.00%)"},
     "0 0 0 1 0 7\n"},
    {"an inadmissible negative K alone", {"-29", "-29", "0"}, {}, 0, "",
     {"Beginning a new search with parameters from the command line.",
      "0 K in this range remaining to be searched (1 skipped, 0 done).",
      "Checkpoint: KMIN=-29 KMAX=-29 SHIFT=0 K=-28 ITER=0/7 (100.00%)"},
     "-29 -29 0 -28 0 7\n"},
    {"LINEAR not a number", {"29", "29", "7", "x"}, {}, 0, "",
     {"Beginning a new search with parameters from the command line.",
      "0 K in this range remaining to be searched (1 skipped, 0 done).",
      "Checkpoint: KMIN=29 KMAX=29 SHIFT=7 K=30 ITER=0/7 (100.00%)"},
     "29 29 7 30 0 7\n"},
    {"empty state file", {"29", "29", "0"}, {{"VARN-state.txt", ""}}, 1, "Cannot parse VARN-state.txt !!!\n", {}, ""},
    {"cut-short state file", {"29", "29", "0"}, {{"VARN-state.txt", "29 29 0 30 0"}}, 1,
     "Cannot parse VARN-state.txt !!!\n", {}, ""},
    {"state K too wide", {"29", "29", "0"}, {{"VARN-state.txt", "29 29 0 99999999999 0 7\n"}}, 1,
     "K=99999999999 in VARN-state.txt" + TOO_WIDE, {}, ""},
    {"restart after the finished range", {"29", "29", "0"}, {{"VARN-state.txt", "29 29 0 30 0 7\n"}}, 0, "",
     {"Resuming search from the checkpoint in VARN-state.txt.",
      "0 K in this range remaining to be searched (1 skipped, 0 done).",
      "Checkpoint: KMIN=29 KMAX=29 SHIFT=0 K=30 ITER=0/7 (100.00%)"},
     "29 29 0 30 0 7\n"},
    {"state of another SHIFT", {"29", "29", "0"}, {{"VARN-state.txt", "29 29 5 30 0 7\n"}}, 0, "",
     {"Beginning a new search with parameters from the command line.",
      "0 K in this range remaining to be searched (1 skipped, 0 done).",
      "Checkpoint: KMIN=29 KMAX=29 SHIFT=0 K=30 ITER=0/7 (100.00%)"},
     "29 29 0 30 0 7\n"},
    {"KMAX too wide", {"29", "99999999999", "0"}, {}, 1, "KMAX=99999999999 on the command line" + TOO_WIDE, {}, ""},
    {"K above the search's limit", {"600000000", "600000000", "0"}, {}, 1,
     "KMAX=600000000 would search K above 587342218 (K=600000000); the search accepts K from 1 to 587342218.\n", {}, ""},
    {"K below 1", {"-1", "-1", "0"}, {}, 1,
     "KMIN=-1 would search K below 1 (K=-1); the search accepts K from 1 to 587342218.\n", {}, ""},
    // The candidates of SHIFT 17773 start their scans at 2^62 for K = 1: the search would stop at
    // the range guard within a second, and again at every restart.
    {"SHIFT whose candidates reach the range guard", {}, {{"VARN-ini.txt", "1 1 17773\n"}}, 1,
     "SHIFT=17773 would stop at the range guard of the probable-prime test: with K=1 the first term tested "
     "of its largest candidates reaches 2^62. The largest SHIFT that works for this range is 17772.\n", {}, ""},
};

void PrintTo(const ProgramCase& c, std::ostream* out) { *out << c.title; }

// "Compiled Mmm dd yyyy with " and a tool chain: the day right-aligned, a blank for its tens.
bool is_banner(const std::string& line) {
  static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const auto digit = [&](std::size_t i) { return std::isdigit(static_cast<unsigned char>(line[i])) != 0; };
  if (line.size() <= 26) return false;
  const std::size_t month = months.find(line.substr(9, 3));
  return line.compare(0, 9, "Compiled ") == 0 && month != std::string::npos && month % 3 == 0 &&
         line[12] == ' ' &&
         (line[13] == ' ' || (line[13] >= '1' && line[13] <= '3')) && digit(14) && line[15] == ' ' &&
         digit(16) && digit(17) && digit(18) && digit(19) && line.compare(20, 6, " with ") == 0;
}

class ProgramTest : public testing::TestWithParam<ProgramCase> {};

TEST_P(ProgramTest, MessagesStatusAndFiles) {
  const ProgramCase& c = GetParam();
  WorkDirectory directory;
  for (const auto& [name, text] : c.files) directory.write(name, text);
  const std::vector<std::string> before = directory.names();
  const varn::test::RunResult result = directory.run(VARN_BINARY, c.arguments);

  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.err, c.err);
  std::vector<std::string> out = lines_of(result.out);
  ASSERT_FALSE(out.empty());
  // The banner comes first on every path: "Compiled Mmm dd yyyy with <tool chain> ...".
  EXPECT_TRUE(is_banner(out[0])) << out[0];
  EXPECT_NE(out[0].find(search_kernel_name()), std::string::npos) << out[0];
  out.erase(out.begin());
  EXPECT_EQ(out, c.out);
  if (c.status == 0) {
    EXPECT_EQ(directory.read("VARN-state.txt"), c.state_after);
  } else {
    // A failure at start-up writes no file and leaves the ones it found as they were.
    EXPECT_EQ(directory.names(), before);
    for (const auto& [name, text] : c.files) EXPECT_EQ(directory.read(name), text) << name;
  }
}

// In a log that takes both streams, every line printed before a failure comes before its
// message: standard output is flushed before anything goes to standard error.
TEST_P(ProgramTest, OneStreamKeepsTheOrderOfLines) {
  const ProgramCase& c = GetParam();
  WorkDirectory directory;
  for (const auto& [name, text] : c.files) directory.write(name, text);
  const varn::test::RunResult separate = directory.run(VARN_BINARY, c.arguments);
  WorkDirectory again;
  for (const auto& [name, text] : c.files) again.write(name, text);
  const varn::test::RunResult merged = again.run_one_stream(VARN_BINARY, c.arguments);
  EXPECT_EQ(merged.status, c.status);
  EXPECT_EQ(merged.out, separate.out + separate.err);
}

INSTANTIATE_TEST_SUITE_P(Varn, ProgramTest, testing::ValuesIn(CASES), [](const auto& info) {
  std::string name;
  for (const char* c = info.param.title; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
});

#if !defined(_WIN32)  // FIFOs and timeout(1): Linux only
// A FIFO, a directory or a device under the name of the parameter or the state file is no file
// to read: refused at once with the message of that file (a FIFO would otherwise block the run
// for ever while it holds the directory lock), and left in place.
TEST(NonRegularFiles, RefusedWithoutWaiting) {
  const struct {
    const char* name;
    bool fifo;  // else a directory
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {"VARN-ini.txt", true, {}, "Cannot open VARN-ini.txt !!!\n"},
      {"VARN-ini.txt", false, {}, "Cannot open VARN-ini.txt !!!\n"},
      {"VARN-state.txt", true, {"29", "29", "0"}, "Cannot parse VARN-state.txt !!!\n"},
      {"VARN-state.txt", false, {"29", "29", "0"}, "Cannot parse VARN-state.txt !!!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.fifo ? " as a FIFO" : " as a directory"));
    WorkDirectory directory;
    const std::string path = directory.path() + "/" + c.name;
    ASSERT_EQ(c.fifo ? mkfifo(path.c_str(), 0644) : mkdir(path.c_str(), 0755), 0);
    // A bounded wait: the old reader blocked in the open of a FIFO.
    std::vector<std::string> arguments = {"-s", "KILL", "20", VARN_BINARY};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const varn::test::RunResult result = directory.run("/usr/bin/timeout", arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(directory.names(), std::vector<std::string>{c.name});
  }
}
#endif

}  // namespace
}  // namespace varn
