// Small helpers of the tests: the one seed policy of the randomized tests, and reading back a
// whole file. Every random test draws from seeded_rng (or test_seed): VARN_TEST_SEED when it
// is set, a fresh seed otherwise, printed with the test so that a failure can be replayed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace varn::test {

// VARN_TEST_SEED (decimal, or hexadecimal with 0x) when set, else a fresh seed; printed with
// `what` and the line that replays it.
inline std::uint64_t test_seed(const char* what) {
  std::uint64_t seed = 0;
  if (const char* fixed = std::getenv("VARN_TEST_SEED")) {
    seed = std::strtoull(fixed, nullptr, 0);
  } else {
    std::random_device device;
    seed = (std::uint64_t{device()} << 32) ^ device();
  }
  std::printf("[ seed     ] %s: %llu (replay with VARN_TEST_SEED=%llu)\n", what,
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  return seed;
}

// A generator seeded by test_seed(what).
inline std::mt19937_64 seeded_rng(const char* what) { return std::mt19937_64(test_seed(what)); }

// The contents of the file, or "" when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::string text;
  if (std::FILE* file = std::fopen(path.c_str(), "r")) {
    for (int c; (c = std::fgetc(file)) != EOF;) text.push_back((char)c);
    std::fclose(file);
  }
  return text;
}

}  // namespace varn::test
