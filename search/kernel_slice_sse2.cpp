// The slice run sieve for any x86-64 (SSE2 only): the shared body, one row per vector.
#include "search/kernel_slice.hpp"

namespace varn {

int run_slice_sse2(std::int64_t start53, RunSurvivor* out) { return slice_run_sieve<16>(start53, out); }

}  // namespace varn
