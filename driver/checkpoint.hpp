// The process-wide position of the run and the checkpoint writer that records it.
// write_checkpoint is called by the per-K search at the start of every pass and by the
// driver once after its K loop.
#pragma once

#include <cstdint>

namespace varn {

// K values of the range (after the LINEAR transform) and the progress counters.
extern std::int32_t KMIN;
extern std::int32_t KMAX;
extern std::int32_t K_TOTAL;
extern std::int32_t K_DONE;

// Sets K_TOTAL to the number of admissible K in KMIN..KMAX and K_DONE to those below start_k,
// the K a resumed run starts at.
void count_range_progress(std::int32_t start_k);

// Flushes the results file, replaces "VARN-state.txt" with the record
// KMIN KMAX SHIFT K ITER 7 and prints the "Checkpoint:" line.
void write_checkpoint(std::int32_t SHIFT, std::int32_t K, std::int32_t ITER);

}  // namespace varn
