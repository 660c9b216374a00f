// Per-K set-up of the fast sieve kernels and the CPU feature test that picks among them.
// The tables are copies of the window masks in one block, so a lookup is one load at a
// constant offset from one base.
#include "search/kernel.hpp"

#include <cpuid.h>

#include "search/constants.hpp"
#include "search/kernel_tables.hpp"

namespace varn {

RunSieveTables run_sieve_tables;

void prepare_run_sieve(const std::array<const std::uint64_t*, MASK_PRIME_COUNT>& window_masks,
                       std::int64_t INC59) {
  RunSieveTables& tables = run_sieve_tables;
  for (int k = 0; k < MASK_PRIME_COUNT; ++k) {
    const int p = MASK_PRIMES[k];
    std::uint64_t* table = tables.masks + MASK_TABLE_OFFSET[k];
    for (int g = 0; g < p; ++g) table[g] = window_masks[k][g];
    table[p] = table[0];
    tables.prime[k] = static_cast<std::uint16_t>(p);
    tables.step[k] = static_cast<std::uint16_t>(INC59 % p);
    // INC59 - CRT_MOD is negative; the added p * CRT_MOD... keeps it a least residue.
    tables.step_wrap[k] = static_cast<std::uint16_t>(((INC59 % p) - (CRT_MOD % p) + p) % p);
  }
  for (int k = MASK_PRIME_COUNT; k < RESIDUE_LANES; ++k) {
    tables.prime[k] = 1;
    tables.step[k] = 0;
    tables.step_wrap[k] = 0;
  }
  tables.INC59 = INC59;
}

bool cpu_has_avx2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid(1, eax, ebx, ecx, edx);
  const bool osxsave = (ecx & bit_OSXSAVE) != 0;
  const bool avx = (ecx & bit_AVX) != 0;
  if (!osxsave || !avx) return false;
  // The OS must save the SSE (bit 1) and AVX (bit 2) state on context switches.
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0x6) != 0x6) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & bit_AVX2) != 0;
}

}  // namespace varn
