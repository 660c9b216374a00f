// The real driver, checkpoint writer and results file with a per-K search that runs in
// milliseconds: every pass opens with write_checkpoint as search_k does, and one pass reports a
// real 10-term progression of K = 1, so the write paths of both files can be faulted on demand.
//
// VARN_TEST_SOLUTION_PASS=p  report the progression in pass p of K = 1 (default 3)
// VARN_TEST_REPORTS=n        report it n times (enough records to fill a small disk)
// VARN_TEST_HOLD=1           block in the first pass, after its checkpoint, until killed
#include "driver/checkpoint.hpp"
#include "driver/driver.hpp"
#include "base/constants.hpp"
#include "verify/report_progression.hpp"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

// Found by the real search of K = 1, SHIFT 0, in pass 6: ten terms first + i * 23#, all prime.
constexpr std::int32_t KNOWN_LENGTH = 10;
constexpr std::int64_t KNOWN_FIRST = 2148804868924891;

int solution_pass = 3;
int reports = 1;
bool hold = false;

int environment_number(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atoi(text) : fallback;
}

void scripted_search(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER) {
  std::printf("search %d %d %d\n", K, SHIFT, ITER);
  for (std::int32_t pass = ITER; pass < varn::ITER_COUNT; ++pass) {
    varn::write_checkpoint(SHIFT, K, pass);
    if (hold) {
      std::puts("holding");
      std::fflush(stdout);
      for (;;) pause();
    }
    if (K == 1 && pass == solution_pass)
      for (int i = 0; i < reports; ++i) varn::report_progression(KNOWN_LENGTH, 1, KNOWN_FIRST);
  }
}

}  // namespace

int main(int argc, char** argv) {
  solution_pass = environment_number("VARN_TEST_SOLUTION_PASS", solution_pass);
  reports = environment_number("VARN_TEST_REPORTS", reports);
  hold = environment_number("VARN_TEST_HOLD", 0) != 0;
  return varn::driver_main(argc, argv, scripted_search);
}
