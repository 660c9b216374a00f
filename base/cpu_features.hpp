// The instruction sets this CPU and its OS run, read once (CPUID and XGETBV on x86,
// getauxval(AT_HWCAP) on aarch64 Linux): the kernel registries ask these flags whether a
// kernel may run here.
#pragma once

namespace varn {

// Whether the target has an x87 unit (every x86 does, nothing else): the probable-prime
// tests that estimate quotients in its extended format, and the precision switch, exist only
// there.
#if defined(__x86_64__) || defined(__i386__)
#define VARN_HAS_X87 1
#else
#define VARN_HAS_X87 0
#endif
inline constexpr bool HAS_X87 = VARN_HAS_X87 != 0;

struct CpuFeatures {
  // x86.
  bool sse3 = false;
  // The 256-bit and 512-bit sets count only when the OS saves their registers (OSXSAVE and
  // the matching bits of XCR0).
  bool avx2 = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512vl = false;
  bool avx512vbmi = false;
  bool avx512vbmi2 = false;
  // aarch64: Advanced SIMD (NEON), which every Linux on aarch64 has.
  bool asimd = false;
};

// Read at the first call (also from a static initializer), then fixed.
const CpuFeatures& cpu_features();

}  // namespace varn
