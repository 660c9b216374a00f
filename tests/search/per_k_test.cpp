// prepare_k against the formulas of the per-K values computed with 128-bit products, and the
// residues that define the classes: START_BASE in class 3 of 29 and class 1 of 31..59, each
// increment moving exactly one class index by one.
#include <gtest/gtest.h>

#include <array>

#include "search/per_k.hpp"
#include "tests/support/search_cases.hpp"
#include "tests/support/reference.hpp"

namespace varn {
namespace {

using test::reference::i128;
constexpr std::array<std::int64_t, 11> MODULI = {2, 3, 5, 29, 31, 37, 41, 43, 47, 53, 59};

std::array<std::int64_t, 11> residues_of(std::int64_t x) {
  std::array<std::int64_t, 11> r{};
  for (std::size_t i = 0; i < MODULI.size(); ++i) r[i] = x % MODULI[i];
  return r;
}

std::array<std::int32_t, 8> scalar_residues_of(std::int64_t x) {
  std::array<std::int32_t, 8> r{};
  for (std::size_t i = 0; i < SCALAR_PRIMES.size(); ++i)
    r[i] = static_cast<std::int32_t>(x % SCALAR_PRIMES[i]);
  return r;
}

struct PinnedK {
  std::int32_t K;
  std::array<std::int64_t, 11> start_base_residues;
  std::array<std::int32_t, 8> inc59_res;
};

TEST(PrepareK, PinnedValues) {
  const PinnedK cases[] = {
      {1, {1, 1, 1, 22, 6, 1, 21, 12, 38, 23, 5}, {24, 63, 61, 12, 43, 58, 58, 10}},
      {2, {1, 1, 1, 15, 12, 2, 1, 24, 29, 46, 10}, {48, 59, 51, 24, 7, 33, 27, 20}},
      {K_SPLIT + 1, {1, 1, 1, 22, 4, 2, 21, 21, 28, 8, 31}, {9, 61, 15, 64, 74, 35, 18, 89}},
  };
  for (const PinnedK& c : cases) {
    SCOPED_TRACE(c.K);
    const PerK v = prepare_k(c.K);
    EXPECT_EQ(v.STEP, c.K * PRIM23);
    EXPECT_EQ(residues_of(v.START_BASE), c.start_base_residues);
    EXPECT_EQ(v.INC59_RES, c.inc59_res);
  }
  const PerK one = prepare_k(1);
  EXPECT_EQ(one.INC31, BASIS31);
  EXPECT_EQ(one.INC37, BASIS37);
  EXPECT_EQ(one.INC41, BASIS41);
  EXPECT_EQ(one.INC43, BASIS43);
  EXPECT_EQ(one.INC47, BASIS47);
  EXPECT_EQ(one.INC53, BASIS53);
  EXPECT_EQ(one.INC59, BASIS59);
}

// Every value equals its formula taken exactly, and has the residues that define it.
TEST(PrepareK, ExactAndDefiningResiduesForManyK) {
  auto rng = test::seeded_rng("PrepareK K values");
  std::vector<std::int32_t> ks = test::table_test_ks(rng);
  for (std::int32_t k : {K_SPLIT - 1, K_SPLIT, 2 * K_SPLIT + 1, K_LIMIT / K_SPLIT * K_SPLIT - 1})
    if (is_admissible_k(k)) ks.push_back(k);
  for (int i = 0; i < 2000; ++i) ks.push_back(test::random_admissible_k(rng));

  const std::int64_t bases[7] = {BASIS31, BASIS37, BASIS41, BASIS43, BASIS47, BASIS53, BASIS59};
  for (std::int32_t k : ks) {
    SCOPED_TRACE(k);
    const PerK v = prepare_k(k);
    const i128 step = static_cast<i128>(k) * PRIM23;
    ASSERT_EQ(v.STEP, static_cast<std::int64_t>(step));
    ASSERT_EQ(v.START_BASE,
              static_cast<std::int64_t>((static_cast<i128>(START_MULT) * k + START_ADD) % CRT_MOD));
    const std::int64_t incs[7] = {v.INC31, v.INC37, v.INC41, v.INC43, v.INC47, v.INC53, v.INC59};
    for (int i = 0; i < 7; ++i)
      ASSERT_EQ(incs[i], static_cast<std::int64_t>(static_cast<i128>(bases[i]) * k % CRT_MOD));
    ASSERT_EQ(v.INC59_RES, scalar_residues_of(v.INC59));

    // The defining residues: START_BASE = 1 mod 2, 3, 5, 3*STEP mod 29, STEP mod 31..59;
    // INCp = STEP mod p and 0 mod every other factor of CRT_MOD.
    for (std::size_t m = 0; m < MODULI.size(); ++m) {
      const std::int64_t p = MODULI[m];
      const std::int64_t expected = p <= 5 ? 1 : (p == 29 ? 3 : 1) * test::reference::mod(step, p);
      ASSERT_EQ(v.START_BASE % p, expected % p) << "p = " << p;
      for (int i = 0; i < 7; ++i) {
        const bool own = static_cast<std::size_t>(4 + i) == m;
        ASSERT_EQ(incs[i] % p, own ? test::reference::mod(step, p) : 0) << "p = " << p << " inc " << i;
      }
    }
  }
}

// START_BASE + t*INCp has class index 1 + t of p (t = 0..p-25) and every other residue of
// START_BASE: the increments walk exactly the admissible classes.
TEST(PrepareK, IncrementsWalkTheClassesOfTheirPrime) {
  auto rng = test::seeded_rng("PrepareK class walk");
  for (std::int32_t k : test::table_test_ks(rng)) {
    SCOPED_TRACE(k);
    const PerK v = prepare_k(k);
    const std::int64_t incs[7] = {v.INC31, v.INC37, v.INC41, v.INC43, v.INC47, v.INC53, v.INC59};
    for (int i = 0; i < 7; ++i) {
      const std::size_t own = 4 + i;
      const std::int64_t p = MODULI[own];
      std::int64_t x = v.START_BASE;
      for (std::int64_t t = 0; t <= p - 25; ++t) {
        std::int64_t class_index = 0;
        while (test::reference::mod(static_cast<i128>(class_index) * v.STEP, p) != x % p) ++class_index;
        ASSERT_EQ(class_index, 1 + t) << "p = " << p;
        for (std::size_t m = 0; m < MODULI.size(); ++m)
          if (m != own) {
            ASSERT_EQ(x % MODULI[m], v.START_BASE % MODULI[m]);
          }
        x = static_cast<std::int64_t>((static_cast<i128>(x) + incs[i]) % CRT_MOD);
      }
    }
  }
}

// Every start value keeps the class of 29 of START_BASE (no increment or unit moves it), the
// class that makes n + 26*STEP the one multiple of 29 among n - 2*STEP .. n + 26*STEP: a run of
// primes through n + 5*STEP ends at n + 25*STEP at the latest, which bounds how far the
// extension's scan can climb towards the probable-prime bound 2^62.
TEST(PrepareK, TheTermThatTwentyNineDividesIsNPlus26Steps) {
  auto rng = test::seeded_rng("PrepareK class of 29");
  EXPECT_EQ(UNIT3 % 29, 0);
  EXPECT_EQ(UNIT5 % 29, 0);
  for (std::int32_t k : test::table_test_ks(rng)) {
    SCOPED_TRACE(k);
    const PerK v = prepare_k(k);
    for (const std::int64_t inc : {v.INC31, v.INC37, v.INC41, v.INC43, v.INC47, v.INC53, v.INC59})
      ASSERT_EQ(inc % 29, 0);
    for (std::int64_t i = -2; i <= 26; ++i)
      ASSERT_EQ(test::reference::mod(static_cast<i128>(v.START_BASE) + static_cast<i128>(i) * v.STEP, 29) == 0,
                i == 26)
          << "term " << i;
  }
}

}  // namespace
}  // namespace varn
