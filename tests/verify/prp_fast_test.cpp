// The Montgomery base-2 test against the x87 test and the unsigned __int128 oracle: random odd
// n, n just below 2^62, all small odd n, strong pseudoprimes to base 2, the values outside the
// test's domain and the range guard.
#include <gtest/gtest.h>

#include <algorithm>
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

// The verdicts given together, PRP_GROUP squarings interleaved: for each n the verdict
// alone, or -1 outside the Montgomery domain (n < 3, even, 2^62 and above, negative). The
// numbers come in a random order, so that a group mixes exponents of every length, and in
// calls of every size up to a few groups, so that groups end filled and unfilled.
TEST(PrpFast, VerdictsTogetherAreTheOnesAlone) {
  auto rng = test::seeded_rng("PrpFast verdicts together");
  std::vector<std::int64_t> numbers = {2047, 3277, 3215031751, 3825123056546413051, 3, 5, 7, 9,
                                       TOP - 1, TOP - 3, 1, 2, 4, 0, TOP - 2, TOP, TOP + 1, -1,
                                       INT64_MIN};
  for (int i = 0; i < 3000; ++i) {
    const int bits = 2 + static_cast<int>(rng() % 61);
    std::uint64_t n = (rng() >> (64 - bits)) | 1 | (std::uint64_t{1} << (bits - 1));
    if (i % 3 == 0)
      while (!test::oracle::is_prime(n)) n += 2;
    if (n < static_cast<std::uint64_t>(TOP)) numbers.push_back(static_cast<std::int64_t>(n));
  }
  std::shuffle(numbers.begin(), numbers.end(), rng);
  const auto expected = [](std::int64_t n) {
    const bool domain = n >= 3 && n < TOP && (n & 1) != 0;
    return domain ? strong_prp2_montgomery(n) : -1;
  };
  for (int per_call = 1; per_call <= 3 * PRP_GROUP + 1; ++per_call) {
    std::vector<int> verdict(per_call);
    for (std::size_t first = 0; first + per_call <= numbers.size(); first += per_call) {
      prp_base2_fast_verdicts(&numbers[first], per_call, verdict.data());
      for (int i = 0; i < per_call; ++i)
        ASSERT_EQ(verdict[i], expected(numbers[first + i]))
            << "n = " << numbers[first + i] << ", " << per_call << " per call";
    }
  }
}

TEST(PrpFastDeathTest, RangeGuardEndsTheProcess) {
  for (const std::int64_t n : std::vector<std::int64_t>{TOP, -1, INT64_MIN})
    EXPECT_EXIT(prp_base2_fast(n), ::testing::ExitedWithCode(1), "PrimeQ_x86: modulus out of range.") << n;
  EXPECT_EQ(prp_base2_fast(TOP - 1), strong_prp(2, TOP - 1));
}

}  // namespace
}  // namespace varn
