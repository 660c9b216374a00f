// Small helpers of the verification tests: the seed of the randomized tests (VARN_TEST_SEED
// when set, else a fixed default, always printed so that a failure can be replayed) and
// reading back a whole file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace varn::test {

inline std::uint64_t test_seed(const char* test_name) {
  const char* text = std::getenv("VARN_TEST_SEED");
  const std::uint64_t seed = text != nullptr ? std::strtoull(text, nullptr, 0) : 20261222;
  std::printf("%s: seed %llu (replay with VARN_TEST_SEED=%llu)\n", test_name,
              (unsigned long long)seed, (unsigned long long)seed);
  return seed;
}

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
