// The one handle of "SOL-VARN.txt", shared by the confirmation, which opens it at the first
// solution and appends the records, and the checkpoint writer, which flushes and syncs it.
#pragma once

#include <cstdio>

namespace varn {

// Null until the first solution opens it, then open until the process ends.
extern std::FILE* results_file;

}  // namespace varn
