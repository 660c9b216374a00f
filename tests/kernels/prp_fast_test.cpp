// The Montgomery base-2 test against the x87 test and the unsigned __int128 oracle: random odd
// n, n just below 2^62, all small odd n, strong pseudoprimes to base 2, the values outside the
// test's domain and the range guard.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/search_cases.hpp"
#include "tests/support/int128_oracle.hpp"
#include "verify/prime_q_x86.hpp"
#include "verify/prp_fast.hpp"

namespace varn {
namespace {

constexpr std::int64_t TOP = std::int64_t{1} << 62;

void expect_agreement(std::int64_t n) {
  const int fast = strong_prp2_montgomery(n);
  ASSERT_EQ(fast, test::oracle::strong_prp(2, static_cast<std::uint64_t>(n)) ? 1 : 0) << "n = " << n;
  for (const PrpKernel& kernel : prp_kernels())
    if (kernel.available()) {
      ASSERT_EQ(fast, kernel.entry.strong_prp(2, n)) << kernel.name << " n = " << n;
    }
  ASSERT_EQ(prp_base2_fast(n), fast) << "n = " << n;
}

TEST(PrpFast, RandomOddNumbersAgree) {
  auto rng = test::seeded_rng("PrpFast random n");
  for (int i = 0; i < 200000; ++i) {
    // Uniform in bit length, so that small moduli are as common as large ones.
    const int bits = 2 + static_cast<int>(rng() % 61);
    const auto n = static_cast<std::int64_t>((rng() >> (64 - bits)) | 1 | (std::uint64_t{1} << (bits - 1)));
    if (n >= 3) expect_agreement(n);
  }
  // Just below 2^62, where the products come closest to their bounds.
  for (int i = 0; i < 50000; ++i) expect_agreement((TOP - 1 - static_cast<std::int64_t>(rng() % (1ULL << 40))) | 1);
}

// Products of two primes near 2^31 are the composites whose verdicts the squarings decide.
TEST(PrpFast, SemiprimesAndPrimesNearTheTopAgree) {
  auto rng = test::seeded_rng("PrpFast semiprimes");
  std::vector<std::uint64_t> primes;
  for (std::uint64_t p = (1ULL << 31) - 1; primes.size() < 200; p -= 2)
    if (test::oracle::is_prime(p)) primes.push_back(p);
  for (int i = 0; i < 20000; ++i)
    expect_agreement(static_cast<std::int64_t>(primes[rng() % primes.size()] * primes[rng() % primes.size()]));
  int found = 0;
  for (std::int64_t n = TOP - 1; found < 100; n -= 2) {
    if (!test::oracle::is_prime(static_cast<std::uint64_t>(n))) continue;
    ++found;
    ASSERT_EQ(strong_prp2_montgomery(n), 1) << n;
  }
}

TEST(PrpFast, EverySmallOddNumberAgrees) {
  for (std::int64_t n = 3; n < (1 << 18); n += 2) expect_agreement(n);
}

// Composites that pass base 2 (the strong pseudoprimes below 10^5, 3215031751, and one that
// passes the bases 2..37): the verdict must be 1, as for a prime.
TEST(PrpFast, StrongPseudoprimesToBase2Pass) {
  for (const std::int64_t n : std::vector<std::int64_t>{
           2047, 3277, 4033, 4681, 8321, 15841, 29341, 42799, 49141, 52633, 65281, 74665,
           80581, 85489, 88357, 90751, 3215031751, 3825123056546413051}) {
    ASSERT_FALSE(test::oracle::is_prime(static_cast<std::uint64_t>(n))) << n;
    EXPECT_EQ(strong_prp2_montgomery(n), 1) << n;
    expect_agreement(n);
  }
}

// n = 1 and even n lie outside the test's domain: the verdict is the x87 test's, whatever
// it is, so that the scans behave the same with either test.
TEST(PrpFast, OutsideTheDomainTheX87VerdictStands) {
  for (const std::int64_t n : std::vector<std::int64_t>{1, 2, 4, 6, 1024, TOP - 2})
    EXPECT_EQ(strong_prp2_montgomery(n), strong_prp(2, n)) << n;
}

TEST(PrpFastDeathTest, RangeGuardEndsTheProcess) {
  for (const std::int64_t n : std::vector<std::int64_t>{TOP, -1, INT64_MIN})
    EXPECT_EXIT(prp_base2_fast(n), ::testing::ExitedWithCode(1), "PrimeQ_x86: modulus out of range.") << n;
  EXPECT_EQ(prp_base2_fast(TOP - 1), strong_prp(2, TOP - 1));
}

}  // namespace
}  // namespace varn
