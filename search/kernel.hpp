// The sieve kernels of the innermost run (the 35 start values of the classes of 59): the
// literal per-start-value filter and the slice kernels, which sieve a whole run by all 50
// window-mask primes and hand on the same start values with the same masks, in run order.
#pragma once

#include <cstdint>
#include <type_traits>

#include "search/per_k.hpp"

namespace varn {

inline constexpr int RUN_LENGTH = 59 - SIEVE_TERMS;  // classes of 59 walked by the innermost level

// A start value of a run whose window mask, ANDed over the 50 primes 61..331, is not zero.
struct RunSurvivor {
  std::int64_t start59;
  std::uint64_t mask;
  std::int32_t c59;  // its place in the run, 0..34
};

// Per-K set-up of the slice kernels, after build_window_masks: reads the window masks.
void prepare_run_sieve(std::int64_t INC47, std::int64_t INC53, std::int64_t INC59);

// Each sieves the run start53 + c59*INC59 (mod CRT_MOD), c59 = 0..34, 0 <= start53 <
// CRT_MOD, writes its survivors to out in ascending c59 and returns their number. Runs
// may come in any order; those that follow the previous one as in the loop nest are
// cheapest.
int run_slice_sse2(std::int64_t start53, RunSurvivor* out);
int run_slice_avx2(std::int64_t start53, RunSurvivor* out);  // only where the CPU has AVX2

// The slice kernels as the loop nest takes them (search/loop_nest.hpp, RunKernel).
struct SliceSse2Kernel {
  static constexpr const char* name = "sse2 slice kernel";
  static void prepare(const PerK& v) { prepare_run_sieve(v.INC47, v.INC53, v.INC59); }
  static int sieve_run(std::int64_t start53, RunSurvivor* out) { return run_slice_sse2(start53, out); }
};
struct SliceAvx2Kernel {
  static constexpr const char* name = "avx2 slice kernel";
  static void prepare(const PerK& v) { prepare_run_sieve(v.INC47, v.INC53, v.INC59); }
  static int sieve_run(std::int64_t start53, RunSurvivor* out) { return run_slice_avx2(start53, out); }
};

// Whether this CPU runs a kernel of the loop nest (only the AVX2 one may be missing).
template <class Kernel>
bool kernel_runs_here();

// The kernels search_k can run, slowest first.
enum class SieveKernel { literal_sse2, slice_sse2, slice_avx2 };
inline constexpr SieveKernel SIEVE_KERNELS[] = {SieveKernel::literal_sse2, SieveKernel::slice_sse2,
                                                SieveKernel::slice_avx2};

const char* sieve_kernel_name(SieveKernel kernel);
// False for a kernel that this CPU (or its OS) cannot run.
bool sieve_kernel_available(SieveKernel kernel);
// The kernel search_k runs: the fastest available one, chosen once from the CPU's
// features, unless set_search_kernel chose another.
SieveKernel search_kernel();
// For tests and benchmarks: makes the following search_k calls run this kernel. Returns
// false and changes nothing when the kernel is not available.
bool set_search_kernel(SieveKernel kernel);

template <class Kernel>
bool kernel_runs_here() {
  return !std::is_same_v<Kernel, SliceAvx2Kernel> || sieve_kernel_available(SieveKernel::slice_avx2);
}

}  // namespace varn
