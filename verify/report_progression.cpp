// The program's confirmation: report_progression over strong_prp, and the sink that prints
// the Solution/Non-Solution lines and appends records to "SOL-VARN.txt".
#include "verify/report_progression.hpp"

#include <cinttypes>
#include <fcntl.h>
#include <unistd.h>

#include "base/regular_file.hpp"
#include "verify/prime_q_x86.hpp"
#include "verify/results_file.hpp"

namespace varn {
namespace {

// Standard output is flushed first so that the Solution line stays ahead of the message
// even when both streams go to one pipe or file (standard error is unbuffered).
[[noreturn]] void results_file_failure(const char* format) {
  std::fflush(stdout);
  fatal_file(format, RESULTS_FILE);
}

// Whether the file's last byte is not a line end: a record cut short when a disk filled up
// or the machine went down. Nothing else of the earlier contents is read.
bool ends_inside_a_record(int descriptor) {
  const off_t size = lseek(descriptor, 0, SEEK_END);
  char last = '\n';
  return size > 0 && pread(descriptor, &last, 1, size - 1) == 1 && last != '\n';
}

// The results file is opened without blocking and used only when it is a regular file: a FIFO
// under its name would hold the search for ever at its first solution (and a device or
// directory is no results file). A link to a regular file is followed, so that a results file
// kept elsewhere on purpose receives the records. Appending to a cut-short record would glue
// the next record to it; a line end first keeps the damage to that one line and every record
// of this run whole.
std::FILE* open_results_file() {
  constexpr int FLAGS = O_APPEND | O_CREAT;
  RegularFile opened = open_regular_file(RESULTS_FILE, O_RDWR | FLAGS, 0666);
  // A file that may be appended to but not read: its last byte stays unknown.
  const bool readable = opened.status == OpenStatus::opened;
  if (opened.status == OpenStatus::cannot_open) opened = open_regular_file(RESULTS_FILE, O_WRONLY | FLAGS, 0666);
  if (opened.status != OpenStatus::opened) return nullptr;
  const bool cut_short = readable && ends_inside_a_record(opened.descriptor);
  std::FILE* file = fdopen(opened.descriptor, "a");
  if (file == nullptr) {
    close(opened.descriptor);
    return nullptr;
  }
  if (cut_short) std::fputc('\n', file);
  return file;
}

}  // namespace

void ResultsSink::solution(std::int32_t length, std::int32_t K, std::int64_t first) const {
  if (results_file == nullptr) results_file = open_results_file();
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
