// The constants that every subsystem shares: the step factor 23#, the modulus of the
// residue classes, the limits of the per-K search and the admissibility of K.
#pragma once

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

// A K is admissible when none of the primes of CRT_MOD above 5 divides it; K = 0 never is.
constexpr bool is_admissible_k(std::int32_t k) {
  return k % 29 != 0 && k % 31 != 0 && k % 37 != 0 && k % 41 != 0 && k % 43 != 0 &&
         k % 47 != 0 && k % 53 != 0 && k % 59 != 0;
}

}  // namespace varn
