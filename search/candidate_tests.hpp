// The per-candidate tests: no factor 7..23 and admissible modulo 337..541, each residue of
// the 64-bit n taken from three limbs (29, 17 and the top bits) with 32-bit arithmetic only.
// A weight is 2^29 or 2^46 reduced modulo the divisor, so a weighted sum is = n (mod divisor).
#pragma once

#include <cstdint>
#include <utility>

#include "search/residue_ok.hpp"
#include "search/sieve_primes.hpp"
#include "search/tuning.hpp"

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

// The weighted sum x (below 2^31) reduced by two multiplications instead of a division by a
// constant's four operations: with c = floor((2^64 - 1) / M) + 1, the low 64 bits of c*x are
// the fraction x/M in 64 bits, and its product with M, divided by 2^64, is x mod M (exact for
// every x and M below 2^32).
template <std::uint32_t M>
inline std::uint32_t limb_residue(const Limbs& l) {
  const std::uint32_t x = l.low + limb_weight29(M) * l.mid + limb_weight46(M) * l.high;
  constexpr std::uint64_t c = ~std::uint64_t{0} / M + 1;
  const std::uint64_t fraction = c * x;
  return static_cast<std::uint32_t>((static_cast<unsigned __int128>(fraction) * M) >> 64);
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

// The candidate tests over many candidates at once: the candidates still standing are kept
// in order at the front of the arrays after each group of moduli, with no branch that
// depends on a verdict (a verdict is added to the count of those kept), so that the
// unpredictable failures of the tests one candidate at a time cost no mispredicted branches.
// where[] is the caller's word for each candidate, moved along with it.
template <int Capacity>
struct CandidateBatch {
  std::int64_t n[Capacity];
  std::uint32_t where[Capacity];
  int count;
};

namespace detail {
// 1 when r has no factor among the given primes, for r below their product.
template <std::uint32_t M, std::uint32_t... P>
struct NoFactorTable {
  std::uint8_t ok[M];
};
template <std::uint32_t M, std::uint32_t... P>
inline constexpr NoFactorTable<M, P...> NO_FACTOR = [] {
  NoFactorTable<M, P...> t{};
  for (std::uint32_t r = 0; r < M; ++r) t.ok[r] = ((r % P != 0) && ...);
  return t;
}();

// Keeps the candidates i < count for which keep(limbs) is 1; returns how many.
template <int Capacity, class Keep>
inline int keep_candidates(CandidateBatch<Capacity>& b, int count, const Keep& keep) {
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const std::int64_t n = b.n[i];
    const std::uint32_t where = b.where[i];
    b.n[kept] = n;
    b.where[kept] = where;
    kept += keep(split_limbs(n));
  }
  return kept;
}

template <std::size_t... I>
inline unsigned byte_verdicts(const Limbs& l, std::index_sequence<I...>) {
  return (residue_ok(BYTE_TESTED_FIRST + I)[limb_residue<SIEVE_PRIMES[BYTE_TESTED_FIRST + I]>(l)] & ...);
}
template <std::size_t First, std::size_t... I>
constexpr std::index_sequence<(First + I)...> offset_sequence(std::index_sequence<I...>) {
  return {};
}
}  // namespace detail

// Keeps the candidates of b that pass passes_candidate_tests, in order.
template <int Capacity>
inline void keep_passing_candidates(CandidateBatch<Capacity>& b) {
  using detail::NO_FACTOR;
  int count = detail::keep_candidates(b, b.count, [](const Limbs& l) {
    return NO_FACTOR<MOD_7_17_23, 7, 17, 23>.ok[limb_residue<MOD_7_17_23>(l)] &
           NO_FACTOR<MOD_11_13_19, 11, 13, 19>.ok[limb_residue<MOD_11_13_19>(l)];
  });
  [&]<std::size_t... G>(std::index_sequence<G...>) {
    ((count = detail::keep_candidates(b, count, [](const Limbs& l) {
        constexpr std::size_t first = G * CANDIDATE_GROUP;
        constexpr std::size_t size =
            first + CANDIDATE_GROUP <= BYTE_TESTED_COUNT ? CANDIDATE_GROUP : BYTE_TESTED_COUNT - first;
        return detail::byte_verdicts(l, detail::offset_sequence<first>(std::make_index_sequence<size>{}));
      })),
     ...);
  }(std::make_index_sequence<(BYTE_TESTED_COUNT + CANDIDATE_GROUP - 1) / CANDIDATE_GROUP>{});
  b.count = count;
}

}  // namespace varn
