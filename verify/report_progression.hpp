// Confirmation of a run with the nine bases 2..23, the Solution/Non-Solution lines and the
// append-only results file "SOL-VARN.txt".
#pragma once

#include <cstdint>
#include <cstdio>

namespace varn {

// The one handle of "SOL-VARN.txt": null until the first solution opens it, then open
// until the process ends. write_checkpoint flushes it.
extern std::FILE* results_file;

void report_progression(std::int32_t length, std::int32_t K, std::int64_t first);

}  // namespace varn
