// The CPU's instruction sets, read once: CPUID leaves 1 and 7 and the XCR0 register on x86,
// the kernel's hardware capabilities on aarch64.
#include "base/cpu_features.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#elif defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace varn {
namespace {

#if defined(__x86_64__) || defined(__i386__)
CpuFeatures read_cpu_features() {
  CpuFeatures f;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  const unsigned max_leaf = __get_cpuid_max(0, nullptr);
  if (max_leaf < 1) return f;
  __cpuid(1, eax, ebx, ecx, edx);
  f.sse3 = (ecx & bit_SSE3) != 0;
  if (max_leaf < 7 || (ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return f;
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  const bool ymm_saved = (xcr0_low & 0x6) == 0x6;        // SSE and AVX state
  const bool zmm_saved = (xcr0_low & 0xe6) == 0xe6;      // and the opmask and upper ZMM state
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  f.avx2 = ymm_saved && (ebx & bit_AVX2) != 0;
  f.avx512f = zmm_saved && (ebx & bit_AVX512F) != 0;
  f.avx512bw = f.avx512f && (ebx & bit_AVX512BW) != 0;
  f.avx512vl = f.avx512f && (ebx & bit_AVX512VL) != 0;
  f.avx512vbmi = f.avx512f && (ecx & bit_AVX512VBMI) != 0;
  f.avx512vbmi2 = f.avx512f && (ecx & bit_AVX512VBMI2) != 0;
  return f;
}
#elif defined(__aarch64__)
CpuFeatures read_cpu_features() {
  CpuFeatures f;
  f.asimd = (getauxval(AT_HWCAP) & HWCAP_ASIMD) != 0;
  return f;
}
#else
CpuFeatures read_cpu_features() { return {}; }
#endif

}  // namespace

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = read_cpu_features();
  return features;
}

}  // namespace varn
