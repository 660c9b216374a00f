// Per-K set-up of the fast sieve kernels and the CPU feature test that picks among them.
// The window masks are copied into one block, so a lookup is one load at a constant
// offset from one base.
#include "search/kernel.hpp"

#include <cpuid.h>

#include "search/constants.hpp"
#include "search/kernel_tables.hpp"

namespace varn {

RunSieveTables run_sieve_tables;
RunResidueMemory run_residue_memory;

namespace {

void fill_step(ResidueStep& out, std::int64_t increment) {
  for (int k = 0; k < RESIDUE_LANES; ++k) {
    if (k >= MASK_PRIME_COUNT) {
      out.step[0][k] = out.step[1][k] = 0;
      continue;
    }
    const std::int64_t p = MASK_PRIMES[k];
    out.step[0][k] = static_cast<std::uint16_t>(increment % p);
    out.step[1][k] = static_cast<std::uint16_t>((increment % p - CRT_MOD % p + p) % p);
  }
}

}  // namespace

void prepare_run_sieve(const std::array<const std::uint64_t*, MASK_PRIME_COUNT>& window_masks,
                       std::int64_t INC47, std::int64_t INC53, std::int64_t INC59) {
  RunSieveTables& tables = run_sieve_tables;
  for (int k = 0; k < MASK_PRIME_COUNT; ++k) {
    const int p = MASK_PRIMES[k];
    std::uint64_t* table = tables.masks + MASK_TABLE_OFFSET[k];
    for (int g = 0; g < p; ++g) table[g] = window_masks[k][g];
    table[p] = table[0];
  }
  for (int k = 0; k < RESIDUE_LANES; ++k)
    tables.prime[k] = static_cast<std::uint16_t>(k < MASK_PRIME_COUNT ? MASK_PRIMES[k] : 1);
  fill_step(tables.along_run, INC59);
  fill_step(tables.next_run, INC53);
  fill_step(tables.next_47, INC47);
  tables.INC47 = INC47;
  tables.INC53 = INC53;
  tables.INC59 = INC59;
  run_residue_memory.last_start53 = -1;
  run_residue_memory.first_start53 = -1;
}

bool cpu_has_avx2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid(1, eax, ebx, ecx, edx);
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return false;
  // The OS must save the SSE (bit 1) and AVX (bit 2) state of XCR0 on context switches.
  unsigned xcr0_low = 0, xcr0_high = 0;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0x6) != 0x6) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & bit_AVX2) != 0;
}

}  // namespace varn
