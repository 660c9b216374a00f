// Small helpers shared by the search tests: the K values every table is checked for (with
// random ones drawn through the seed policy of seeds.hpp), and a scope that puts MXCSR back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/constants.hpp"
#include "base/float_control.hpp"
#include "tests/support/seeds.hpp"

namespace varn::test {

inline std::int32_t largest_admissible_k() {
  std::int32_t k = K_LIMIT;
  while (!is_admissible_k(k)) --k;
  return k;
}

inline std::int32_t random_admissible_k(std::mt19937_64& rng) {
  std::uniform_int_distribution<std::int32_t> pick(1, K_LIMIT);
  for (;;) {
    const std::int32_t k = pick(rng);
    if (is_admissible_k(k)) return k;
  }
}

// K = 1, 2, 61, 61*67, K_SPLIT + 1, the largest admissible K and a few random ones.
inline std::vector<std::int32_t> table_test_ks(std::mt19937_64& rng) {
  std::vector<std::int32_t> ks = {1, 2, 61, 61 * 67, 17835 + 1, largest_admissible_k()};
  for (int i = 0; i < 3; ++i) ks.push_back(random_admissible_k(rng));
  return ks;
}

// The byte tables' entry width E of K, 9..13: (64 + D + 7) / 8 with D = 34*INC59/CRT_MOD + 1,
// INC59 = K*PRIM23*(CRT_MOD/59)*(its inverse modulo 59) mod CRT_MOD, from 128-bit products.
inline int entry_width(std::int32_t k) {
  constexpr std::int64_t part59 = CRT_MOD / 59;
  std::int64_t inverse = 1;
  while (part59 % 59 * inverse % 59 != 1) ++inverse;
  const auto inc59 = static_cast<unsigned __int128>(static_cast<std::int64_t>(k) % 59 * (PRIM23 % 59) %
                                                    59 * inverse % 59) * part59;
  const int d = static_cast<int>(inc59 * 34 / static_cast<unsigned __int128>(CRT_MOD)) + 1;
  return (64 + d + 7) / 8;
}

// (K, SHIFT) of the candidate-stream tests: K = 1 and 2, prime factors 61 and 61*67, the first
// K whose split uses both parts, the largest admissible K, a small and a near-largest K of
// every entry width (E = 9: 17836, 587342217; 10: 1; 11: 4, 587342208; 12: 2, 61; 13: 5,
// 587342209), SHIFT 0, small, mid and near the largest, and two random cases.
struct StreamCase {
  std::int32_t K, SHIFT;
};
inline std::vector<StreamCase> stream_cases(std::mt19937_64& rng) {
  std::uniform_int_distribution<std::int32_t> shift(0, SHIFT_LIMIT);
  std::vector<StreamCase> cases = {
      {1, 0},          {1, 1},      {2, 63},         {61, 64},        {61 * 67, 1000},
      {17835 + 1, SHIFT_LIMIT},     {largest_admissible_k(), 0},      {largest_admissible_k(), SHIFT_LIMIT},
      {4, 17000},      {5, 355},    {587342208, SHIFT_LIMIT - 1},     {587342209, 17000}};
  cases.push_back({random_admissible_k(rng), shift(rng)});
  cases.push_back({random_admissible_k(rng), SHIFT_LIMIT - 1});
  return cases;
}

struct MxcsrGuard {
  VectorControl saved = read_vector_control();
  ~MxcsrGuard() { load_vector_control(saved); }
};

// An unusual but valid vector control word made from `word`: flush-to-zero on and, on x86,
// the divide-by-zero exception unmasked (MXCSR bit 9 clear); on aarch64 default-NaN mode on
// (FPCR bit 25).
inline VectorControl unusual_vector_control(VectorControl word) {
#if defined(__aarch64__)
  return word | VECTOR_FLUSH_BITS | 0x02000000u;
#else
  return (word | 0x8000u) & ~0x0200u;
#endif
}
// The bits the unit itself may set while it computes: MXCSR's exception flags (bits 0 to 5);
// FPCR holds none (they are in FPSR).
#if defined(__aarch64__)
inline constexpr VectorControl VECTOR_STATUS_BITS = 0;
#else
inline constexpr VectorControl VECTOR_STATUS_BITS = 0x3f;
#endif

}  // namespace varn::test
