// One full K through the real program: `varn 1 1 0` in a fresh directory, while this process
// sweeps the same K through the loop nest and grows every survivor with its own 128-bit
// Miller-Rabin oracle. The results file must hold exactly the progressions the oracle finds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "search/kernel.hpp"
#include "search/loop_nest.hpp"
#include "tests/support/int128_oracle.hpp"
#include "tests/support/seeds.hpp"

#ifndef VARN_BINARY
#error "VARN_BINARY must name the program under test"
#endif

namespace varn {
namespace {

using Record = std::tuple<std::int32_t, std::int32_t, std::int64_t>;  // length, K, first

// The progressions a survivor n must yield: the run of base-2 strong probable primes
// through n + 5*STEP (at least ten of them from there upward), cut at every term that is
// not prime into stretches, each stretch of ten or more primes one progression.
struct OracleConsumer {
  std::int32_t K;
  std::vector<Record> expected;
  std::uint64_t candidates = 0;

  Visit pass(std::int32_t, std::int32_t) { return Visit::examine; }
  Visit block(const LoopPosition&) { return Visit::examine; }
  Visit run(const LoopPosition&) { return Visit::examine; }
  Visit candidate(const LoopPosition&, std::int64_t n, std::int64_t STEP) {
    ++candidates;
    auto base2 = [](std::int64_t t) { return test::oracle::strong_prp(2, static_cast<std::uint64_t>(t)); };
    std::int32_t forward = 0;
    while (base2(n + (5 + forward) * STEP)) ++forward;
    if (forward < MIN_LENGTH) return Visit::examine;
    std::int64_t low = n + 5 * STEP;
    while (low - STEP > 0 && base2(low - STEP)) low -= STEP;
    const std::int64_t end = n + (5 + forward) * STEP;  // first term past the run
    std::int64_t stretch = low;
    for (std::int64_t t = low; t <= end; t += STEP) {
      if (t < end && test::oracle::is_prime(static_cast<std::uint64_t>(t))) continue;
      const auto length = static_cast<std::int32_t>((t - stretch) / STEP);
      if (length >= MIN_LENGTH) expected.emplace_back(length, K, stretch);
      stretch = t + STEP;
    }
    return Visit::examine;
  }
};

TEST(EndToEnd, OneFullKThroughTheProgram) {
  char pattern[] = "/tmp/varn-search-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string command = "cd '" + dir.string() + "' && '" VARN_BINARY "' 1 1 0 > stdout.txt 2> stderr.txt";

  const auto started = std::chrono::steady_clock::now();
  int status = -1;
  double program_seconds = 0;
  std::thread program([&] {
    status = std::system(command.c_str());
    program_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  });
  OracleConsumer oracle{1, {}};
  // The sweep runs the slowest row after the literal one that this CPU runs: the byte-mask
  // kernel of the target's baseline vectors (SSE2 on x86-64, NEON on aarch64), whose stream
  // the kernel tests tie to the literal kernel's; the literal kernel, which would take minutes
  // for a whole K, only where it is the only row. The program runs the fastest kernel of the
  // CPU, so where that is another one two kernels meet over a whole K here.
  const std::span<const SieveKernel> rows = sieve_kernels();
  const SieveKernel* sweep = &rows[0];
  for (std::size_t i = 1; i < rows.size() && sweep == &rows[0]; ++i)
    if (rows[i].available()) sweep = &rows[i];
  search_passes(1, 0, 0, *sweep, oracle);
  program.join();
  std::printf("[ timing   ] varn 1 1 0: %.1f s wall; %llu candidates, %zu progressions expected"
              " (sweep: %s)\n",
              program_seconds, static_cast<unsigned long long>(oracle.candidates),
              oracle.expected.size(), sweep->name);

  ASSERT_EQ(status, 0) << test::read_file(dir / "stderr.txt");
  EXPECT_EQ(test::read_file(dir / "stderr.txt"), "");
  EXPECT_EQ(test::read_file(dir / "VARN-state.txt"), "1 1 0 2 0 7\n");

  // The seven pass checkpoints of K = 1, then the final one.
  std::vector<std::string> checkpoints, solutions;
  std::istringstream out(test::read_file(dir / "stdout.txt"));
  for (std::string line; std::getline(out, line);) {
    if (line.rfind("Checkpoint:", 0) == 0) checkpoints.push_back(line);
    if (line.rfind("Solution:", 0) == 0) solutions.push_back(line.substr(10));
  }
  std::vector<std::string> expected_checkpoints;
  for (int iter = 0; iter <= ITER_COUNT; ++iter) {
    char line[128];
    const bool final = iter == ITER_COUNT;
    std::snprintf(line, sizeof line, "Checkpoint: KMIN=1 KMAX=1 SHIFT=0 K=%d ITER=%d/7 (%.2f%%)",
                  final ? 2 : 1, final ? 0 : iter, 100.0 * iter / ITER_COUNT);
    expected_checkpoints.push_back(line);
  }
  EXPECT_EQ(checkpoints, expected_checkpoints);

  // Every record: a progression of the stated length of primes, maximal at both ends.
  std::vector<Record> records;
  std::vector<std::string> record_lines;
  std::istringstream results(test::read_file(dir / "SOL-VARN.txt"));
  for (std::string line; std::getline(results, line);) {
    record_lines.push_back(line);
    std::istringstream fields(line);
    std::int32_t length, k;
    std::int64_t first;
    ASSERT_TRUE(fields >> length >> k >> first) << line;
    EXPECT_EQ(k, 1) << line;
    EXPECT_GE(length, MIN_LENGTH) << line;
    const std::int64_t step = PRIM23;
    for (std::int32_t t = 0; t < length; ++t)
      EXPECT_TRUE(test::oracle::is_prime(static_cast<std::uint64_t>(first + t * step))) << line << " term " << t;
    EXPECT_FALSE(first - step > 0 && test::oracle::is_prime(static_cast<std::uint64_t>(first - step))) << line;
    EXPECT_FALSE(test::oracle::is_prime(static_cast<std::uint64_t>(first + length * step))) << line;
    records.emplace_back(length, k, first);
  }
  EXPECT_EQ(solutions, record_lines);  // each record announced by its Solution line

  std::sort(records.begin(), records.end());
  std::sort(oracle.expected.begin(), oracle.expected.end());
  EXPECT_EQ(records, oracle.expected);
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace varn
