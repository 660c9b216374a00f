// The slice run sieve for CPUs with AVX2: the shared body compiled with the AVX2 target,
// two rows per vector. Called only after cpu_has_avx2(). Every header with external
// inline code is included before the target switch, so no AVX2 copy of a shared inline
// function can replace the baseline one at link time.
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
