// The checkpoint writer. The state file is replaced atomically (a
// temporary file, synced, renamed over it) after the results file is synced, so a power cut
// never leaves a checkpoint past a result that is not on disk, nor a half-written record.
#include "driver/checkpoint.hpp"

#include "base/constants.hpp"
#include "base/fatal.hpp"
#include "base/float_control.hpp"
#include "base/platform.hpp"
#include "driver/checkpoint_line.hpp"
#include "driver/state.hpp"
#include "verify/results_file.hpp"

#include <cstdio>

namespace varn {

namespace {

// The temporary is always a new file of this process: whatever stands under its name (a stale
// temporary, or a link or FIFO that someone planted) is removed first, and the exclusive
// creation refuses anything that appears there in between, so the record is never written
// through a link or into a file this process did not create.
std::FILE* create_temporary(const char* temporary) {
  if (!remove_file(temporary)) return nullptr;
  const int descriptor = create_exclusive(temporary);
  if (descriptor < 0) return nullptr;
  std::FILE* stream = open_stream(descriptor, "w");
  if (stream == nullptr) close_file(descriptor);
  return stream;
}

}  // namespace

void replace_record_file(const char* temporary, const char* name, const char* line) {
  std::FILE* stream = create_temporary(temporary);
  if (stream == nullptr) fatal_file("Cannot open %s !!!\n", name);
  bool written = std::fprintf(stream, "%s", line) > 0;
  written = std::fflush(stream) == 0 && written;
  written = sync_file(stream_descriptor(stream)) && written;
  written = std::fclose(stream) == 0 && written;
  if (!written || !replace_file(temporary, name)) fatal_file("Cannot write to %s !!!\n", name);
  // The rename is durable only once the directory entry is on disk. A directory that cannot be
  // opened for reading is left unsynced: the rename has been made either way.
  if (!sync_directory(".")) fatal_file("Cannot write to %s !!!\n", name);
}

long double checkpoint_fraction(const Run& run, std::int32_t ITER) {
  if (run.K_TOTAL <= 0) return 1.0L;
  // 7 * K_DONE passes 32 bits from about 307 million finished K on, so the counts are 64-bit.
  const std::int64_t passes_done = std::int64_t{ITER_COUNT} * run.K_DONE + ITER;
  const std::int64_t passes_total = std::int64_t{ITER_COUNT} * run.K_TOTAL;
  return static_cast<long double>(passes_done) / static_cast<long double>(passes_total);
}

int format_checkpoint_line(char* line, std::size_t size, const Run& run, std::int32_t K,
                           std::int32_t ITER) {
  // The search runs with MXCSR rounding toward zero; the fraction is computed on the x87 unit
  // (round to nearest) and MXCSR is set to nearest around the formatting as well, so neither
  // the quotient nor the decimal rounding of "%.2Lf" can see the search's mode.
  const RoundToNearest nearest;
  const long double percent = checkpoint_fraction(run, ITER) * 100.0L;
  const int length = std::snprintf(line, size,
                                   "Checkpoint: KMIN=%d KMAX=%d SHIFT=%d K=%d ITER=%d/%d (%.2Lf%%)\n",
                                   run.KMIN, run.KMAX, run.SHIFT, K, ITER, ITER_COUNT, percent);
  return length;
}

void print_checkpoint_line(const Run& run, std::int32_t K, std::int32_t ITER) {
  char line[CHECKPOINT_LINE_CAPACITY];
  format_checkpoint_line(line, sizeof line, run, K, ITER);
  std::fputs(line, stdout);
  // Other programs follow the progress lines; a pipe would otherwise hold them for hours.
  std::fflush(stdout);
}

void write_checkpoint(const Run& run, const ResultsFile& results_file, std::int32_t K,
                      std::int32_t ITER) {
  if (!results_file.sync()) fatal_file("Cannot write to %s !!!\n", RESULTS_FILE);
  char record[80];  // six numbers of at most 11 characters, blanks and the line end
  std::snprintf(record, sizeof record, "%d %d %d %d %d %d\n", run.KMIN, run.KMAX, run.SHIFT, K, ITER,
                ITER_COUNT);
  replace_record_file(STATE_TEMPORARY, STATE_FILE, record);
  print_checkpoint_line(run, K, ITER);
}

}  // namespace varn
