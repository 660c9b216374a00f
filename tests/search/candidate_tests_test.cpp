// The per-candidate tests (limbs, the combined residues of 7..23, the byte tables of
// 337..541) against % on the whole 64-bit n, over the full range below 2^63.
#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

#include "search/candidate_tests.hpp"
#include "search/per_k.hpp"
#include "tests/support/search_cases.hpp"
#include "tests/support/reference.hpp"

namespace varn {
namespace {

bool plain_candidate_tests(std::int64_t n, std::int64_t step) {
  for (std::int64_t p : {7, 11, 13, 17, 19, 23})
    if (n % p == 0) return false;
  for (int index = BYTE_TESTED_FIRST; index < SIEVE_PRIME_COUNT; ++index)
    if (!test::reference::admissible(n, step, SIEVE_PRIMES[index])) return false;
  return true;
}

TEST(CandidateTests, MatchPlainDivisibilityOverTheWholeRange) {
  auto rng = test::seeded_rng("CandidateTests n");
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  std::uniform_int_distribution<std::int64_t> any(0, max);
  std::uniform_int_distribution<int> bits(0, 62);
  for (std::int32_t k : test::table_test_ks(rng)) {
    SCOPED_TRACE(k);
    const std::int64_t step = prepare_k(k).STEP;
    build_residue_ok(step);
    int passed = 0;
    for (int i = 0; i < 20000; ++i) {
      // Whole range, and values of every size so that each limb is sometimes zero.
      std::int64_t n = i % 2 ? any(rng) : any(rng) >> bits(rng);
      if (i < 64) n = max - i;
      const bool expected = plain_candidate_tests(n, step);
      ASSERT_EQ(passes_candidate_tests(n), expected) << "n = " << n;
      passed += expected;
    }
    EXPECT_GT(passed, 0);  // the sample must reach the byte tables, not only the small primes
  }
}

// The batch form keeps exactly the candidates that pass, in their order, with their words:
// empty, small and full batches, candidates of every size, a third of them odd and free of
// 3 and 5 as the search's are, so that more of them reach the byte tables.
TEST(CandidateTests, BatchKeepsThePassingCandidatesInOrder) {
  auto rng = test::seeded_rng("CandidateTests batch");
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  std::uniform_int_distribution<std::int64_t> any(0, max);
  std::uniform_int_distribution<int> bits(0, 62);
  constexpr int capacity = 512;
  static CandidateBatch<capacity> batch;
  for (std::int32_t k : test::table_test_ks(rng)) {
    SCOPED_TRACE(k);
    const std::int64_t step = prepare_k(k).STEP;
    build_residue_ok(step);
    for (const int size : {0, 1, 2, 5, 64, 333, capacity}) {
      std::vector<std::pair<std::int64_t, std::uint32_t>> want;
      for (int i = 0; i < size; ++i) {
        std::int64_t n = i % 3 == 0 ? any(rng) : any(rng) >> bits(rng);
        if (i % 3 == 2) n = n / 30 * 30 + 1;  // no factor 2, 3 or 5, as the search's
        if (i < 4) n = max - i;
        batch.n[i] = n;
        batch.where[i] = static_cast<std::uint32_t>(rng());
        if (plain_candidate_tests(n, step)) want.push_back({n, batch.where[i]});
      }
      batch.count = size;
      keep_passing_candidates(batch);
      ASSERT_EQ(batch.count, static_cast<int>(want.size())) << size;
      for (int i = 0; i < batch.count; ++i) {
        ASSERT_EQ(batch.n[i], want[i].first) << size << " #" << i;
        ASSERT_EQ(batch.where[i], want[i].second) << size << " #" << i;
      }
      if (size == capacity) {
        EXPECT_GT(batch.count, 0);
      }
    }
  }
}

TEST(CandidateTests, LimbResiduesOfTheSecondCandidateOfKOne) {
  const std::int64_t n = prepare_k(1).START_BASE + CRT_MOD;
  const Limbs l = split_limbs(n);
  EXPECT_EQ(l.low + (std::uint64_t{l.mid} << 29) + (std::uint64_t{l.high} << 46),
            static_cast<std::uint64_t>(n));
  const std::uint32_t r1 = limb_residue<MOD_7_17_23>(l), r2 = limb_residue<MOD_11_13_19>(l);
  EXPECT_EQ((std::vector<std::uint32_t>{r1 % 7, r2 % 11, r2 % 13, r1 % 17, r2 % 19, r1 % 23}),
            (std::vector<std::uint32_t>{1, 3, 10, 3, 1, 15}));
  EXPECT_EQ(limb_residue<337>(l), 214u);
  EXPECT_EQ(static_cast<std::int64_t>(limb_residue<541>(l)), n % 541);
  EXPECT_EQ(prepare_k(1).START_BASE % 7, 0);
}

}  // namespace
}  // namespace varn
