// varn-boinc's own pieces in process: the state record it resumes from (a record that does
// not read back exactly must stop the program, never resume it somewhere else), and the
// search under the flush-to-zero and denormals-are-zero bits that the BOINC runtime sets when it
// is loaded: every kernel must hand on the candidates of the plain reference enumerator.
#include <gtest/gtest.h>
#include "base/float_control.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "programs/varn-boinc/work_record.hpp"
#include "search/kernel.hpp"
#include "search/loop_nest.hpp"
#include "tests/support/reference.hpp"
#include "tests/support/slice.hpp"

namespace varn {
namespace {

using boinc::AppState;

std::string formatted(const AppState& state) {
  char line[boinc::LINE_CAPACITY];
  const int length = boinc::format_app_state(line, sizeof line, state);
  EXPECT_GT(length, 0);
  EXPECT_LT(static_cast<std::size_t>(length), sizeof line);
  return line;
}

boinc::AppStateRead parsed(const std::string& text, AppState& state) {
  return boinc::parse_app_state(text.data(), text.size(), state);
}

TEST(AppState, ReadsBackWhatItWritesAtTheLimits) {
  AppState state{-2147483647 - 1, -2147483647 - 1, -2147483647 - 1, -2147483647 - 1,
                 -2147483647 - 1, -2147483647 - 1, 9223372036854775807LL, {}};
  state.work = {18446744073709551615ULL, 18446744073709551615ULL, 18446744073709551615ULL};
  for (const bool largest : {true, false}) {
    if (!largest) {
      state = {1, 2147483647, 35608, 587342218, 6, 7, 0, {}};
      state.work = {0, 1, 0};
    }
    const std::string line = formatted(state);
    SCOPED_TRACE(line);
    ASSERT_EQ(line.back(), '\n');
    AppState read;
    ASSERT_EQ(parsed(line, read), boinc::AppStateRead::record);
    EXPECT_EQ(read.KMIN, state.KMIN);
    EXPECT_EQ(read.KMAX, state.KMAX);
    EXPECT_EQ(read.SHIFT, state.SHIFT);
    EXPECT_EQ(read.K, state.K);
    EXPECT_EQ(read.ITER, state.ITER);
    EXPECT_EQ(read.ITER_COUNT, state.ITER_COUNT);
    EXPECT_EQ(read.length, state.length);
    EXPECT_EQ(read.work.candidates, state.work.candidates);
    EXPECT_EQ(read.work.base2_tests, state.work.base2_tests);
    EXPECT_EQ(read.work.hash, state.work.hash);
  }
}

// Every digit of the record, the check's own included, changed to each other digit: each is a
// damaged record, never a record of other values.
TEST(AppState, TheCheckRefusesEveryChangedDigit) {
  AppState state{1, 120, 0, 50, 3, 7, 1234, {448781, 649997, 0x9e3779b97f4a7c15ULL}};
  const std::string line = formatted(state);
  AppState read;
  int changed = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] < '0' || line[i] > '9') continue;
    for (char digit = '0'; digit <= '9'; ++digit) {
      if (digit == line[i]) continue;
      std::string damaged = line;
      damaged[i] = digit;
      EXPECT_EQ(parsed(damaged, read), boinc::AppStateRead::damaged) << damaged;
      ++changed;
    }
  }
  EXPECT_GT(changed, 9 * 40);
}

TEST(AppState, AcceptsOnlyTheRecordOrTheTenFieldsOfAnOlderBuild) {
  const std::string good = formatted({1, 1, 0, 1, 6, 7, 0, {0, 0, 14695981039346656037ULL}});
  const std::string fields = good.substr(0, good.rfind(' '));
  using boinc::AppStateRead;
  const struct {
    std::string text;
    AppStateRead read;
  } cases[] = {
      {good, AppStateRead::record},
      {fields + "\r\n", AppStateRead::without_check},
      {good.substr(0, good.size() - 1) + "\r\n", AppStateRead::record},  // a carriage return does no harm
      {good.substr(0, good.size() - 1), AppStateRead::record},           // no line end: all eleven are there
      {good.substr(0, good.size() - 2), AppStateRead::damaged},          // the check cut short
      {fields + " 1\n", AppStateRead::damaged},                          // another check
      {good.substr(0, good.size() - 1) + " 2\n", AppStateRead::damaged}, // twelve fields
      {good.substr(0, good.size() - 1) + "x\n", AppStateRead::damaged},
      {"1 1 0 1 6 7 0 0 0 14695981039346656037\n", AppStateRead::without_check},
      {"1\t1 0 1 6 7 129 448781 649997 1\n", AppStateRead::without_check},
      {"1 1 0 1 6 7 0 0 0\n", AppStateRead::damaged},                      // nine numbers
      {"1 1 0 1 6 7 0 0 0 1 x\n", AppStateRead::damaged},
      {"", AppStateRead::damaged},
      {"1 1 0 1 6 7 -1 0 0 1\n", AppStateRead::damaged},                   // a negative length
      {"1 1 0 1 6 7 0 -1 0 1\n", AppStateRead::damaged},                   // a negative count
      {"2147483648 1 0 1 6 7 0 0 0 1\n", AppStateRead::damaged},           // KMIN beyond 32 bits
      {"1 1 0 1 6 7 0 0 0 18446744073709551616\n", AppStateRead::damaged}, // the hash beyond 64 bits
      {"1 1 0 1 6 7 0 0 0 +1\n", AppStateRead::damaged},
      {"1 1 0 1 6x 7 0 0 0 1\n", AppStateRead::damaged},                   // a field that is not a number
      {"1 1 0 1 6 7 12", AppStateRead::damaged},                           // cut short while written
  };
  for (const auto& c : cases) {
    AppState state;
    EXPECT_EQ(parsed(c.text, state), c.read) << '"' << c.text << '"';
  }
}

// Flush to zero and (on x86) denormals are zero, as the BOINC runtime sets them.
constexpr VectorControl FTZ_DAZ = VECTOR_FLUSH_BITS;

void expect_reference_stream(const SieveKernel& kernel, std::int32_t K, std::int32_t SHIFT,
                             std::int32_t ITER, const test::Slice& slice,
                             const std::vector<test::reference::Candidate>& expected) {
  SCOPED_TRACE(kernel.name);
  const VectorControl mxcsr = read_vector_control();
  test::Recorder pipeline{slice, {}, {}};
  search_passes(K, SHIFT, ITER, kernel, pipeline);
  EXPECT_EQ(read_vector_control(), mxcsr) << "the search must give back the bits it found";
  ASSERT_EQ(pipeline.candidates.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(pipeline.candidates[i].n, expected[i].n) << "candidate " << i;
    ASSERT_EQ(pipeline.candidates[i].position, expected[i].position) << "candidate " << i;
  }
}

TEST(FlushToZero, EveryKernelHandsOnTheReferenceCandidatesWithFtzAndDaz) {
  const VectorControl found = read_vector_control();
  // This process does not load the BOINC runtime (nothing here calls it), so it sets the
  // runtime's bits itself.
  std::printf("[ fp ctrl  ] 0x%04llx at start; the kernels run with 0x%04llx\n", (unsigned long long)found,
              (unsigned long long)(found | FTZ_DAZ));
  struct Case {
    std::int32_t K, SHIFT, ITER;
  };
  // K = 1 as the work units of the tests; a large K and SHIFT for the other end of the range.
  for (const Case& c : {Case{1, 0, 6}, Case{1, 0, 0}, Case{17836, 35607, 3}}) {
    SCOPED_TRACE(::testing::Message() << "K = " << c.K << " SHIFT = " << c.SHIFT << " ITER = " << c.ITER);
    test::Slice slice{{c.ITER}, 0x5eed ^ static_cast<std::uint64_t>(c.K)};
    slice.block_density = 0;
    slice.first_runs = 29;
    slice.run_density = 300;
    const std::vector<test::reference::Candidate> expected =
        test::reference::candidates(c.K, c.SHIFT, c.ITER, slice);
    ASSERT_FALSE(expected.empty());
    load_vector_control(found | FTZ_DAZ);
    for (const SieveKernel& kernel : sieve_kernels())
      if (kernel.available()) expect_reference_stream(kernel, c.K, c.SHIFT, c.ITER, slice, expected);
    load_vector_control(found);
  }
}

}  // namespace
}  // namespace varn
