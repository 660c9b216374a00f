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
#include "driver/checkpoint_line.hpp"
#include "driver/parameters.hpp"
#include "driver/run_range.hpp"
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

[[noreturn]] void finish(int status) {
  boinc_finish(status);
  std::exit(status);  // boinc_finish does not return; this only satisfies [[noreturn]]
}

bool sync_to_disk(int descriptor) {
  return fsync(descriptor) == 0 || errno == EINVAL || errno == EROFS;
}

// Flushes and syncs the output; returns its size, everything of which is now on disk.
std::int64_t sync_output(const ResultsFile& output) {
  struct stat status;
  std::FILE* const stream = output.stream();
  if (std::fflush(stream) != 0 || !sync_to_disk(fileno(stream)) || fstat(fileno(stream), &status) != 0)
    fatal_file("Cannot write to %s !!!\n", OUTPUT_NAME);
  return status.st_size;
}

void write_output_line(const ResultsFile& output, const char* line) {
  if (std::fputs(line, output.stream()) < 0) fatal_file("Cannot write to %s !!!\n", OUTPUT_NAME);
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
void checkpoint(const Run& run, const ResultsFile& output, const WorkSummary& work, std::int32_t K,
                std::int32_t ITER) {
  AppState state{run.KMIN, run.KMAX, run.SHIFT, K, ITER, ITER_COUNT, sync_output(output), work};
  replace_app_state(state);
  boinc_checkpoint_completed();
  boinc_fraction_done(static_cast<double>(checkpoint_fraction(run, ITER)));
  char line[CHECKPOINT_LINE_CAPACITY];
  format_checkpoint_line(line, sizeof line, run, K, ITER);
  std::fputs(line, stdout);
  std::fflush(stdout);
}

struct Resumption {
  bool resume = false;
  AppState state;
};

Resumption read_app_state(const Run& run) {
  const std::int32_t KMIN = run.KMIN, KMAX = run.KMAX, SHIFT = run.SHIFT;
  Resumption resumption;
  const TextFile file = read_text_file(APP_STATE_FILE);
  if (file.status == TextFileStatus::cannot_open) return resumption;
  if (file.status == TextFileStatus::read_error || file.truncated ||
      !parse_app_state(file.text, file.length, resumption.state))
    fatal_file("Cannot parse %s !!!\n", APP_STATE_FILE);
  const AppState& s = resumption.state;
  if (s.KMIN != KMIN || s.KMAX != KMAX || s.SHIFT != SHIFT) return resumption;
  if (s.ITER_COUNT != ITER_COUNT)
    fatal_printf("%s was not written by this program (pass count %d).\n", APP_STATE_FILE,
                 s.ITER_COUNT);
  const RangeCheck check = check_search_range(s.K, KMAX, SHIFT);
  if (check.status != RangeStatus::ok || (s.ITER < 0 && has_admissible_k(s.K, KMAX)))
    fatal_printf("%s resumes at K=%d ITER=%d, which the search does not accept.\n",
                 APP_STATE_FILE, s.K, s.ITER);
  resumption.resume = true;
  return resumption;
}

// The output holds exactly `length` bytes afterwards: a new search starts it empty, a resumed
// one cuts off what the interrupted pass wrote after its checkpoint.
void open_output(const std::string& output_path, std::int64_t length, ResultsFile& output) {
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
  std::FILE* const stream = fdopen(file, "a");
  if (stream == nullptr) fatal_file("Cannot open %s !!!\n", OUTPUT_NAME);
  output.adopt(stream);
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

// The sink of the application: the checkpoint of the output and the state file at every pass
// start, the survivors counted into the work summary and extended with a counted base-2 test,
// the work line after each K and the closing line at the end.
class BoincSink final : public RunSink {
 public:
  BoincSink(const Run& run, ResultsFile& output, const WorkSummary& work, bool finished_before)
      : run_(run), output_(output), work_(work), finished_before_(finished_before) {}

  void pass_start(std::int32_t K, std::int32_t ITER) override { checkpoint(run_, output_, work_, K, ITER); }

  void survivors(const std::int64_t* n, std::int32_t count, std::int64_t STEP,
                 std::int32_t K) override {
    const auto counted_base2_test = [this](std::int64_t term) {
      ++work_.base2_tests;
      return prp_base2_fast(term);
    };
    const auto report = [this](std::int32_t length, std::int32_t K, std::int64_t first) {
      report_progression(length, K, first, output_);
    };
    for (std::int32_t i = 0; i < count; ++i) {
      add_candidate(work_, n[i]);
      extend_progression_with(counted_base2_test, report, n[i], STEP, K);
    }
  }

  bool follows_blocks() const override { return true; }
  void block_start(std::int32_t ITER, std::int32_t done, std::int32_t total) override {
    if (run_.K_TOTAL <= 0 || total <= 0) return;
    // On the x87 unit, whatever rounding the search has set for SSE.
    const long double passes = std::int64_t{ITER_COUNT} * run_.K_DONE + ITER +
                               static_cast<long double>(done) / total;
    boinc_fraction_done(static_cast<double>(passes / (std::int64_t{ITER_COUNT} * run_.K_TOTAL)));
  }

  void k_done(std::int32_t K) override {
    char line[LINE_CAPACITY];
    format_work_line(line, sizeof line, K, work_);
    write_output_line(output_, line);
    work_ = WorkSummary{};
  }

  // A resumption after the final checkpoint finds the closing line already in the output.
  void run_done(std::int32_t K) override {
    if (!finished_before_) {
      char line[LINE_CAPACITY];
      format_done_line(line, sizeof line, run_.KMIN, run_.KMAX, run_.SHIFT, run_.K_TOTAL);
      write_output_line(output_, line);
    }
    checkpoint(run_, output_, work_, K, 0);
  }

 private:
  const Run& run_;
  ResultsFile& output_;
  WorkSummary work_;  // of the K being searched
  const bool finished_before_;
};

}  // namespace

void run_boinc_app(int argc, char** argv, KSearch& search) {
  // As the process found them: the runtime library sets flush-to-zero and denormals-are-zero
  // when it is loaded; the search sets the bits it relies on itself.
  const FloatControl float_at_start = read_float_control();
  const int init_status = boinc_init();
  if (init_status != 0) {
    std::fprintf(stderr, "varn-boinc: the BOINC runtime did not start (status %d).\n", init_status);
    finish(init_status);
  }
  set_fatal_exit(finish);
  std::fprintf(stderr, "varn-boinc: sieve kernel: %s; ", search_kernel_name());
  print_float_control(stderr, float_at_start);
  std::fprintf(stderr, " at start.\n");
  switch_to_extended_precision(stderr);
  if (argc > 1)
    fatal_printf("Usage: %s (the run parameters KMIN KMAX SHIFT [LINEAR] come from its input file %s)\n",
                 argv[0], INPUT_NAME);

  Run run = run_range_of(read_input(resolved(INPUT_NAME)), false);
  const std::string output_path = resolved(OUTPUT_NAME);
  const Resumption resumption = read_app_state(run);
  std::int32_t start_k = run.KMIN;
  std::int32_t ITER = 0;
  WorkSummary work;
  if (resumption.resume) {
    start_k = resumption.state.K;
    ITER = resumption.state.ITER;
    work = resumption.state.work;
  }
  ResultsFile output;
  open_output(output_path, resumption.resume ? resumption.state.length : 0, output);
  std::printf("%s search of KMIN=%d KMAX=%d SHIFT=%d.\n",
              resumption.resume ? "Resuming the" : "Beginning a new", run.KMIN, run.KMAX, run.SHIFT);

  count_range_progress(run, start_k);
  boinc_fraction_done(static_cast<double>(checkpoint_fraction(run, ITER)));
  BoincSink sink{run, output, work, resumption.resume && start_k > run.KMAX};
  run_range(run, start_k, ITER, search, sink);
  if (!output.close()) fatal_file("Cannot write to %s !!!\n", OUTPUT_NAME);
  boinc_fraction_done(1.0);
  finish(0);
}

}  // namespace varn::boinc
