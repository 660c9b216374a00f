// prepare_k: the per-K values through the split K = K_HIGH*K_SPLIT + K_LOW, so that every
// product is X*K_LOW (below CRT_MOD*K_SPLIT < 2^62) or Y*K_HIGH with Y = X*K_SPLIT mod CRT_MOD.
#include "search/per_k.hpp"

namespace varn {
namespace {

// The residues that define a basis constant, checked at build time with 128-bit products.
constexpr std::array<std::int64_t, 11> CRT_PRIMES = {2, 3, 5, 29, 31, 37, 41, 43, 47, 53, 59};

constexpr bool has_residues(std::int64_t value, std::array<std::int64_t, 11> residues) {
  if (value < 0 || value >= CRT_MOD) return false;
  for (std::size_t i = 0; i < CRT_PRIMES.size(); ++i)
    if (value % CRT_PRIMES[i] != residues[i] % CRT_PRIMES[i]) return false;
  return true;
}

constexpr std::int64_t P = PRIM23;
static_assert(has_residues(START_MULT, {0, 0, 0, 3 * P, P, P, P, P, P, P, P}));
static_assert(has_residues(START_ADD, {1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
static_assert(has_residues(BASIS31, {0, 0, 0, 0, P, 0, 0, 0, 0, 0, 0}));
static_assert(has_residues(BASIS37, {0, 0, 0, 0, 0, P, 0, 0, 0, 0, 0}));
static_assert(has_residues(BASIS41, {0, 0, 0, 0, 0, 0, P, 0, 0, 0, 0}));
static_assert(has_residues(BASIS43, {0, 0, 0, 0, 0, 0, 0, P, 0, 0, 0}));
static_assert(has_residues(BASIS47, {0, 0, 0, 0, 0, 0, 0, 0, P, 0, 0}));
static_assert(has_residues(BASIS53, {0, 0, 0, 0, 0, 0, 0, 0, 0, P, 0}));
static_assert(has_residues(BASIS59, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, P}));
static_assert(has_residues(UNIT3, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
static_assert(has_residues(UNIT5, {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
static_assert(K_SPLIT == 3 * 5 * 29 * 41);

// Y = X*K_SPLIT mod CRT_MOD, derived here rather than copied, so it cannot drift from X.
constexpr std::int64_t split_weight(std::int64_t x) {
  return static_cast<std::int64_t>(static_cast<__int128>(x) * K_SPLIT % CRT_MOD);
}
static_assert(split_weight(START_MULT) == 3978861336450);
static_assert(split_weight(BASIS37) == BASIS37);  // K_SPLIT = 1 mod 37
static_assert(split_weight(BASIS41) == 0);        // 41 divides K_SPLIT
static_assert(split_weight(BASIS31) == 166812666198600 && split_weight(BASIS43) == 30065073559050);
static_assert(split_weight(BASIS47) == 214549482376710 && split_weight(BASIS53) == 24392418170550);
static_assert(split_weight(BASIS59) == 162147566211690);

// X*K_LOW + Y*K_HIGH + addend stays below 2^63 for K <= K_LIMIT; the largest such sum over
// the eight values is that of INC37, which reaches 2^63 first, at K_LIMIT + 1.
constexpr __int128 split_sum(std::int64_t x, std::int32_t k, std::int64_t addend) {
  return static_cast<__int128>(x) * (k % K_SPLIT) +
         static_cast<__int128>(split_weight(x)) * (k / K_SPLIT) + addend;
}
constexpr __int128 LIMIT63 = static_cast<__int128>(1) << 63;
static_assert(split_sum(BASIS37, K_LIMIT, 0) < LIMIT63);
static_assert(split_sum(BASIS37, K_LIMIT + 1, 0) >= LIMIT63);
static_assert(static_cast<__int128>(CRT_MOD) * K_SPLIT < (static_cast<__int128>(1) << 62));

inline std::int64_t split_product(std::int64_t x, std::int64_t y, std::int32_t k_low,
                                  std::int32_t k_high, std::int64_t addend) {
  return (x * k_low + y * k_high + addend) % CRT_MOD;
}

}  // namespace

PerK prepare_k(std::int32_t K) {
  const std::int32_t k_high = K / K_SPLIT;
  const std::int32_t k_low = K % K_SPLIT;
  auto inc = [&](std::int64_t basis) {
    return split_product(basis, split_weight(basis), k_low, k_high, 0);
  };
  PerK v{};
  v.STEP = static_cast<std::int64_t>(K) * PRIM23;
  v.START_BASE = split_product(START_MULT, split_weight(START_MULT), k_low, k_high, START_ADD);
  v.INC31 = inc(BASIS31);
  v.INC37 = inc(BASIS37);
  v.INC41 = inc(BASIS41);
  v.INC43 = inc(BASIS43);
  v.INC47 = inc(BASIS47);
  v.INC53 = inc(BASIS53);
  v.INC59 = inc(BASIS59);
  for (std::size_t i = 0; i < SCALAR_PRIMES.size(); ++i)
    v.INC59_RES[i] = static_cast<std::int32_t>(v.INC59 % SCALAR_PRIMES[i]);
  return v;
}

}  // namespace varn
