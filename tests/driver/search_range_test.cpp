// The LINEAR transform and the range check against plain references: the n-th admissible K by
// counting with integer %, and the contract checked K by K over the whole range.
#include "driver/search_range.hpp"

#include <gtest/gtest.h>

#include "tests/support/seeds.hpp"

#include <random>
#include <vector>

namespace varn {
namespace {

bool plainly_admissible(std::int64_t k) {
  for (std::int64_t p : {29, 31, 37, 41, 43, 47, 53, 59})
    if (k % p == 0) return false;
  return true;
}

// The admissible K of 1..limit in order, by trial division.
std::vector<std::int32_t> admissible_up_to(std::int32_t limit) {
  std::vector<std::int32_t> list;
  for (std::int32_t k = 1; k <= limit; ++k)
    if (plainly_admissible(k)) list.push_back(k);
  return list;
}

TEST(CountAdmissible, MatchesCountingByTrialDivision) {
  std::int64_t count = 0;
  for (std::int64_t n = 1; n <= 3000000; ++n) {
    count += plainly_admissible(n);
    if (n % 9973 == 0 || n < 2000) {
      ASSERT_EQ(count_admissible_up_to(n), count) << n;
    }
  }
}

TEST(LinearTransform, ExamplesOfIndexAndKValue) {
  const struct {
    std::int32_t index;
    std::int32_t k;
  } examples[] = {{1, 1}, {28, 28}, {29, 30}, {30, 32}, {31, 33}, {100, 120}};
  for (const auto& e : examples) {
    const LinearTransform t = linear_transform(e.index, e.index, 1);
    EXPECT_TRUE(t.applied);
    EXPECT_EQ(t.KMIN, e.k) << e.index;
    EXPECT_EQ(t.KMAX, e.k) << e.index;
  }
  const LinearTransform t = linear_transform(29, 31, -7);
  EXPECT_EQ(t.KMIN, 30);
  EXPECT_EQ(t.KMAX, 33);
}

TEST(LinearTransform, MatchesTheListOfAdmissibleK) {
  const std::vector<std::int32_t> admissible = admissible_up_to(200000);
  std::mt19937_64 random = test::seeded_rng("LinearTransform.MatchesTheListOfAdmissibleK");
  for (int round = 0; round < 300; ++round) {
    std::int32_t kmin = 1 + static_cast<std::int32_t>(random() % 150000);
    std::int32_t kmax = kmin + static_cast<std::int32_t>(random() % 1000);
    const LinearTransform t = linear_transform(kmin, kmax, 1);
    ASSERT_TRUE(t.applied);
    ASSERT_FALSE(t.refused);
    ASSERT_EQ(t.KMIN, admissible[kmin - 1]) << kmin;
    ASSERT_EQ(t.KMAX, admissible[kmax - 1]) << kmax;
  }
}

TEST(LinearTransform, LeavesValuesAloneUnlessLinearAndOneToKmax) {
  const struct {
    std::int32_t kmin, kmax, linear;
  } cases[] = {{1, 100, 0}, {0, 100, 1}, {-5, 100, 1}, {10, 5, 1}, {INT32_MIN, INT32_MAX, 1}};
  for (const auto& c : cases) {
    const LinearTransform t = linear_transform(c.kmin, c.kmax, c.linear);
    EXPECT_FALSE(t.applied);
    EXPECT_EQ(t.KMIN, c.kmin);
    EXPECT_EQ(t.KMAX, c.kmax);
  }
}

// The last index the search accepts walks all the way to the largest admissible K below
// K_LIMIT; one more, or the largest 32-bit index, is refused without walking.
TEST(LinearTransform, RefusesIndicesBeyondTheLastAcceptedK) {
  std::int32_t largest = K_LIMIT;
  while (!plainly_admissible(largest)) --largest;
  const LinearTransform last = linear_transform(LINEAR_INDEX_LIMIT, LINEAR_INDEX_LIMIT, 1);
  EXPECT_FALSE(last.refused);
  EXPECT_EQ(last.KMIN, largest);
  EXPECT_EQ(last.KMAX, largest);
  EXPECT_TRUE(linear_transform(1, LINEAR_INDEX_LIMIT + 1, 1).refused);
  EXPECT_TRUE(linear_transform(INT32_MAX, INT32_MAX, 1).refused);
}

// Whether the first term tested for the largest candidate of the windows of SHIFT, that is
// (SHIFT + 63) * CRT_MOD + (CRT_MOD - 1) + 5 * K * 223092870, reaches 2^62, in 128 bits.
// Whether the term n + offset*STEP of the largest candidate of the windows reaches 2^62.
bool term_reaches_bound(std::int64_t k, std::int64_t shift, std::int64_t offset) {
  const __int128 largest_candidate = static_cast<__int128>(shift + 63) * 258559632607830 + 258559632607830 - 1;
  return largest_candidate + static_cast<__int128>(offset) * k * 223092870 >= static_cast<__int128>(1) << 62;
}
bool first_tested_term_reaches_bound(std::int64_t k, std::int64_t shift) { return term_reaches_bound(k, shift, 5); }
// n + 26*STEP, the highest term the scan reaches without a pseudoprime.
bool last_tested_term_reaches_bound(std::int64_t k, std::int64_t shift) { return term_reaches_bound(k, shift, 26); }

// The contract by brute force: every admissible K of first..last in 1..K_LIMIT, and SHIFT in
// 0..SHIFT_LIMIT when anything is searched at all, and no K whose first tested terms reach 2^62.
RangeCheck plain_check(std::int32_t first, std::int32_t last, std::int32_t shift) {
  bool any = false;
  for (std::int64_t k = first; k <= last; ++k) {
    if (!plainly_admissible(k)) continue;
    if (k < 1) return {RangeStatus::k_below, static_cast<std::int32_t>(k)};
    any = true;
  }
  for (std::int64_t k = first; k <= last; ++k)
    if (plainly_admissible(k) && k > K_LIMIT) return {RangeStatus::k_above, static_cast<std::int32_t>(k)};
  if (any && (shift < 0 || shift > SHIFT_LIMIT)) return {RangeStatus::shift_outside, 0};
  for (std::int64_t k = last; k >= first; --k)
    if (plainly_admissible(k) && first_tested_term_reaches_bound(k, shift))
      return {RangeStatus::shift_meets_guard, static_cast<std::int32_t>(k)};
  return {};
}

TEST(CheckSearchRange, MatchesBruteForceNearEveryBoundary) {
  std::mt19937_64 random = test::seeded_rng("CheckSearchRange.MatchesBruteForceNearEveryBoundary");
  // Ranges around 0, around K_LIMIT and at the ends of the 32-bit values.
  const std::int64_t centres[] = {0, K_LIMIT, INT32_MIN + 200LL, INT32_MAX - 200LL, -29 * 31};
  const std::int32_t shifts[] = {0, -1, SHIFT_LIMIT, SHIFT_LIMIT + 1, INT32_MIN, 77, 15238, 15239, 17772, 17773};
  for (int round = 0; round < 20000; ++round) {
    const std::int64_t centre = centres[random() % std::size(centres)];
    const std::int32_t first = static_cast<std::int32_t>(centre + static_cast<std::int64_t>(random() % 300) - 150);
    const std::int32_t last = static_cast<std::int32_t>(
        std::min<std::int64_t>(INT32_MAX, first + static_cast<std::int64_t>(random() % 200) - 20));
    const std::int32_t shift = shifts[random() % std::size(shifts)];
    const RangeCheck expected = plain_check(first, last, shift);
    const RangeCheck check = check_search_range(first, last, shift);
    ASSERT_EQ(check.status, expected.status) << first << ".." << last << " SHIFT " << shift;
    if (expected.status == RangeStatus::k_below || expected.status == RangeStatus::k_above ||
        expected.status == RangeStatus::shift_meets_guard) {
      ASSERT_EQ(check.K, expected.K) << first << ".." << last;
    }
    ASSERT_EQ(has_admissible_k(first, last), [&] {
      for (std::int64_t k = first; k <= last; ++k)
        if (plainly_admissible(k)) return true;
      return false;
    }());
  }
}

// The largest working SHIFT at the edge: it passes the check and the next one is refused, for
// ranges ending at small, middling and the largest K, and the bound is the plain one of 128 bits;
// the safe SHIFT that the refusal names beside it is the edge for n + 26*STEP.
TEST(CheckSearchRange, LargestWorkingShiftIsTheEdgeOfTheGuard) {
  const struct {
    std::int32_t first, last;  // the range
    std::int32_t largest_k;    // its largest admissible K
    std::int32_t largest_shift;
    std::int32_t safe_shift;
  } cases[] = {
      {1, 1, 1, 17772, 17772},
      {1, 120, 120, 17772, 17772},
      {1, 2829, 2828, 17772, 17772},  // 2829 = 3 * 23 * 41 is not admissible
      {2830, 2830, 2830, 17772, 17771},
      {10000001, 10000001, 10000001, 17728, 17547},
      {1, 587342217, 587342217, 15238, 4595},
      {587342217, 587342218, 587342217, 15238, 4595},  // K_LIMIT itself is not admissible
      {100, 59, 0, -1, -1},                            // empty: nothing is searched, any SHIFT passes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    if (c.largest_k == 0) {
      EXPECT_EQ(check_search_range(c.first, c.last, SHIFT_LIMIT).status, RangeStatus::ok);
      continue;
    }
    EXPECT_EQ(largest_working_shift(c.largest_k), c.largest_shift);
    EXPECT_FALSE(first_tested_term_reaches_bound(c.largest_k, c.largest_shift));
    EXPECT_TRUE(first_tested_term_reaches_bound(c.largest_k, c.largest_shift + 1));
    EXPECT_EQ(check_search_range(c.first, c.last, c.largest_shift).status, RangeStatus::ok);
    const RangeCheck above = check_search_range(c.first, c.last, c.largest_shift + 1);
    EXPECT_EQ(above.status, RangeStatus::shift_meets_guard);
    EXPECT_EQ(above.K, c.largest_k);
    EXPECT_EQ(above.largest_shift, c.largest_shift);
    EXPECT_EQ(largest_safe_shift(c.largest_k), c.safe_shift);
    EXPECT_FALSE(last_tested_term_reaches_bound(c.largest_k, c.safe_shift));
    EXPECT_TRUE(last_tested_term_reaches_bound(c.largest_k, c.safe_shift + 1));
    EXPECT_EQ(above.safe_shift, c.safe_shift);
  }
  // Over the whole K range the bound falls by one SHIFT every CRT_MOD / (5 * 223092870) K or so.
  for (std::int64_t k = 1; k <= K_LIMIT; k += 9876543) {
    const std::int32_t shift = largest_working_shift(static_cast<std::int32_t>(k));
    ASSERT_FALSE(first_tested_term_reaches_bound(k, shift)) << k;
    ASSERT_TRUE(first_tested_term_reaches_bound(k, shift + 1)) << k;
    const std::int32_t safe = largest_safe_shift(static_cast<std::int32_t>(k));
    ASSERT_FALSE(last_tested_term_reaches_bound(k, safe)) << k;
    ASSERT_TRUE(last_tested_term_reaches_bound(k, safe + 1)) << k;
  }
}

TEST(CheckSearchRange, WholeRanges) {
  EXPECT_EQ(check_search_range(1, K_LIMIT, largest_working_shift(K_LIMIT)).status, RangeStatus::ok);
  EXPECT_EQ(check_search_range(1, K_LIMIT, SHIFT_LIMIT).status, RangeStatus::shift_meets_guard);
  EXPECT_EQ(check_search_range(1, INT32_MAX, 0).status, RangeStatus::k_above);
  EXPECT_EQ(check_search_range(INT32_MIN, INT32_MAX, 0).status, RangeStatus::k_below);
  EXPECT_EQ(check_search_range(INT32_MAX, INT32_MIN, -1).status, RangeStatus::ok);
  // K_LIMIT itself is a multiple of 37, so a range may end there with nothing out of contract.
  EXPECT_FALSE(plainly_admissible(K_LIMIT));
  EXPECT_EQ(check_search_range(K_LIMIT - 4, K_LIMIT, 0).status, RangeStatus::ok);
  EXPECT_EQ(check_search_range(K_LIMIT, K_LIMIT, -1).status, RangeStatus::ok);
}

}  // namespace
}  // namespace varn
