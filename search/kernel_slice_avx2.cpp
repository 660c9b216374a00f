// The slice run sieve with the AVX2 target, two rows per vector; run only where the CPU has
// AVX2. Headers with shared inline code come before the target switch, so that no AVX2 copy
// of such a function can replace the baseline one at link time.
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <utility>

#include "search/constants.hpp"
#include "search/kernel.hpp"
#include "search/kernel_slice_tables.hpp"
#include "search/sieve_primes.hpp"

#pragma GCC push_options
#pragma GCC target("avx2")
#include "search/kernel_slice.hpp"

namespace varn {

int run_slice_avx2(std::int64_t start53, RunSurvivor* out) { return slice_run_sieve<32>(start53, out); }

}  // namespace varn
#pragma GCC pop_options
