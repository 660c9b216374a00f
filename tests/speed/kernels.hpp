// What the speed tests share: the slice kernels with their availability on this CPU, and
// the K values at the edges of the admissible range and a random one with its seed printed.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>

#include "search/constants.hpp"
#include "search/kernel.hpp"

namespace varn {

struct SliceRunner {
  const char* name;
  bool available;
  int (*run)(std::int64_t start53, RunSurvivor* out);
};

inline std::array<SliceRunner, 2> slice_runners() {
  return {{{"sse2 slice", sieve_kernel_available(SieveKernel::slice_sse2), run_slice_sse2},
           {"avx2 slice", sieve_kernel_available(SieveKernel::slice_avx2), run_slice_avx2}}};
}

inline std::int32_t largest_admissible_k() {
  std::int32_t K = K_LIMIT;
  while (!is_admissible_k(K)) --K;
  return K;
}

inline std::int32_t random_admissible_k() {
  static const std::int32_t K = [] {
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::int32_t k = 0;
    do k = static_cast<std::int32_t>(random() % K_LIMIT) + 1;
    while (!is_admissible_k(k));
    std::printf("random K %d (seed %u)\n", k, seed);
    return k;
  }();
  return K;
}

}  // namespace varn
