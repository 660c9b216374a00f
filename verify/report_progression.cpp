// The program's confirmation: report_progression over strong_prp, and the sink that prints
// the Solution/Non-Solution lines and appends records to "SOL-VARN.txt".
#include "verify/report_progression.hpp"

#include <cinttypes>

#include "verify/prime_q_x86.hpp"

namespace varn {
namespace {

constexpr const char* RESULTS_FILE_NAME = "SOL-VARN.txt";

// Standard output is flushed first so that the Solution line stays ahead of the message
// even when both streams go to one pipe or file (standard error is unbuffered).
[[noreturn]] void results_file_failure(const char* format) {
  std::fflush(stdout);
  fatal_file(format, RESULTS_FILE_NAME);
}

}  // namespace

void ResultsSink::solution(std::int32_t length, std::int32_t K, std::int64_t first) const {
  if (results_file == nullptr) results_file = std::fopen(RESULTS_FILE_NAME, "a");
  // The line comes before the outcome of the opening is looked at.
  std::printf("Solution: %d %d %" PRId64 "\n", length, K, first);
  if (results_file == nullptr) results_file_failure("Cannot open %s !!!\n");
  // Not flushed here: the checkpoints and the end of the process do that.
  if (std::fprintf(results_file, "%d %d %" PRId64 "\n", length, K, first) < 0) {
    results_file_failure("Cannot write to %s !!!\n");
  }
}

void ResultsSink::non_solution(std::int32_t length, std::int32_t K, std::int64_t first) const {
  std::printf("Non-Solution: %d %d %" PRId64 "\n", length, K, first);
}

void report_progression(std::int32_t length, std::int32_t K, std::int64_t first) {
  report_progression_with(strong_prp, ResultsSink{}, length, K, first);
}

}  // namespace varn
