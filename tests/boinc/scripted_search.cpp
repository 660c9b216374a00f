// varn-boinc with a per-K search that takes milliseconds, for the tests that stop and restart
// it many times: each pass opens with the sink's pass_start as search_k does, then its blocks (a
// short wait each, which the runtime's 100 ms timer signal may cut short: the wait is resumed
// until its end), handing on survivors that depend on K, the pass and the block, and in pass 3
// of K = 1 the survivor whose extension finds a real ten-term progression. Everything else is
// the real application.
//
// VARN_TEST_BLOCK_MS=m   each block waits m milliseconds (default 3)
// VARN_TEST_REPORTS=n    hand on the survivor of the known progression n times (default 1), so
//                        that its records overflow the output's buffer before the next checkpoint
// VARN_TEST_HOLD=1       after the blocks of pass 3 of K = 1, print "holding" and wait until killed
#include "programs/varn-boinc/boinc_app.hpp"
#include "base/constants.hpp"
#include "driver/run_range.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

constexpr std::int32_t BLOCKS = 8;
// Found by the real search of K = 1, SHIFT 0, in pass 6: first + i * 23#, i = 0..9, all prime;
// its extension starts five terms below the first.
constexpr std::int64_t KNOWN_FIRST = 2148804868924891;

long block_nanoseconds = 3'000'000;
long reports = 1;
bool hold = false;

void wait_block() {
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_nsec += block_nanoseconds;
  until.tv_sec += until.tv_nsec / 1'000'000'000;
  until.tv_nsec %= 1'000'000'000;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
  }
}

class ScriptedSearch final : public varn::KSearch {
 public:
  void search(std::int32_t K, std::int32_t, std::int32_t ITER, varn::SearchSink& sink) override {
    const std::int64_t STEP = std::int64_t{K} * varn::PRIM23;
    const std::int64_t known = KNOWN_FIRST - 5 * STEP;
    for (std::int32_t pass = ITER; pass < varn::ITER_COUNT; ++pass) {
      sink.pass_start(K, pass);
      for (std::int32_t block = 0; block < BLOCKS; ++block) {
        if (sink.follows_blocks()) sink.block_start(pass, block, BLOCKS);
        wait_block();
        // Odd numbers of no special form; their extensions stop after a test or two.
        const std::int64_t base = 1'000'000'007LL * K + 7'919LL * pass + 104'729LL * block;
        const std::int64_t odd[3] = {base * 2 + 1, base * 2 + 3, base * 2 + 5};
        sink.survivors(odd, 3, STEP, K);
        if (K == 1 && pass == 3 && block == 5)
          for (long i = 0; i < reports; ++i) sink.survivors(&known, 1, STEP, K);
      }
      if (hold && K == 1 && pass == 3) {
        std::puts("holding");
        std::fflush(stdout);
        for (;;) pause();
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (const char* text = std::getenv("VARN_TEST_BLOCK_MS")) block_nanoseconds = std::atol(text) * 1'000'000L;
  if (const char* text = std::getenv("VARN_TEST_REPORTS")) reports = std::atol(text);
  hold = std::getenv("VARN_TEST_HOLD") != nullptr;
  ScriptedSearch search;
  varn::boinc::run_boinc_app(argc, argv, search);
}
