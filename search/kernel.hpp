// The sieve kernels of the innermost run (the 35 start values of the classes of 59), in one
// registry: each sieves a whole run by the 50 window-mask primes and hands on the same start
// values with the same masks, in run order. search_k, the banner, the tests and the benchmarks
// all loop over this table; a new kernel is one file, its entries in kernel_entries.hpp and
// one row in kernel.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "base/kernel_registry.hpp"
#include "search/per_k.hpp"

namespace varn {

inline constexpr int RUN_LENGTH = 59 - SIEVE_TERMS;  // classes of 59 walked by the innermost level

// A start value of a run whose window mask, ANDed over the 50 primes 61..331, is not zero.
struct RunSurvivor {
  std::int64_t start59;
  std::uint64_t mask;
  std::int32_t c59;  // its place in the run, 0..34
  std::int32_t run;  // from sieve_runs: its run's index among the call's runs (sieve_run: 0)
};

struct RunSieve {
  // Per-K set-up, after build_window_masks: reads the window masks.
  void (*prepare)(const PerK& v);
  // Sieves the run start53 + c59*INC59 (mod CRT_MOD), c59 = 0..34, 0 <= start53 < CRT_MOD,
  // of the K whose values v were set up last, writes its survivors to out in ascending c59
  // and returns their number. Runs may come in any order; those that follow the previous one
  // as in the loop nest are cheapest.
  int (*sieve_run)(const PerK& v, std::int64_t start53, RunSurvivor* out);
  // Sieves the runs start53[0 .. runs-1] as sieve_run would one after the other and writes
  // their survivors to out one run after the other (room for runs*RUN_LENGTH), each with the
  // index i of its run; returns their number. A kernel may overlap the runs; the loop nest
  // hands it the runs of one start47 and walks their survivors in one list.
  int (*sieve_runs)(const PerK& v, const std::int64_t* start53, int runs, RunSurvivor* out);
};

// sieve_runs for a kernel that sieves a run at a time.
template <int (*SieveRun)(const PerK&, std::int64_t, RunSurvivor*)>
int sieve_runs_one_by_one(const PerK& v, const std::int64_t* start53, int runs, RunSurvivor* out) {
  int total = 0;
  for (int i = 0; i < runs; ++i) {
    const int count = SieveRun(v, start53[i], out + total);
    for (int k = total; k < total + count; ++k) out[k].run = i;
    total += count;
  }
  return total;
}
using SieveKernel = KernelRow<RunSieve>;

// Every kernel compiled in, slowest first: the literal kernel (the per-start-value filter of
// the design), then on x86-64 the SSE2, AVX2 and AVX-512 byte-mask slice kernels and the
// AVX-512 byte-mask kernel with a sparse later stage, on aarch64 the NEON byte-mask kernel.
std::span<const SieveKernel> sieve_kernels();
// The kernel search_k runs: the fastest available one, chosen once from the CPU's features,
// unless set_search_kernel chose another.
const SieveKernel& search_kernel();
// For tests and benchmarks: makes the following search_k calls run this row of
// sieve_kernels(). Returns false and changes nothing when it is not available.
bool set_search_kernel(const SieveKernel& kernel);
// The row of that name, or null.
const SieveKernel* find_sieve_kernel(const char* name);

}  // namespace varn
