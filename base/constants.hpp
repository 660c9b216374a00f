// The constants that every layer shares: the step factor 23#, the modulus of the residue
// classes, the limits of the per-K search, the admissibility of K and the file names.
// scripts/varn-batch reads the same values; tests/batch compares its copies with these.
#pragma once

#include <array>
#include <cstdint>

namespace varn {

// 23# = 2*3*5*7*11*13*17*19*23: STEP = K * PRIM23.
inline constexpr std::int64_t PRIM23 = 223092870;
// 2*3*5*29*31*37*41*43*47*53*59: start values are residues modulo this, below 2^48.
inline constexpr std::int64_t CRT_MOD = 258559632607830;
static_assert(CRT_MOD == 2LL * 3 * 5 * 29 * 31 * 37 * 41 * 43 * 47 * 53 * 59);
static_assert(PRIM23 == 2LL * 3 * 5 * 7 * 11 * 13 * 17 * 19 * 23);
static_assert(CRT_MOD < (1LL << 48));

// The largest K for which the split sums of the per-K set-up fit a signed 64-bit value.
inline constexpr std::int32_t K_LIMIT = 587342218;
// The largest SHIFT for which (SHIFT + 64) * CRT_MOD stays below 2^63.
inline constexpr std::int32_t SHIFT_LIMIT = 35608;
static_assert((__int128)(SHIFT_LIMIT + 64) * CRT_MOD < ((__int128)1 << 63));
static_assert((__int128)(SHIFT_LIMIT + 65) * CRT_MOD >= ((__int128)1 << 63));

inline constexpr int ITER_COUNT = 7;    // passes of one K
inline constexpr int SIEVE_TERMS = 24;  // leading terms kept free of primes up to 541
inline constexpr int WINDOW_SIZE = 64;  // candidates per start value
inline constexpr int MIN_LENGTH = 10;   // shortest run extended and reported

// Progression terms are formed in 64-bit wrap-around arithmetic; a term that wraps is caught
// by the range guard of the test that receives it.
constexpr std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
constexpr std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

// The primes of CRT_MOD above 5. The classes of a K that one of them divides would not
// advance through their residues, so such a K is skipped.
inline constexpr std::array<std::int32_t, 8> ADMISSIBILITY_PRIMES = {29, 31, 37, 41,
                                                                     43, 47, 53, 59};
static_assert(2LL * 3 * 5 * 29 * 31 * 37 * 41 * 43 * 47 * 53 * 59 == CRT_MOD);

// The least non-negative residue of x modulo p > 0, for x of either sign.
constexpr std::int64_t least_residue(std::int64_t x, std::int64_t p) {
  const std::int64_t r = x % p;
  return r < 0 ? r + p : r;
}

// The inverse of a modulo the prime p (1 <= v < p with a*v = 1 mod p), 0 when a is a multiple
// of p; for the per-K tables, where p is a sieve prime.
constexpr std::int64_t inverse_mod(std::int64_t a, std::int64_t p) {
  const std::int64_t r = least_residue(a, p);
  for (std::int64_t v = 1; v < p; ++v)
    if (r * v % p == 1) return v;
  return 0;
}

// A K is admissible when none of ADMISSIBILITY_PRIMES divides it; K = 0 never is.
constexpr bool is_admissible_k(std::int32_t k) {
  for (const std::int32_t p : ADMISSIBILITY_PRIMES)
    if (k % p == 0) return false;
  return true;
}

// The three files of a run, all in the working directory.
inline constexpr const char* PARAMETER_FILE = "VARN-ini.txt";
inline constexpr const char* STATE_FILE = "VARN-state.txt";
// The temporary of the atomic state replacement.
inline constexpr const char* STATE_TEMPORARY = "VARN-state.txt.tmp";
inline constexpr const char* RESULTS_FILE = "SOL-VARN.txt";

}  // namespace varn
