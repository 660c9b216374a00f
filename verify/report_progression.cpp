// The program's confirmation: report_progression over strong_prp, and the sink that prints
// the Solution/Non-Solution lines and appends records to "SOL-VARN.txt".
#include "verify/report_progression.hpp"

#include <cinttypes>

#include "verify/prime_q_x86.hpp"

namespace varn {
namespace {

// Standard output is flushed first so that the Solution line stays ahead of the message
// even when both streams go to one pipe or file (standard error is unbuffered).
[[noreturn]] void results_file_failure(const char* format) {
  std::fflush(stdout);
  fatal_file(format, RESULTS_FILE);
}

}  // namespace

void ResultsSink::solution(std::int32_t length, std::int32_t K, std::int64_t first) const {
  const bool opened = results_file.open();
  // The line comes before the outcome of the opening is looked at.
  std::printf("Solution: %d %d %" PRId64 "\n", length, K, first);
  if (!opened) results_file_failure("Cannot open %s !!!\n");
  // Not flushed here: the checkpoints and the end of the run do that.
  if (std::fprintf(results_file.stream(), "%d %d %" PRId64 "\n", length, K, first) < 0) {
    results_file_failure("Cannot write to %s !!!\n");
  }
}

void ResultsSink::non_solution(std::int32_t length, std::int32_t K, std::int64_t first) const {
  std::printf("Non-Solution: %d %d %" PRId64 "\n", length, K, first);
}

void report_progression(std::int32_t length, std::int32_t K, std::int64_t first,
                        ResultsFile& results_file) {
  report_progression_with(strong_prp, ResultsSink{results_file}, length, K, first);
}

}  // namespace varn
