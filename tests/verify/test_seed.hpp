// The seed of the randomized tests: VARN_TEST_SEED when set, else a fixed default, and
// always printed, so that a failing run can be replayed exactly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace varn::testing_support {

inline std::uint64_t test_seed(const char* test_name) {
  const char* text = std::getenv("VARN_TEST_SEED");
  const std::uint64_t seed = text != nullptr ? std::strtoull(text, nullptr, 0) : 20261222;
  std::printf("%s: seed %llu (replay with VARN_TEST_SEED=%llu)\n", test_name,
              (unsigned long long)seed, (unsigned long long)seed);
  return seed;
}

}  // namespace varn::testing_support
