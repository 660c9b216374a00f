// The checkpoint writer, which records the position of a run. The varn sink calls it at the
// start of every pass and once after the K loop.
#pragma once

#include <cstdint>

#include "driver/run.hpp"
#include "verify/results_file.hpp"

namespace varn {

// Flushes and syncs the results file (when it is open), replaces "VARN-state.txt" with the
// record KMIN KMAX SHIFT K ITER 7 of the run and prints the "Checkpoint:" line.
void write_checkpoint(const Run& run, const ResultsFile& results_file, std::int32_t K,
                      std::int32_t ITER);

}  // namespace varn
