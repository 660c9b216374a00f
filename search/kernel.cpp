// The choice among the sieve kernels: the CPU's features are read once, at the first
// question, and decide the default; tests and benchmarks may force another kernel.
#include "search/kernel.hpp"

#include <cpuid.h>

#include "search/loop_nest.hpp"

namespace varn {
namespace {

// AVX2 needs the instructions (CPUID leaf 7) and an OS that saves the 256-bit registers
// (OSXSAVE, and the SSE and AVX bits of XCR0).
bool cpu_runs_avx2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid(1, eax, ebx, ecx, edx);
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0x6) != 0x6) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & bit_AVX2) != 0;
}

bool avx2_available() {
  static const bool available = cpu_runs_avx2();
  return available;
}

SieveKernel& chosen_kernel() {
  static SieveKernel chosen = avx2_available() ? SieveKernel::slice_avx2 : SieveKernel::slice_sse2;
  return chosen;
}

}  // namespace

const char* sieve_kernel_name(SieveKernel kernel) {
  switch (kernel) {
    case SieveKernel::literal_sse2: return Sse2LiteralKernel::name;
    case SieveKernel::slice_sse2: return SliceSse2Kernel::name;
    case SieveKernel::slice_avx2: return SliceAvx2Kernel::name;
  }
  return "unknown kernel";
}

bool sieve_kernel_available(SieveKernel kernel) {
  return kernel != SieveKernel::slice_avx2 || avx2_available();
}

SieveKernel search_kernel() { return chosen_kernel(); }

bool set_search_kernel(SieveKernel kernel) {
  if (!sieve_kernel_available(kernel)) return false;
  chosen_kernel() = kernel;
  return true;
}

}  // namespace varn
