// Small helpers shared by the search tests: seeded random numbers whose seed is printed, the
// K values every table is checked for, and a scope that puts MXCSR back.
#pragma once

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/constants.hpp"

namespace varn::test {

// A generator seeded from std::random_device, or from VARN_TEST_SEED when that is set; the
// seed is printed with the test so that a failure can be replayed.
inline std::mt19937_64 seeded_rng(const char* what) {
  std::uint64_t seed = std::random_device{}();
  if (const char* fixed = std::getenv("VARN_TEST_SEED")) seed = std::strtoull(fixed, nullptr, 10);
  std::printf("[ seed     ] %s: %llu\n", what, static_cast<unsigned long long>(seed));
  return std::mt19937_64(seed);
}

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

struct MxcsrGuard {
  std::uint32_t saved = _mm_getcsr();
  ~MxcsrGuard() { _mm_setcsr(saved); }
};

}  // namespace varn::test
