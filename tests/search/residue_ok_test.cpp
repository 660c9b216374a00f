// The byte tables against admissibility checked term by term with %, the cleared sets the
// K = 1 tables must have, and the tables of primes that divide K.
#include <gtest/gtest.h>

#include <vector>

#include "search/per_k.hpp"
#include "search/residue_ok.hpp"
#include "tests/support/search_cases.hpp"
#include "tests/support/reference.hpp"

namespace varn {
namespace {

std::vector<std::int32_t> zero_entries(int index) {
  std::vector<std::int32_t> zeros;
  for (std::int32_t r = 0; r < SIEVE_PRIMES[index]; ++r)
    if (residue_ok(index)[r] == 0) zeros.push_back(r);
  return zeros;
}

std::vector<std::int32_t> ranges(std::initializer_list<std::pair<int, int>> spans) {
  std::vector<std::int32_t> v;
  for (auto [a, b] : spans)
    for (int r = a; r <= b; ++r) v.push_back(r);
  return v;
}

TEST(ResidueOk, ClearedEntriesForKOne) {
  build_residue_ok(prepare_k(1).STEP);
  EXPECT_EQ(zero_entries(sieve_index(61)),
            ranges({{0, 3}, {11, 14}, {21, 24}, {31, 34}, {41, 44}, {51, 54}}));
  EXPECT_EQ(zero_entries(sieve_index(67)), ranges({{0, 7}, {23, 30}, {45, 52}}));
  EXPECT_EQ(zero_entries(sieve_index(101)),
            (std::vector<std::int32_t>{0, 3, 6, 11, 14, 17, 22, 25, 33, 36, 41, 44, 47, 52, 55,
                                       63, 66, 71, 74, 77, 82, 85, 93, 96}));
  EXPECT_EQ(zero_entries(sieve_index(541)),
            (std::vector<std::int32_t>{0,   2,   33,  64,  66,  97,  128, 130, 161, 192, 223, 225,
                                       256, 287, 289, 320, 351, 382, 384, 415, 446, 448, 479, 510}));
}

// Entry r of every table is 1 exactly when none of r, r + STEP, ..., r + 23*STEP is divisible
// by p; a table of p dividing K has entry 0 as its only zero, every other has 24 zeros.
TEST(ResidueOk, EveryEntryMatchesTermByTermAdmissibility) {
  auto rng = test::seeded_rng("ResidueOk K values");
  for (std::int32_t k : test::table_test_ks(rng)) {
    SCOPED_TRACE(k);
    const std::int64_t step = prepare_k(k).STEP;
    build_residue_ok(step);
    for (int index = 0; index < SIEVE_PRIME_COUNT; ++index) {
      const std::int32_t p = SIEVE_PRIMES[index];
      int zeros = 0;
      for (std::int32_t r = 0; r < p; ++r) {
        const std::uint8_t entry = residue_ok(index)[r];
        ASSERT_EQ(entry, test::reference::admissible(r, step, p) ? 1 : 0) << "p = " << p << " r = " << r;
        zeros += entry == 0;
      }
      EXPECT_EQ(zeros, k % p == 0 ? 1 : SIEVE_TERMS) << "p = " << p;
    }
  }
}

TEST(ResidueOk, PrimesDividingKClearOnlyEntryZero) {
  for (std::int32_t k : {61, 61 * 67}) {
    build_residue_ok(prepare_k(k).STEP);
    for (int index = 0; index < SIEVE_PRIME_COUNT; ++index) {
      const std::int32_t p = SIEVE_PRIMES[index];
      EXPECT_EQ(zero_entries(index).size(), k % p == 0 ? 1u : 24u) << k << " " << p;
    }
  }
}

TEST(ResidueOk, RebuildLeavesNothingOfTheEarlierK) {
  build_residue_ok(prepare_k(61 * 67).STEP);
  const std::vector<std::uint8_t> fresh(residue_ok_block, std::end(residue_ok_block));
  build_residue_ok(prepare_k(1).STEP);
  build_residue_ok(prepare_k(61 * 67).STEP);
  EXPECT_EQ(std::vector<std::uint8_t>(residue_ok_block, std::end(residue_ok_block)), fresh);
}

}  // namespace
}  // namespace varn
