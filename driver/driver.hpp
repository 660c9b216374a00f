// The front of varn and of the programs built like it (varn-opencl): banner, x87 precision,
// lock, parameters, range, resume decision and summary line; varn's sink (checkpoints and the
// extension); and varn's main routine, which hands both with search_k to the K loop.
#pragma once

#include <cstdint>

#include "driver/run_range.hpp"
#include "verify/results_file.hpp"

namespace varn {

// What a program built on the driver shows of itself: the sieve kernel named in the banner
// (the CPU kernel of search_k when null) and the options its usage line lists before the
// positional arguments ("" for none).
struct ProgramFace {
  const char* kernel_name = nullptr;
  const char* usage_options = "";
};

// A run ready for its K loop: its range and progress, and where it starts.
struct RunStart {
  Run run;
  std::int32_t K = 0;     // the first K to search (KMIN for a new search)
  std::int32_t ITER = 0;  // the pass of the first K searched
};

// Everything before the K loop: prints the banner, puts the x87 unit in extended precision,
// locks the working directory, reads the parameters, the range (refused with a message and
// status 1 when the search cannot take it) and the state file, counts the range's progress and
// prints the summary line. Every failure ends the process with status 1.
RunStart start_run(int argc, char** argv, const ProgramFace& face = {});

// varn's sink: the checkpoint at every pass start and after the last K, the survivors through
// the extension, its confirmed progressions into the results file.
class CheckpointSink : public RunSink {
 public:
  CheckpointSink(const Run& run, ResultsFile& results_file)
      : run_(run), results_file_(results_file) {}
  void pass_start(std::int32_t K, std::int32_t ITER) override;
  void survivors(const std::int64_t* n, std::int32_t count, std::int64_t STEP,
                 std::int32_t K) override;
  void run_done(std::int32_t K) override;

 protected:
  const Run& run_;
  ResultsFile& results_file_;
};

// start_run, then the K loop over search with a CheckpointSink; returns 0 after a complete run.
int driver_main(int argc, char** argv, KSearch& search);

// varn itself: driver_main with search_k.
int program_main(int argc, char** argv);

}  // namespace varn
