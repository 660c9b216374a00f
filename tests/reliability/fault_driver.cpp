// The real driver, checkpoint writer and results file with a per-K search that runs in
// milliseconds: every pass opens with the sink's checkpoint as search_k does, and one pass hands
// on the survivor of a real 10-term progression of K = 1, so the write paths of both files can
// be faulted on demand.
//
// VARN_TEST_SOLUTION_PASS=p  report the progression in pass p of K = 1 (default 3)
// VARN_TEST_REPORTS=n        hand it on n times (enough records to fill a small disk)
// VARN_TEST_HOLD=1           block in the first pass, after its checkpoint, until killed
#include "driver/driver.hpp"
#include "base/constants.hpp"
#include "driver/run_range.hpp"

#include <chrono>
#include <cstdio>
#include <thread>
#include <cstdlib>
#include <unistd.h>

namespace {

// Found by the real search of K = 1, SHIFT 0, in pass 6: ten terms first + i * 23#, all prime;
// the extension of its survivor starts five terms below the first.
constexpr std::int64_t KNOWN_FIRST = 2148804868924891;

int solution_pass = 3;
int reports = 1;
bool hold = false;

int environment_number(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atoi(text) : fallback;
}

class ScriptedSearch final : public varn::KSearch {
 public:
  void search(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER, varn::SearchSink& sink) override {
    std::printf("search %d %d %d\n", K, SHIFT, ITER);
    const std::int64_t known = KNOWN_FIRST - 5 * varn::PRIM23;
    for (std::int32_t pass = ITER; pass < varn::ITER_COUNT; ++pass) {
      sink.pass_start(K, pass);
      if (hold) {
        std::puts("holding");
        std::fflush(stdout);
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      }
      if (K == 1 && pass == solution_pass)
        for (int i = 0; i < reports; ++i) sink.survivors(&known, 1, varn::PRIM23, 1);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  solution_pass = environment_number("VARN_TEST_SOLUTION_PASS", solution_pass);
  reports = environment_number("VARN_TEST_REPORTS", reports);
  hold = environment_number("VARN_TEST_HOLD", 0) != 0;
  ScriptedSearch search;
  return varn::driver_main(argc, argv, search);
}
