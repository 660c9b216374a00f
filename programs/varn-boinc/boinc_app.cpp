// The application around the shared driver pieces and the per-K search. Its files:
// - the input file (logical name "VARN-ini.txt"): KMIN KMAX SHIFT [LINEAR] as varn reads them;
// - the output file (logical name "SOL-VARN.txt"): the records as varn writes them, one work
//   line after the records of each K, and the closing line;
// - "VARN-boinc-state.txt" in the working directory: the pass that is starting, the length of
//   the output at that moment and the work summary of the K so far.
// A checkpoint syncs the output, records its length, and replaces the state file (a
// temporary file, synced and renamed) inside a critical section, so the client never stops
// the process half-way through; on resume everything after the recorded length is cut off and
// the pass runs again, so it writes the same bytes again.
#include "programs/varn-boinc/boinc_app.hpp"

#include "base/constants.hpp"
#include "base/fatal.hpp"
#include "base/float_control.hpp"
#include "driver/checkpoint.hpp"
#include "driver/checkpoint_line.hpp"
#include "driver/parameters.hpp"
#include "driver/search_range.hpp"
#include "driver/text_file.hpp"
#include "programs/varn-boinc/work_record.hpp"
#include "search/search_k.hpp"
#include "verify/extend_progression.hpp"
#include "verify/prp_fast.hpp"
#include "verify/report_progression.hpp"
#include "verify/results_file.hpp"

#include <boinc/boinc_api.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace varn::boinc {

namespace {

constexpr const char* STATE_TEMPORARY = "VARN-boinc-state.txt.tmp";

std::int32_t SHIFT_OF_RUN = 0;
std::string output_path;
WorkSummary work;  // of the K being searched

[[noreturn]] void finish(int status) {
  boinc_finish(status);
  std::exit(status);  // boinc_finish does not return; this only satisfies [[noreturn]]
}

bool sync_to_disk(int descriptor) {
  return fsync(descriptor) == 0 || errno == EINVAL || errno == EROFS;
}

// Flushes and syncs the output; returns its size, everything of which is now on disk.
std::int64_t sync_output() {
  struct stat status;
  if (std::fflush(results_file) != 0 || !sync_to_disk(fileno(results_file)) ||
      fstat(fileno(results_file), &status) != 0)
    fatal_file("Cannot write to %s !!!\n", OUTPUT_NAME);
  return status.st_size;
}

void write_output_line(const char* line) {
  if (std::fputs(line, results_file) < 0) fatal_file("Cannot write to %s !!!\n", OUTPUT_NAME);
}

void replace_app_state(const AppState& state) {
  char line[LINE_CAPACITY];
  format_app_state(line, sizeof line, state);
  boinc_begin_critical_section();
  const int file = open(STATE_TEMPORARY, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (file < 0) fatal_file("Cannot open %s !!!\n", APP_STATE_FILE);
  const std::size_t size = std::char_traits<char>::length(line);
  bool written = write(file, line, size) == static_cast<ssize_t>(size);
  written = sync_to_disk(file) && written;
  written = close(file) == 0 && written;
  if (!written || std::rename(STATE_TEMPORARY, APP_STATE_FILE) != 0)
    fatal_file("Cannot write to %s !!!\n", APP_STATE_FILE);
  const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    const bool synced = sync_to_disk(directory);
    close(directory);
    if (!synced) fatal_file("Cannot write to %s !!!\n", APP_STATE_FILE);
  }
  boinc_end_critical_section();
}

// Durable output first, then the record that points into it, then the client is told.
void checkpoint(std::int32_t K, std::int32_t ITER) {
  AppState state{KMIN, KMAX, SHIFT_OF_RUN, K, ITER, ITER_COUNT, sync_output(), work};
  replace_app_state(state);
  boinc_checkpoint_completed();
  boinc_fraction_done(static_cast<double>(checkpoint_fraction(ITER)));
  char line[CHECKPOINT_LINE_CAPACITY];
  format_checkpoint_line(line, sizeof line, SHIFT_OF_RUN, K, ITER);
  std::fputs(line, stdout);
  std::fflush(stdout);
}

struct Resumption {
  bool resume = false;
  AppState state;
};

Resumption read_app_state() {
  Resumption resumption;
  const TextFile file = read_text_file(APP_STATE_FILE);
  if (file.status == TextFileStatus::cannot_open) return resumption;
  if (file.status == TextFileStatus::read_error || file.truncated ||
      !parse_app_state(file.text, file.length, resumption.state))
    fatal_file("Cannot parse %s !!!\n", APP_STATE_FILE);
  const AppState& s = resumption.state;
  if (s.KMIN != KMIN || s.KMAX != KMAX || s.SHIFT != SHIFT_OF_RUN) return resumption;
  if (s.ITER_COUNT != ITER_COUNT)
    fatal_printf("%s was not written by this program (pass count %d).\n", APP_STATE_FILE,
                 s.ITER_COUNT);
  const RangeCheck check = check_search_range(s.K, KMAX, SHIFT_OF_RUN);
  if (check.status != RangeStatus::ok || (s.ITER < 0 && has_admissible_k(s.K, KMAX)))
    fatal_printf("%s resumes at K=%d ITER=%d, which the search does not accept.\n",
                 APP_STATE_FILE, s.K, s.ITER);
  resumption.resume = true;
  return resumption;
}

// The output holds exactly `length` bytes afterwards: a new search starts it empty, a resumed
// one cuts off what the interrupted pass wrote after its checkpoint.
void open_output(std::int64_t length) {
  const int file =
      open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (file < 0) fatal_file("Cannot open %s !!!\n", OUTPUT_NAME);
  struct stat status;
  if (fstat(file, &status) != 0) fatal_file("Cannot open %s !!!\n", OUTPUT_NAME);
  if (status.st_size < length)
    fatal_printf("%s holds %lld bytes, fewer than the %lld its checkpoint in %s records.\n",
                 OUTPUT_NAME, static_cast<long long>(status.st_size),
                 static_cast<long long>(length), APP_STATE_FILE);
  if (ftruncate(file, length) != 0 || !sync_to_disk(file))
    fatal_file("Cannot write to %s !!!\n", OUTPUT_NAME);
  results_file = fdopen(file, "a");
  if (results_file == nullptr) fatal_file("Cannot open %s !!!\n", OUTPUT_NAME);
}

std::string resolved(const char* logical_name) {
  std::string path;
  if (boinc_resolve_filename_s(logical_name, path) != 0 || path.empty())
    fatal_file("Cannot open %s !!!\n", logical_name);
  return path;
}

Parameters read_input(const std::string& path) {
  const TextFile file = read_text_file(path.c_str());
  if (file.status == TextFileStatus::cannot_open) fatal_file("Cannot open %s !!!\n", INPUT_NAME);
  const ParameterParse parse = parse_parameter_text(file.text, file.length);
  exit_unless_parsed(parse, file.status == TextFileStatus::read_error, file.truncated, INPUT_NAME);
  return parse.parameters;
}

void set_range(const Parameters& parameters) {
  KMIN = parameters.KMIN;
  KMAX = parameters.KMAX;
  SHIFT_OF_RUN = parameters.SHIFT;
  const LinearTransform transform = linear_transform(KMIN, KMAX, parameters.LINEAR);
  if (transform.refused)
    fatal_printf("KMAX=%d as a LINEAR index would search K above %d.\n", KMAX, K_LIMIT);
  if (transform.applied) {
    KMIN = transform.KMIN;
    KMAX = transform.KMAX;
  }
  const RangeCheck check = check_search_range(KMIN, KMAX, SHIFT_OF_RUN);
  if (check.status != RangeStatus::ok)
    fatal_printf("KMIN=%d KMAX=%d SHIFT=%d: the search accepts K from 1 to %d and SHIFT from 0 to %d.\n",
                 KMIN, KMAX, SHIFT_OF_RUN, K_LIMIT, SHIFT_LIMIT);
}

}  // namespace

// SHIFT is the run's own, SHIFT_OF_RUN, in every call.
void pass_start(std::int32_t, std::int32_t K, std::int32_t ITER) { checkpoint(K, ITER); }

void survivor(std::int64_t n, std::int64_t STEP, std::int32_t K) {
  add_candidate(work, n);
  const auto counted_base2_test = [](std::int64_t term) {
    ++work.base2_tests;
    return prp_base2_fast(term);
  };
  extend_progression_with(counted_base2_test, report_progression, n, STEP, K);
}

void block_start(std::int32_t ITER, std::int32_t done, std::int32_t total) {
  if (K_TOTAL <= 0 || total <= 0) return;
  // On the x87 unit, whatever rounding the search has set for SSE.
  const long double passes = std::int64_t{ITER_COUNT} * K_DONE + ITER +
                             static_cast<long double>(done) / total;
  boinc_fraction_done(static_cast<double>(passes / (std::int64_t{ITER_COUNT} * K_TOTAL)));
}

void run_boinc_app(int argc, char** argv, SearchFunction search) {
  // As the process found them: the runtime library sets flush-to-zero and denormals-are-zero
  // when it is loaded; the search sets the bits it relies on itself.
  const std::uint32_t csr_at_start = read_mxcsr();
  const std::uint16_t x87_at_start = read_x87_control_word();
  const int init_status = boinc_init();
  if (init_status != 0) {
    std::fprintf(stderr, "varn-boinc: the BOINC runtime did not start (status %d).\n", init_status);
    finish(init_status);
  }
  set_fatal_exit(finish);
  std::fprintf(stderr, "varn-boinc: sieve kernel: %s; MXCSR 0x%04x, x87 control word 0x%04x at start.\n",
               search_kernel_name(), static_cast<unsigned int>(csr_at_start), static_cast<unsigned int>(x87_at_start));
  switch_to_extended_precision(stderr);
  if (argc > 1)
    fatal_printf("Usage: %s (the run parameters KMIN KMAX SHIFT [LINEAR] come from its input file %s)\n",
                 argv[0], INPUT_NAME);

  set_range(read_input(resolved(INPUT_NAME)));
  output_path = resolved(OUTPUT_NAME);
  const Resumption resumption = read_app_state();
  std::int32_t start_k = KMIN;
  std::int32_t ITER = 0;
  if (resumption.resume) {
    start_k = resumption.state.K;
    ITER = resumption.state.ITER;
    work = resumption.state.work;
  }
  open_output(resumption.resume ? resumption.state.length : 0);
  std::printf("%s search of KMIN=%d KMAX=%d SHIFT=%d.\n",
              resumption.resume ? "Resuming the" : "Beginning a new", KMIN, KMAX, SHIFT_OF_RUN);

  count_range_progress(start_k);
  boinc_fraction_done(static_cast<double>(checkpoint_fraction(ITER)));
  set_search_sink({pass_start, survivor, block_start});

  char line[LINE_CAPACITY];
  std::int64_t K = start_k;
  for (; K <= KMAX; ++K) {
    if (!is_admissible_k(static_cast<std::int32_t>(K))) continue;
    search(static_cast<std::int32_t>(K), SHIFT_OF_RUN, ITER);
    format_work_line(line, sizeof line, static_cast<std::int32_t>(K), work);
    write_output_line(line);
    work = WorkSummary{};
    ITER = 0;
    ++K_DONE;
  }
  // A resumption after the final checkpoint finds the closing line already in the output.
  const bool finished_before = resumption.resume && start_k > KMAX;
  if (!finished_before) {
    format_done_line(line, sizeof line, KMIN, KMAX, SHIFT_OF_RUN, K_TOTAL);
    write_output_line(line);
  }
  checkpoint(static_cast<std::int32_t>(std::max<std::int64_t>(K, start_k)), 0);
  if (std::fclose(results_file) != 0) fatal_file("Cannot write to %s !!!\n", OUTPUT_NAME);
  results_file = nullptr;
  boinc_fraction_done(1.0);
  finish(0);
}

}  // namespace varn::boinc
