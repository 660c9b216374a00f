// The probable-prime test against the unsigned __int128 oracle: fixed cases, the top of the
// range, exhaustive small n, random operands and verdicts, and the range guard. Every kernel
// available on this machine is checked, not only the one strong_prp picks, and the Montgomery
// kernel against the x87 ones on every length of n, on bases not reduced and outside the
// Montgomery form's domain.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/int128_oracle.hpp"
#include "tests/support/seeds.hpp"
#include "base/cpu_features.hpp"
#include "verify/prime_q_x86.hpp"
#include "verify/prp_fast.hpp"
#include "verify/report_progression.hpp"

namespace varn {
namespace {

constexpr std::int64_t TOP = std::int64_t{1} << 62;

std::vector<PrpKernel> available_kernels() {
  std::vector<PrpKernel> kernels;
  for (const PrpKernel& kernel : prp_kernels()) {
    if (kernel.available()) kernels.push_back(kernel);
  }
  return kernels;
}

TEST(PrimeQx86, TheSelectedKernelIsAnAvailableOne) {
  bool found = false;
  for (const PrpKernel& kernel : available_kernels()) {
    found = found || std::string(kernel.name) == prp_kernel_name();
  }
  EXPECT_TRUE(found) << prp_kernel_name();
  // The baseline runs on every CPU, so it must always be there.
  ASSERT_FALSE(prp_kernels().empty());
  EXPECT_TRUE(prp_kernels()[0].available());
  // With an x87 unit strong_prp runs on it; without, on the Montgomery kernel.
  EXPECT_EQ(std::string(prp_kernel_name()).rfind("x87", 0) == 0, HAS_X87) << prp_kernel_name();
}

struct KnownCase {
  std::int64_t base;
  std::int64_t n;
  int expected;
};

// Small and named cases whose verdicts follow from the definition of the test, including
// the unreduced base (n = 3 to base 3 or 5: h stays the base, s = 1 allows no squaring) and
// the value chosen for n = 1, which lies outside the domain.
const KnownCase KNOWN_CASES[] = {
    {2, 3, 1},          {2, 5, 1},          {3, 3, 0},          {5, 3, 0},
    {2, 2047, 1},       {3, 2047, 0},       {2, 561, 0},        {2, 3215031751, 1},
    {3, 3215031751, 1}, {5, 3215031751, 1}, {7, 3215031751, 1}, {11, 3215031751, 0},
    {2, 1, 0},          {23, 1, 0},         {2, TOP - 1, 0},
};

TEST(PrimeQx86, KnownCases) {
  for (const PrpKernel& kernel : available_kernels()) {
    for (const KnownCase& c : KNOWN_CASES) {
      EXPECT_EQ(kernel.entry.strong_prp(c.base, c.n), c.expected)
          << kernel.name << ": base " << c.base << ", n " << c.n;
      if (c.n > c.base) {
        EXPECT_EQ(test::oracle::strong_prp((std::uint64_t)c.base, (std::uint64_t)c.n), c.expected != 0)
            << "oracle disagrees with the case table: base " << c.base << ", n " << c.n;
      }
    }
  }
  for (const KnownCase& c : KNOWN_CASES) EXPECT_EQ(strong_prp(c.base, c.n), c.expected);
}

// Primes at the top of the range pass every base; 3825123056546413051 is composite but a
// strong probable prime to all nine bases of the confirmation.
TEST(PrimeQx86, LargestPrimeAndNineBasePseudoprime) {
  const std::int64_t largest_prime = TOP - 57;
  const std::int64_t pseudoprime = 3825123056546413051;
  ASSERT_TRUE(test::oracle::is_prime((std::uint64_t)largest_prime));
  for (std::int64_t n = largest_prime + 2; n < TOP; n += 2) {
    ASSERT_FALSE(test::oracle::is_prime((std::uint64_t)n)) << n;
  }
  ASSERT_FALSE(test::oracle::is_prime((std::uint64_t)pseudoprime));
  for (const PrpKernel& kernel : available_kernels()) {
    for (const std::int64_t base : PRP_BASES) {
      EXPECT_EQ(kernel.entry.strong_prp(base, largest_prime), 1) << kernel.name << " base " << base;
      EXPECT_EQ(kernel.entry.strong_prp(base, pseudoprime), 1) << kernel.name << " base " << base;
    }
  }
}

void expect_verdicts_match(const PrpKernel& kernel, std::int64_t n) {
  for (const std::int64_t base : PRP_BASES) {
    ASSERT_EQ(kernel.entry.strong_prp(base, n) != 0,
              test::oracle::strong_prp((std::uint64_t)base, (std::uint64_t)n))
        << kernel.name << ": base " << base << ", n " << n;
  }
}

// Every odd n from 25 to 2^17 (all the small strong pseudoprimes among them) and every
// odd n in the last 4000 below 2^62, where the products use all 62 bits.
TEST(PrimeQx86, ExhaustiveRangesMatchTheOracle) {
  for (const PrpKernel& kernel : available_kernels()) {
    for (std::int64_t n = 25; n < (1 << 17); n += 2) expect_verdicts_match(kernel, n);
    for (std::int64_t n = TOP - 4001; n < TOP; n += 2) expect_verdicts_match(kernel, n);
  }
}

// Random odd n of every size up to 62 bits, plus the next prime above each, so that a
// wrong product shows as a prime that fails (composites alone fail either way).
TEST(PrimeQx86, RandomVerdictsMatchTheOracle) {
  std::mt19937_64 random(test::test_seed("RandomVerdictsMatchTheOracle"));
  std::vector<std::int64_t> numbers;
  int primes = 0;
  for (int i = 0; i < 6000; ++i) {
    const int bits = 6 + (int)(random() % 57);  // 6..62
    std::uint64_t n = (random() >> (64 - bits)) | (std::uint64_t{1} << (bits - 1)) | 1;
    numbers.push_back((std::int64_t)n);
    if (i % 3 == 0) {
      while (!test::oracle::is_prime(n)) n += 2;
      if (n < (std::uint64_t)TOP) numbers.push_back((std::int64_t)n), ++primes;
    }
  }
  ASSERT_GT(primes, 1500);
  for (const PrpKernel& kernel : available_kernels()) {
    for (const std::int64_t n : numbers) expect_verdicts_match(kernel, n);
  }
}

#if VARN_HAS_X87
// mulmod itself, for random 0 <= a, b < n < 2^62 and the extreme operands. The sample must
// contain products whose extended-precision quotient estimate is one too high and one too
// low, or the single correction would not be exercised in both directions.
TEST(PrimeQx86, RandomProductsMatchTheOracle) {
  std::mt19937_64 random(test::test_seed("RandomProductsMatchTheOracle"));
  struct Product {
    std::int64_t a, b, n;
  };
  std::vector<Product> products;
  for (int i = 0; i < 300000; ++i) {
    const int bits = 2 + (int)(random() % 61);  // n of 2..62 bits
    const std::int64_t n = (std::int64_t)((random() >> (64 - bits)) | 1);
    if (n < 3) continue;
    const auto below_n = [&] { return (std::int64_t)(random() % (std::uint64_t)n); };
    products.push_back({below_n(), below_n(), n});
    products.push_back({n - 1, i % 2 == 0 ? n - 1 : below_n(), n});
  }
  for (const std::int64_t n : {TOP - 1, TOP - 57, TOP - 3, std::int64_t{3}}) {
    for (const std::int64_t a : {std::int64_t{0}, std::int64_t{1}, n - 2, n - 1}) {
      for (const std::int64_t b : {std::int64_t{0}, std::int64_t{1}, n - 2, n - 1}) {
        products.push_back({a, b, n});
      }
    }
  }
  int estimate_high = 0;
  int estimate_low = 0;
  for (const Product& p : products) {
    const long double estimate = ((long double)p.a * (long double)p.b) * (1.0L / p.n);
    const auto exact = (std::uint64_t)((unsigned __int128)p.a * (std::uint64_t)p.b / p.n);
    estimate_high += (std::uint64_t)estimate > exact;
    estimate_low += (std::uint64_t)estimate < exact;
  }
  EXPECT_GT(estimate_high, 100);
  EXPECT_GT(estimate_low, 100);
  for (const PrpKernel& kernel : available_kernels()) {
    if (kernel.entry.mulmod == nullptr) continue;
    for (const Product& p : products) {
      const std::int64_t got = kernel.entry.mulmod(p.a, p.b, p.n, 1.0L / p.n);
      ASSERT_EQ((std::uint64_t)got,
                test::oracle::mulmod((std::uint64_t)p.a, (std::uint64_t)p.b, (std::uint64_t)p.n))
          << kernel.name << ": " << p.a << " * " << p.b << " mod " << p.n;
    }
  }
}

std::uint16_t x87_control_word() {
  std::uint16_t word;
  asm volatile("fnstcw %0" : "=m"(word));
  return word;
}

void load_x87_control_word(std::uint16_t word) { asm volatile("fldcw %0" : : "m"(word)); }

// With the x87 unit left in double precision (53-bit significand) the quotient estimate is
// off by far more than one for large n, so products and verdicts go wrong: the checks above
// really depend on the extended format.
TEST(PrimeQx86, DoublePrecisionBreaksTheTest) {
  constexpr std::uint16_t EXTENDED = 0x037F;
  constexpr std::uint16_t DOUBLE = 0x027F;
  ASSERT_EQ(x87_control_word(), EXTENDED);
  std::vector<std::int64_t> primes;
  for (std::int64_t n = TOP - 1; primes.size() < 50; n -= 2) {
    if (test::oracle::is_prime((std::uint64_t)n)) primes.push_back(n);
  }
  for (const PrpKernel& kernel : available_kernels()) {
    if (kernel.entry.mulmod == nullptr) continue;  // exact products: no precision to depend on
    int wrong_verdicts = 0;
    int wrong_products = 0;
    load_x87_control_word(DOUBLE);
    for (const std::int64_t n : primes) {
      wrong_verdicts += kernel.entry.strong_prp(2, n) != 1;
      const std::int64_t a = n - 12345;
      const std::int64_t b = n / 3;
      wrong_products += (std::uint64_t)kernel.entry.mulmod(a, b, n, 1.0L / n) !=
                        test::oracle::mulmod((std::uint64_t)a, (std::uint64_t)b, (std::uint64_t)n);
    }
    load_x87_control_word(EXTENDED);
    EXPECT_GT(wrong_verdicts, 0) << kernel.name;
    EXPECT_GT(wrong_products, 0) << kernel.name;
    for (const std::int64_t n : primes) EXPECT_EQ(kernel.entry.strong_prp(2, n), 1) << kernel.name;
  }
  EXPECT_EQ(x87_control_word(), EXTENDED);
}

#endif

// The Montgomery kernel gives the x87 kernels' verdicts (and the oracle's) on every length of
// n from 2 to 62 bits, primes and composites, for the nine bases and a random base below n.
TEST(PrimeQx86, MontgomeryAgreesOnEveryLength) {
  std::mt19937_64 random(test::test_seed("MontgomeryAgreesOnEveryLength"));
  for (int bits = 2; bits <= 62; ++bits) {
    for (int i = 0; i < 300; ++i) {
      std::uint64_t n = (random() >> (64 - bits)) | (std::uint64_t{1} << (bits - 1)) | 1;
      if (i % 2 == 0)
        while (!test::oracle::is_prime(n)) n += 2;
      if (n < 3 || n >= (std::uint64_t)TOP) continue;
      std::vector<std::int64_t> bases(std::begin(PRP_BASES), std::end(PRP_BASES));
      bases.push_back((std::int64_t)(random() % n));
      for (const std::int64_t base : bases) {
        if ((std::uint64_t)base >= n) continue;
        const int montgomery = strong_prp_montgomery(base, (std::int64_t)n);
        ASSERT_EQ(montgomery != 0, test::oracle::strong_prp((std::uint64_t)base, n))
            << bits << " bits: base " << base << ", n " << n;
        for (const PrpKernel& kernel : available_kernels())
          ASSERT_EQ(kernel.entry.strong_prp(base, (std::int64_t)n), montgomery)
              << kernel.name << ": base " << base << ", n " << n;
      }
    }
  }
}

// Where the Montgomery form does not apply or the base is not reduced, the verdict is still
// the x87 test's: n = 1, even n, n - 1 a power of two with a base of n or more (compared as
// given), and every base up to 3n for the small n.
TEST(PrimeQx86, MontgomeryKeepsTheVerdictsOutsideItsForm) {
  std::vector<std::pair<std::int64_t, std::int64_t>> cases;  // base, n
  for (std::int64_t n = 1; n < 300; ++n)
    for (std::int64_t base = 0; base < 3 * n + 3; ++base) cases.push_back({base, n});
  for (const std::int64_t n : {std::int64_t{1} << 20, (std::int64_t{1} << 32) + 1, TOP - 2, TOP - 1})
    for (const std::int64_t base : {2, 3, 5, 23}) cases.push_back({base, n});
  // n = 2^k + 1: t = 1, no product before the comparison.
  for (const std::int64_t n : {3, 5, 9, 17, 65, 257, 65537}) {
    EXPECT_EQ(strong_prp_montgomery(n - 1, n), 1) << n;
    EXPECT_EQ(strong_prp_montgomery(2 * n - 1, n), 0) << "the base as given, not reduced: " << n;
  }
  for (const PrpKernel& kernel : available_kernels()) {
    if (kernel.entry.mulmod == nullptr) continue;
    for (const auto& [base, n] : cases)
      ASSERT_EQ(strong_prp_montgomery(base, n), kernel.entry.strong_prp(base, n))
          << kernel.name << ": base " << base << ", n " << n;
  }
  // Without an x87 unit the definition itself: the oracle, for the odd n and reduced bases.
  for (const auto& [base, n] : cases) {
    if (n < 3 || (n & 1) == 0 || base >= n) continue;
    ASSERT_EQ(strong_prp_montgomery(base, n) != 0, test::oracle::strong_prp((std::uint64_t)base, (std::uint64_t)n))
        << "base " << base << ", n " << n;
  }
}

TEST(PrimeQx86, Base2RunsUpToTheBound) {
  for (const std::int64_t n : {TOP - 1, TOP - 57, std::int64_t{2047}, std::int64_t{561}}) {
    EXPECT_EQ(prp_base2(n) != 0, test::oracle::strong_prp(2, (std::uint64_t)n)) << n;
  }
}

TEST(PrimeQx86DeathTest, Base2RangeGuard) {
  for (const std::int64_t n : {TOP, TOP + 1, INT64_MAX, std::int64_t{-1}, INT64_MIN}) {
    EXPECT_EXIT(prp_base2(n), ::testing::ExitedWithCode(1),
                "^PrimeQ_x86: modulus out of range\\.\n$")
        << n;
  }
}

}  // namespace
}  // namespace varn
