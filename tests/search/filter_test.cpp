// vector_filter against the plain definition (mask AND window_mask_p[x mod p] over the 42
// primes), the indices it forms at the awkward x values, the truncated reciprocals and the
// MXCSR handling that the 1.5*2^52 trick depends on.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "base/float_control.hpp"
#include "search/filter_sse2.hpp"
#include "search/per_k.hpp"
#include "search/residue_ok.hpp"
#include "search/window_mask.hpp"
#include "tests/support/search_cases.hpp"

namespace varn {
namespace {

// The tables of a K and SHIFT, with rounding toward zero for the test's duration.
class VectorFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    build_residue_ok(prepare_k(17836).STEP);
    build_window_masks(77);
    saved_control_ = init_reciprocals();
  }
  void TearDown() override { restore_rounding(saved_control_); }
  VectorControl saved_control_ = 0;

  static std::uint64_t plain_filter(std::uint64_t mask, std::int64_t x) {
    for (int index = VECTOR_SET_FIRST; index < MASKED_PRIME_COUNT; ++index)
      mask &= window_mask(index)[x % SIEVE_PRIMES[index]];
    return mask;
  }
  // The index vector_filter forms for prime p at x.
  static std::int32_t index_for(std::int64_t x, std::int32_t p) {
    std::int32_t index[2 * PAIR_COUNT];
    vector_filter_indices(x, index);
    for (int k = 0; k < PAIR_COUNT; ++k) {
      if (SIEVE_PRIMES[PAIR_LANES.low[k]] == p) return index[2 * k];
      if (SIEVE_PRIMES[PAIR_LANES.high[k]] == p) return index[2 * k + 1];
    }
    ADD_FAILURE() << p << " is not in the vector set";
    return -2;
  }
  static void expect_indices(std::int64_t x) {
    for (int index = VECTOR_SET_FIRST; index < MASKED_PRIME_COUNT; ++index) {
      const std::int32_t p = SIEVE_PRIMES[index];
      const std::int32_t expected = x > 0 && x % p == 0 ? p : static_cast<std::int32_t>(x % p);
      EXPECT_EQ(index_for(x, p), expected) << "x = " << x << " p = " << p;
    }
  }
  test::MxcsrGuard guard;
};

TEST_F(VectorFilter, IndicesAtTheEdges) {
  expect_indices(0);
  EXPECT_EQ(index_for(100, 101), 100);
  for (std::int64_t m : {1LL, 2LL, 113LL, 1000003LL, (1LL << 51) / 101})
    EXPECT_EQ(index_for(101 * m, 101), 101) << m;
  EXPECT_EQ(index_for(101 * 113, 101), 101);
  EXPECT_EQ(index_for(101 * 113, 113), 113);
  ASSERT_EQ((CRT_MOD - 1) % 281, 0);
  EXPECT_EQ(index_for(CRT_MOD - 1, 281), 281);
  for (std::int64_t x : {std::int64_t{100}, std::int64_t{101 * 113}, CRT_MOD - 1,
                         std::int64_t{1} << 51, (std::int64_t{1} << 51) - 1})
    expect_indices(x);
}

// Under rounding to nearest the same steps round the quotient up whenever x mod p > p/2.
TEST_F(VectorFilter, RoundingToNearestGivesANegativeIndex) {
  load_vector_control(saved_control_ & ~VECTOR_ROUNDING_BITS);
  EXPECT_EQ(index_for(100, 101), -1);
}

TEST_F(VectorFilter, MatchesThePlainDefinitionForRandomX) {
  auto rng = test::seeded_rng("VectorFilter x");
  std::uniform_int_distribution<std::int64_t> below_2_51(0, std::int64_t{1} << 51);
  std::uniform_int_distribution<std::int64_t> below_crt(0, CRT_MOD - 1);
  std::uniform_int_distribution<std::int64_t> multiplier(1, (std::int64_t{1} << 51) / 331);
  std::uniform_int_distribution<int> prime(VECTOR_SET_FIRST, MASKED_PRIME_COUNT - 1);
  for (int i = 0; i < 300000; ++i) {
    std::int64_t x;
    switch (i % 3) {
      case 0: x = below_2_51(rng); break;
      case 1: x = below_crt(rng); break;
      default: x = multiplier(rng) * SIEVE_PRIMES[prime(rng)]; break;  // index p
    }
    const std::uint64_t mask = i % 5 == 0 ? ~std::uint64_t{0} : rng();
    ASSERT_EQ(vector_filter(mask, x), plain_filter(mask, x)) << "x = " << x;
    if (i % 100 == 0) expect_indices(x);
  }
  EXPECT_EQ(vector_filter(0, 12345), 0u);
}

// 1/p rounded toward zero: below 1/p exactly, and one unit in the last place below the
// nearest double for just these 17 primes.
TEST_F(VectorFilter, ReciprocalsAreTruncated) {
  const std::set<int> one_below = {101, 109, 139, 157, 163, 167, 179, 191, 193,
                                   199, 211, 227, 241, 257, 277, 293, 307};
  restore_rounding(saved_control_);  // the nearest double, computed the ordinary way
  for (int lane = 0; lane < 2 * PAIR_COUNT; ++lane) {
    const int p = static_cast<int>(prime_pairs[lane]);
    const double r = reciprocal_pairs[lane];
    int exponent;
    const double fraction = std::frexp(r, &exponent);
    const auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
    // r = significand * 2^(exponent - 53) < 1/p  <=>  significand * p < 2^(53 - exponent).
    EXPECT_LT(static_cast<unsigned __int128>(significand) * p,
              static_cast<unsigned __int128>(1) << (53 - exponent)) << p;
    volatile double divisor = p;
    const double nearest = 1.0 / divisor;
    EXPECT_EQ(r, one_below.count(p) ? std::nextafter(nearest, 0.0) : nearest) << p;
  }
  saved_control_ = init_reciprocals();
}

TEST(Rounding, InitSetsTowardZeroAndRestoreBringsBackWhatItFound) {
  test::MxcsrGuard guard;
  const VectorControl before = test::unusual_vector_control(guard.saved);
  load_vector_control(before);
  const VectorControl saved = init_reciprocals();
  const VectorControl during = read_vector_control();
  restore_rounding(saved);
  const VectorControl after = read_vector_control();
  load_vector_control(guard.saved);
  // Toward zero, every other bit kept; the exception flags may be raised.
  EXPECT_EQ(during & ~test::VECTOR_STATUS_BITS, (before | VECTOR_ROUNDING_BITS) & ~test::VECTOR_STATUS_BITS);
  EXPECT_EQ(after, before);
  EXPECT_EQ(saved, before);
}

}  // namespace
}  // namespace varn
