// varn's front and main routine: banner, x87 precision, the directory lock, parameters, the
// range (LINEAR transform and the refusal of ranges the per-K search cannot take), resume
// decision and counting pass; then the one K loop (driver/run_range.cpp) with varn's sink,
// whose run_done writes the final checkpoint. Every fatal exit happens inside the routines it
// calls.
#include "driver/driver.hpp"

#include "base/build_info.hpp"
#include "base/constants.hpp"
#include "base/float_control.hpp"
#include "base/platform.hpp"
#include "driver/checkpoint.hpp"
#include "driver/parameters.hpp"
#include "driver/run_lock.hpp"
#include "driver/state.hpp"
#include "search/search_k.hpp"
#include "verify/extend_progression.hpp"

#include <cstdio>

namespace varn {

namespace {

#if defined(__clang__)
#define VARN_TOOL_CHAIN "clang " __clang_version__
#elif defined(__GNUC__)
#define VARN_TOOL_CHAIN "g++ " __VERSION__
#else
#define VARN_TOOL_CHAIN "an unidentified C++ compiler"
#endif

// __DATE__ is "Mmm dd yyyy" with a blank for a missing tens digit of the day. The tool-chain
// text starts with the version and the commit, so a result can be traced to its build.
void print_banner(const char* kernel_name) {
  std::printf("Compiled %s with varn %s (commit %s), %s, C++%ld, sieve kernel: %s\n", __DATE__,
              program_version(), build_commit(), VARN_TOOL_CHAIN, __cplusplus / 100 % 100,
              kernel_name != nullptr ? kernel_name : search_kernel_name());
}

}  // namespace

RunStart start_run(int argc, char** argv, const ProgramFace& face) {
  // Every line end written is the one byte of the formats, on every platform.
  binary_standard_streams();
  print_banner(face.kernel_name);
  switch_to_extended_precision(stdout);
  // Before the parameter file, the state file or the results file is touched.
  lock_working_directory();
  const Parameters parameters = read_parameters(argc, argv, face.usage_options);
  RunStart start{run_range_of(parameters, true), 0, 0};
  Run& run = start.run;
  start.K = run.KMIN;

  const Resumption resumption = read_state(run.KMIN, run.KMAX, run.SHIFT);
  if (resumption.resume) {
    start.K = resumption.K;
    start.ITER = resumption.ITER;
    std::printf("Resuming search from the checkpoint in %s.\n", STATE_FILE);
  } else {
    std::printf("Beginning a new search with parameters from %s.\n",
                parameters.from_file ? PARAMETER_FILE : "the command line");
  }

  count_range_progress(run, start.K);
  // An empty range gives a negative count of skipped K, as the formula says; it is taken in
  // 64 bits because KMAX - KMIN of an empty range can pass 32 bits.
  const long long skipped = (static_cast<long long>(run.KMAX) - run.KMIN + 1) - run.K_TOTAL;
  std::printf("%d K in this range remaining to be searched (%lld skipped, %d done).\n",
              run.K_TOTAL - run.K_DONE, skipped, run.K_DONE);
  std::fflush(stdout);
  return start;
}

void CheckpointSink::pass_start(std::int32_t K, std::int32_t ITER) {
  write_checkpoint(run_, results_file_, K, ITER);
}

void CheckpointSink::survivors(const std::int64_t* n, std::int32_t count, std::int64_t STEP,
                               std::int32_t K) {
  extend_progressions(n, count, STEP, K, results_file_);
}

void CheckpointSink::run_done(std::int32_t K) { write_checkpoint(run_, results_file_, K, 0); }

int driver_main(int argc, char** argv, KSearch& search) {
  RunStart start = start_run(argc, argv);
  ResultsFile results_file;
  CheckpointSink sink{start.run, results_file};
  run_range(start.run, start.K, start.ITER, search, sink);
  return 0;
}

int program_main(int argc, char** argv) {
  CpuSearch search;
  return driver_main(argc, argv, search);
}

}  // namespace varn
