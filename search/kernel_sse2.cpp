// The staged run sieve for any x86-64 (SSE2 only): the shared body, compiled for the
// base instruction set.
#include "search/kernel_staged.hpp"

namespace varn {

int run_sieve_sse2(std::int64_t start53, RunSurvivor* out) { return staged_run_sieve<16>(start53, out); }

}  // namespace varn
