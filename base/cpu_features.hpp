// The instruction sets this CPU and its OS run, read once from CPUID and XGETBV: the kernel
// registries ask these flags whether a kernel may run here.
#pragma once

namespace varn {

struct CpuFeatures {
  bool sse3 = false;
  // The 256-bit and 512-bit sets count only when the OS saves their registers (OSXSAVE and
  // the matching bits of XCR0).
  bool avx2 = false;
  bool avx512f = false;
  bool avx512bw = false;
  bool avx512vl = false;
  bool avx512vbmi = false;
  bool avx512vbmi2 = false;
};

// Read at the first call (also from a static initializer), then fixed.
const CpuFeatures& cpu_features();

}  // namespace varn
