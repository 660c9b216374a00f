// The application around the shared driver pieces and the per-K search. Its files:
// - the input file (logical name "VARN-ini.txt"): KMIN KMAX SHIFT [LINEAR] as varn reads them;
// - the output file (logical name "SOL-VARN.txt"): the records as varn writes them, one work
//   line after the records of each K, and the closing line;
// - "VARN-boinc-state.txt" in the working directory: the pass that is starting, the length of
//   the output at that moment and the work summary of the K so far.
// A checkpoint syncs the output, records its length, and replaces the state file (a
// temporary file, synced and renamed) inside a critical section, so the client never stops
// the process half-way through; on resume everything after the recorded length is cut off and
// the pass runs again, so it writes the same bytes again. The record carries a check of its
// fields and is taken only when it could have been written by a run of the unit into this
// output. Every file the program opens itself is opened without blocking, written only when it
// is a regular file of its own (the state file's temporary always a new one), and the working
// directory holds varn's lock for as long as the program runs.
#include "programs/varn-boinc/boinc_app.hpp"

#include "base/constants.hpp"
#include "base/fatal.hpp"
#include "base/float_control.hpp"
#include "base/platform.hpp"
#include "driver/checkpoint_line.hpp"
#include "driver/parameters.hpp"
#include "driver/run_lock.hpp"
#include "driver/run_range.hpp"
#include "driver/state.hpp"
#include "driver/text_file.hpp"
#include "programs/varn-boinc/work_record.hpp"
#include "search/search_k.hpp"
#include "verify/extend_progression.hpp"
#include "verify/prp_fast.hpp"
#include "verify/report_progression.hpp"
#include "verify/results_file.hpp"

#include <boinc/boinc_api.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace varn::boinc {

namespace {

constexpr const char* APP_STATE_TEMPORARY = "VARN-boinc-state.txt.tmp";
// A task that the client starts again may find its previous process still ending (the runtime
// waits 35 s for its own lock file in that case); it waits this long for the directory lock.
constexpr int CLIENT_LOCK_WAIT_SECONDS = 60;
constexpr const char* ANOTHER_INSTANCE_MESSAGE =
    "varn-boinc: another varn or varn-boinc is running in this directory (it holds the lock on "
    "the directory); this one stops without touching any file.\n";

// Standard error as the process found it, before the runtime sends it to stderr.txt: the
// terminal of a standalone run, the client's own standard error under a client.
int original_stderr = -1;

// A fatal message that stderr.txt could not take (a full disk) goes where the process's
// standard error went before the runtime redirected it.
void keep_message_elsewhere() {
  const FatalMessage message = fatal_message();
  if (message.written || message.text[0] == '\0' || original_stderr < 0) return;
  write_all(original_stderr, message.text, std::strlen(message.text));
}

[[noreturn]] void finish(int status) {
  if (status != 0) keep_message_elsewhere();
  boinc_finish(status);
  std::exit(status);  // boinc_finish does not return; this only satisfies [[noreturn]]
}

// varn's lock on the working directory, taken before the runtime starts: a second standalone
// instance would otherwise wait 35 s for the runtime's lock file and end with status 0 having
// done nothing, and one beside varn would cut varn's results file. Standalone, a lock held
// elsewhere ends the process at once with one line; a task of the client waits a while for an
// earlier process of the same task to end. False when the lock is still held then.
bool take_directory_lock() {
  LockStatus lock = lock_directory(".");
  if (lock != LockStatus::held_elsewhere) return true;
  // The client writes the runtime's INIT_DATA_FILE into the slot before it starts a task;
  // without it the runtime runs standalone.
  if (!name_exists(INIT_DATA_FILE)) fatal(ANOTHER_INSTANCE_MESSAGE);
  for (int waited = 0; waited < CLIENT_LOCK_WAIT_SECONDS && lock == LockStatus::held_elsewhere; ++waited) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    lock = lock_directory(".");
  }
  return lock != LockStatus::held_elsewhere;
}

// Flushes and syncs the output; returns its size, everything of which is now on disk.
std::int64_t sync_output(const ResultsFile& output) {
  std::int64_t size = -1;
  if (!output.sync() || (size = file_size(stream_descriptor(output.stream()))) < 0)
    fatal_file("Cannot write to %s !!!\n", OUTPUT_NAME);
  return size;
}

void write_output_line(const ResultsFile& output, const char* line) {
  if (std::fputs(line, output.stream()) < 0) fatal_file("Cannot write to %s !!!\n", OUTPUT_NAME);
}

void replace_app_state(const AppState& state) {
  char line[LINE_CAPACITY];
  format_app_state(line, sizeof line, state);
  boinc_begin_critical_section();
  replace_record_file(APP_STATE_TEMPORARY, APP_STATE_FILE, line);
  boinc_end_critical_section();
}

// Durable output first, then the record that points into it, then the client is told.
void checkpoint(const Run& run, const ResultsFile& output, const WorkSummary& work, std::int32_t K,
                std::int32_t ITER) {
  AppState state{run.KMIN, run.KMAX, run.SHIFT, K, ITER, ITER_COUNT, sync_output(output), work};
  replace_app_state(state);
  boinc_checkpoint_completed();
  boinc_fraction_done(static_cast<double>(checkpoint_fraction(run, ITER)));
  print_checkpoint_line(run, K, ITER);
}

struct Resumption {
  bool resume = false;
  AppState state;
};

// The record of a run of this unit, or none: no file, a record of other parameters, or the ten
// fields of an older build, which nothing vouches for (the unit then runs from its start,
// which costs time and loses nothing). A record that does not parse or whose check does not
// match, or one that no run of the unit writes (varn's rule for K and ITER), stops the program.
Resumption read_app_state(const Run& run) {
  Resumption resumption;
  const TextFile file = read_text_file(APP_STATE_FILE);
  if (file.status == TextFileStatus::cannot_open) return resumption;
  AppStateRead read = AppStateRead::damaged;
  if (file.status == TextFileStatus::read && !file.truncated)
    read = parse_app_state(file.text, file.length, resumption.state);
  if (read == AppStateRead::damaged) fatal_file("Cannot parse %s !!!\n", APP_STATE_FILE);
  if (read == AppStateRead::without_check) {
    std::fprintf(stderr, "varn-boinc: %s holds a record without its check (an older build's); the "
                 "work unit runs from its start.\n", APP_STATE_FILE);
    return resumption;
  }
  const AppState& s = resumption.state;
  if (s.KMIN != run.KMIN || s.KMAX != run.KMAX || s.SHIFT != run.SHIFT) return resumption;
  if (s.ITER_COUNT != ITER_COUNT)
    fatal_printf("%s was not written by this program (pass count %d).\n", APP_STATE_FILE,
                 s.ITER_COUNT);
  if (resumption_refused(varn::Resumption{true, s.K, s.ITER}, run.KMIN, run.KMAX))
    fatal_printf("%s resumes at K=%d ITER=%d, which no run of KMIN=%d KMAX=%d writes; the file is "
                 "left as it is: delete it to run the work unit from its start.\n",
                 APP_STATE_FILE, s.K, s.ITER, run.KMIN, run.KMAX);
  resumption.resume = true;
  return resumption;
}

// A checkpoint is taken between lines, so the recorded length ends a line of the output, and
// the record of a finished unit points just past its closing line. Anything else is a record
// of another output, or a damaged one; cutting the output there would splice or lose lines.
void check_recorded_length(int descriptor, std::int64_t length, bool finished, const Run& run) {
  char closing[LINE_CAPACITY];
  const int closing_length = format_done_line(closing, sizeof closing, run.KMIN, run.KMAX, run.SHIFT, run.K_TOTAL);
  const std::int64_t wanted = finished ? closing_length : 1;
  char tail[LINE_CAPACITY] = {};
  const bool read_tail =
      length >= wanted && read_at(descriptor, length - wanted, tail, static_cast<std::size_t>(wanted));
  if (finished && !(read_tail && std::memcmp(tail, closing, static_cast<std::size_t>(closing_length)) == 0))
    fatal_printf("%s records a finished unit, but %s does not end with its closing line at the %lld "
                 "bytes recorded.\n", APP_STATE_FILE, OUTPUT_NAME, static_cast<long long>(length));
  if (!finished && length > 0 && !(read_tail && tail[0] == '\n'))
    fatal_printf("%s records a length of %lld bytes, which does not end a line of %s.\n",
                 APP_STATE_FILE, static_cast<long long>(length), OUTPUT_NAME);
}

// The output holds exactly the recorded length afterwards: a new search starts it empty, a
// resumed one cuts off what the interrupted pass wrote after its checkpoint. Only a regular
// file with no other name is cut: a link the program did not make (a symbolic link, or a hard
// link planted under the name) would let the cut reach another file.
void open_output(const std::string& output_path, const Resumption& resumption, const Run& run,
                 ResultsFile& output) {
  const std::int64_t length = resumption.resume ? resumption.state.length : 0;
  const RegularFile opened =
      open_regular_file(output_path.c_str(), O_RDWR | O_CREAT | O_APPEND, 0644, SymbolicLink::refuse);
  if (opened.status != OpenStatus::opened) fatal_file("Cannot open %s !!!\n", OUTPUT_NAME);
  const int file = opened.descriptor;
  if (opened.links > 1) fatal_file("Cannot open %s !!!\n", OUTPUT_NAME);
  if (opened.size < length)
    fatal_printf("%s holds %lld bytes, fewer than the %lld its checkpoint in %s records.\n",
                 OUTPUT_NAME, static_cast<long long>(opened.size),
                 static_cast<long long>(length), APP_STATE_FILE);
  if (resumption.resume) check_recorded_length(file, length, resumption.state.K > run.KMAX, run);
  if (!truncate_file(file, length) || !sync_file(file)) fatal_file("Cannot write to %s !!!\n", OUTPUT_NAME);
  std::FILE* const stream = open_stream(file, "a");
  if (stream == nullptr) fatal_file("Cannot open %s !!!\n", OUTPUT_NAME);
  output.adopt(stream);
}

// The runtime opens a logical name to look for the client's link file in it and would wait for
// ever on a FIFO: only a regular file (a symbolic link followed to one) or nothing is handed
// to it.
std::string resolved(const char* logical_name) {
  const RegularFile file = open_regular_file(logical_name, O_RDONLY);
  if (file.status == OpenStatus::not_regular) fatal_file("Cannot open %s !!!\n", logical_name);
  if (file.status == OpenStatus::opened) close_file(file.descriptor);
  std::string path;
  if (boinc_resolve_filename_s(logical_name, path) != 0 || path.empty())
    fatal_file("Cannot open %s !!!\n", logical_name);
  return path;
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
  const bool locked = take_directory_lock();
  original_stderr = duplicate_standard_error();
  const int init_status = boinc_init();
  if (init_status != 0) {
    std::fprintf(stderr, "varn-boinc: the BOINC runtime did not start (status %d).\n", init_status);
    finish(init_status);
  }
  set_fatal_exit(finish);
  std::fprintf(stderr, "varn-boinc: sieve kernel: %s; ", search_kernel_name());
  print_float_control(stderr, float_at_start);
  std::fprintf(stderr, " at start.\n");
  if (!locked) fatal(ANOTHER_INSTANCE_MESSAGE);
  switch_to_extended_precision(stderr);
  if (argc > 1)
    fatal_printf("Usage: %s (the run parameters KMIN KMAX SHIFT [LINEAR] come from its input file %s)\n",
                 argv[0], INPUT_NAME);

  Run run = run_range_of(read_parameter_file(resolved(INPUT_NAME).c_str(), INPUT_NAME), false);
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
  count_range_progress(run, start_k);
  ResultsFile output;
  open_output(output_path, resumption, run, output);
  std::printf("%s search of KMIN=%d KMAX=%d SHIFT=%d.\n",
              resumption.resume ? "Resuming the" : "Beginning a new", run.KMIN, run.KMAX, run.SHIFT);

  boinc_fraction_done(static_cast<double>(checkpoint_fraction(run, ITER)));
  BoincSink sink{run, output, work, resumption.resume && start_k > run.KMAX};
  run_range(run, start_k, ITER, search, sink);
  if (!output.close()) fatal_file("Cannot write to %s !!!\n", OUTPUT_NAME);
  boinc_fraction_done(1.0);
  finish(0);
}

}  // namespace varn::boinc
