// The pieces of the checkpoint writer that tests and varn-boinc call directly: the fraction of
// passes done and the "Checkpoint:" line, both independent of the SSE rounding mode the search
// sets, and the durable replacement of a one-line record file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/run.hpp"

namespace varn {

// Enough for the line with every field at its widest 32-bit value and "100.00".
inline constexpr std::size_t CHECKPOINT_LINE_CAPACITY = 160;

// (7 * K_DONE + ITER) / (7 * K_TOTAL), or 1 when K_TOTAL is 0 or less.
long double checkpoint_fraction(const Run& run, std::int32_t ITER);

// Writes "Checkpoint: KMIN=.. KMAX=.. SHIFT=.. K=.. ITER=../7 (..%)\n" into line; returns the
// length as snprintf does. MXCSR is the same afterwards as before.
int format_checkpoint_line(char* line, std::size_t size, const Run& run, std::int32_t K,
                           std::int32_t ITER);

// Prints the "Checkpoint:" line on standard output and flushes it.
void print_checkpoint_line(const Run& run, std::int32_t K, std::int32_t ITER);

// Replaces the file name with the one line, durably: a new temporary under the name temporary
// (whatever stood there removed first, then created exclusively, so no link is followed),
// written, synced and renamed over name, then the directory synced. A failure ends the process
// with "Cannot open NAME !!!" (no temporary) or "Cannot write to NAME !!!".
void replace_record_file(const char* temporary, const char* name, const char* line);

}  // namespace varn
