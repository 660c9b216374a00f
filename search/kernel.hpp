// The fast sieve kernels: one call sieves a whole innermost run (the 35 start values of
// the classes of 59) by the window masks of all 50 primes 61..331 and returns the start
// values whose mask stays non-zero, in run order, with that mask.
#pragma once

#include <array>
#include <cstdint>

namespace varn {

inline constexpr int RUN_LENGTH = 35;        // classes of 59 walked by the innermost level
inline constexpr int MASK_PRIME_COUNT = 50;  // the primes 61..331 that have window masks

inline constexpr std::array<int, MASK_PRIME_COUNT> MASK_PRIMES = {
    61,  67,  71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139,
    149, 151, 157, 163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233,
    239, 241, 251, 257, 263, 269, 271, 277, 281, 283, 293, 307, 311, 313, 317, 331};

// A start value of a run whose window mask, ANDed over all 50 primes, is not zero.
struct RunSurvivor {
  std::int64_t start59;
  std::uint64_t mask;
  std::int32_t c59;  // its place in the run, 0..34
};

// Per-K set-up shared by all fast kernels: copies the window masks (entry g of prime
// MASK_PRIMES[k] is window_masks[k][g], g = 0..p-1) and the residue steps of the
// increments of the three inner levels.
void prepare_run_sieve(const std::array<const std::uint64_t*, MASK_PRIME_COUNT>& window_masks,
                       std::int64_t INC47, std::int64_t INC53, std::int64_t INC59);

// Each sieves the run start53 + c59*INC59 (mod CRT_MOD), c59 = 0..34, 0 <= start53 <
// CRT_MOD, writes its survivors to out in ascending c59 and returns their number.
// Runs may come in any order; consecutive runs of the loop nest are cheapest.
int run_sieve_sse2(std::int64_t start53, RunSurvivor* out);
int run_sieve_avx2(std::int64_t start53, RunSurvivor* out);  // only where the CPU has AVX2

// True when the CPU executes AVX2 and the OS saves the 256-bit registers.
bool cpu_has_avx2();

}  // namespace varn
