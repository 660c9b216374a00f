// The real driver with a per-K search that only records its calls ("search K SHIFT ITER") and
// writes the pass checkpoints as the real search does, so the K loop is tested in milliseconds.
// VARN_TEST_STOP="K ITER" ends the process with status 3 right after that pass's checkpoint;
// a call outside the per-K search's contract ends it with status 4, a runaway loop with 5.
#include "driver/driver.hpp"
#include "base/constants.hpp"
#include "driver/run_range.hpp"
#include "driver/search_range.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

bool stop_requested = false;
std::int32_t stop_k = 0;
std::int32_t stop_iter = 0;
long calls = 0;

class RecordingSearch final : public varn::KSearch {
 public:
  void search(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER, varn::SearchSink& sink) override;
};

void RecordingSearch::search(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER,
                             varn::SearchSink& sink) {
  std::printf("search %d %d %d\n", K, SHIFT, ITER);
  // The per-K search's contract, and a SHIFT whose candidates stay below the probable-prime
  // bound: a call outside it is a driver fault, reported at once
  // (status 4) instead of looping over a range the real search could not take.
  if (K < 1 || K > varn::K_LIMIT || !varn::is_admissible_k(K) || SHIFT < 0 ||
      SHIFT > varn::SHIFT_LIMIT || SHIFT > varn::largest_working_shift(K) || ITER < 0) {
    std::fflush(stdout);
    std::_Exit(4);
  }
  // No test range holds this many K: more calls mean a refusal that did not happen.
  if (++calls > 20000) {
    std::fflush(stdout);
    std::_Exit(5);
  }
  for (std::int32_t iter = ITER; iter < varn::ITER_COUNT; ++iter) {
    sink.pass_start(K, iter);
    if (stop_requested && K == stop_k && iter == stop_iter) {
      std::fflush(stdout);
      std::_Exit(3);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* stop = std::getenv("VARN_TEST_STOP"))
    stop_requested = std::sscanf(stop, "%d %d", &stop_k, &stop_iter) == 2;
  RecordingSearch search;
  return varn::driver_main(argc, argv, search);
}
