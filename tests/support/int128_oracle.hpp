// The plain reference for the probable-prime tests: modular products with unsigned __int128
// and %, a textbook Miller-Rabin, and a primality test that is exact below 2^64.
// Independent of the x87 code on purpose: the tests and benchmarks compare against it.
#pragma once

#include <cstdint>

namespace varn::test::oracle {

inline std::uint64_t mulmod(std::uint64_t a, std::uint64_t b, std::uint64_t n) {
  return (std::uint64_t)((unsigned __int128)a * b % n);
}

inline std::uint64_t powmod(std::uint64_t base, std::uint64_t e, std::uint64_t n) {
  std::uint64_t result = 1 % n;
  base %= n;
  for (; e != 0; e >>= 1) {
    if (e & 1) result = mulmod(result, base, n);
    base = mulmod(base, base, n);
  }
  return result;
}

// Miller-Rabin to one base for odd n >= 3 with 1 < base < n.
inline bool strong_prp(std::uint64_t base, std::uint64_t n) {
  std::uint64_t t = n - 1;
  int s = 0;
  while (t % 2 == 0) {
    t /= 2;
    ++s;
  }
  std::uint64_t x = powmod(base, t, n);
  if (x == 1 || x == n - 1) return true;
  for (int i = 1; i < s; ++i) {
    x = mulmod(x, x, n);
    if (x == n - 1) return true;
  }
  return false;
}

// Exact for every n below 2^64: the first twelve primes as bases suffice up to 3.3e24.
inline bool is_prime(std::uint64_t n) {
  constexpr std::uint64_t BASES[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
  if (n < 2) return false;
  for (const std::uint64_t p : BASES) {
    if (n % p == 0) return n == p;
  }
  for (const std::uint64_t p : BASES) {
    if (!strong_prp(p, n)) return false;
  }
  return true;
}

}  // namespace varn::test::oracle
