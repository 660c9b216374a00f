// The per-candidate tests: no factor 7..23 and admissible modulo 337..541, each residue of
// the 64-bit n taken from three limbs (29, 17 and the top bits) with 32-bit arithmetic only.
// A weight is 2^29 or 2^46 reduced modulo the divisor, so a weighted sum is = n (mod divisor).
#pragma once

#include <cstdint>
#include <utility>

#include "search/residue_ok.hpp"
#include "search/sieve_primes.hpp"

namespace varn {

struct Limbs {
  std::uint32_t low;   // n mod 2^29
  std::uint32_t mid;   // (n div 2^29) mod 2^17
  std::uint32_t high;  // n div 2^46, below 2^17 for 0 <= n < 2^63
};

inline Limbs split_limbs(std::int64_t n) {
  const auto u = static_cast<std::uint64_t>(n);
  return {static_cast<std::uint32_t>(u & ((1u << 29) - 1)),
          static_cast<std::uint32_t>((u >> 29) & ((1u << 17) - 1)),
          static_cast<std::uint32_t>(u >> 46)};
}

constexpr std::uint32_t limb_weight29(std::uint32_t m) { return (std::uint64_t{1} << 29) % m; }
constexpr std::uint32_t limb_weight46(std::uint32_t m) { return (std::uint64_t{1} << 46) % m; }

// A weighted sum low + w29*mid + w46*high with both weights below m stays below 2^31.
constexpr bool limb_sum_fits_31_bits(std::uint32_t m) {
  return (std::uint64_t{1} << 29) - 1 + 2 * std::uint64_t{m - 1} * ((1u << 17) - 1) <
         (std::uint64_t{1} << 31);
}

inline constexpr std::uint32_t MOD_7_17_23 = 7 * 17 * 23;
inline constexpr std::uint32_t MOD_11_13_19 = 11 * 13 * 19;
static_assert(limb_weight29(MOD_7_17_23) == 151 && limb_weight46(MOD_7_17_23) == 625);
static_assert(limb_weight29(MOD_11_13_19) == 2580 && limb_weight46(MOD_11_13_19) == 2506);
static_assert(limb_weight29(337) == 256 && limb_weight46(337) == 16);
static_assert(limb_weight29(347) == 146 && limb_weight46(347) == 156);
static_assert(limb_weight29(541) == 365 && limb_weight46(541) == 109);
static_assert(limb_sum_fits_31_bits(MOD_11_13_19) && limb_sum_fits_31_bits(MOD_7_17_23));
static_assert(limb_sum_fits_31_bits(SIEVE_PRIMES[SIEVE_PRIME_COUNT - 1]));

template <std::uint32_t M>
inline std::uint32_t limb_residue(const Limbs& l) {
  return (l.low + limb_weight29(M) * l.mid + limb_weight46(M) * l.high) % M;
}

namespace detail {
template <std::size_t... I>
inline bool passes_byte_tables(const Limbs& l, std::index_sequence<I...>) {
  // Ascending primes, first failure ends the test; each divisor is a compile-time constant.
  return ((residue_ok(BYTE_TESTED_FIRST + I)[limb_residue<SIEVE_PRIMES[BYTE_TESTED_FIRST + I]>(l)] !=
           0) &&
          ...);
}
}  // namespace detail

// True when 0 <= n < 2^63 has no factor 7..23 and passes the byte tables of 337..541.
inline bool passes_candidate_tests(std::int64_t n) {
  const Limbs l = split_limbs(n);
  const std::uint32_t r1 = l.low + limb_weight29(MOD_7_17_23) * l.mid +
                           limb_weight46(MOD_7_17_23) * l.high;  // = n mod 7*17*23
  const std::uint32_t r2 = l.low + limb_weight29(MOD_11_13_19) * l.mid +
                           limb_weight46(MOD_11_13_19) * l.high;  // = n mod 11*13*19
  if (r1 % 7 == 0 || r2 % 11 == 0 || r2 % 13 == 0 || r1 % 17 == 0 || r2 % 19 == 0 ||
      r1 % 23 == 0)
    return false;
  return detail::passes_byte_tables(l, std::make_index_sequence<BYTE_TESTED_COUNT>{});
}

}  // namespace varn
