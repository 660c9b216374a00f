// The window masks against the definition (bit j of entry g: the 24 terms of
// g + (SHIFT + j)*CRT_MOD avoid p), checked with 128-bit integers and % for whole tables,
// and the pinned entries of K = 1, SHIFT = 0.
#include <gtest/gtest.h>

#include <vector>

#include "search/per_k.hpp"
#include "search/residue_ok.hpp"
#include "search/window_mask.hpp"
#include "tests/support/search_cases.hpp"
#include "tests/support/reference.hpp"

namespace varn {
namespace {

using test::reference::i128;

void build(std::int32_t k, std::int32_t shift) {
  build_residue_ok(prepare_k(k).STEP);
  build_window_masks(shift);
}

std::vector<int> zero_bits(std::uint64_t mask) {
  std::vector<int> bits;
  for (int j = 0; j < 64; ++j)
    if (!((mask >> j) & 1)) bits.push_back(j);
  return bits;
}

TEST(WindowMask, PinnedEntriesForKOneShiftZero) {
  build(1, 0);
  EXPECT_EQ(zero_bits(window_mask(sieve_index(61))[0]),
            (std::vector<int>{0,  1,  5,  6,  9,  10, 14, 18, 19, 22, 23, 27, 31,
                              32, 35, 36, 40, 44, 45, 48, 49, 53, 57, 58, 61, 62}));
  EXPECT_EQ(zero_bits(window_mask(sieve_index(101))[0]),
            (std::vector<int>{0, 1, 5, 10, 15, 20, 25, 29, 34, 39, 44, 49, 53, 54, 58, 63}));
}

// Whole tables from the definition, for SHIFT values at both ends of the range and K values
// including ones that 61 and 67 divide.
TEST(WindowMask, EveryBitMatchesTheDefinition) {
  auto rng = test::seeded_rng("WindowMask K and SHIFT");
  struct Case {
    std::int32_t k, shift;
  };
  std::vector<Case> cases = {{1, 0},         {1, 1},          {2, 63},   {61, 64},
                             {61 * 67, 1000}, {17836, SHIFT_LIMIT}, {test::largest_admissible_k(), 0}};
  std::uniform_int_distribution<std::int32_t> shift(0, SHIFT_LIMIT);
  for (int i = 0; i < 2; ++i) cases.push_back({test::random_admissible_k(rng), shift(rng)});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "K = " << c.k << " SHIFT = " << c.shift);
    build(c.k, c.shift);
    const std::int64_t step = prepare_k(c.k).STEP;
    for (int index = 0; index < MASKED_PRIME_COUNT; ++index) {
      const std::int32_t p = SIEVE_PRIMES[index];
      for (std::int32_t g = 0; g < p; ++g) {
        std::uint64_t expected = 0;
        for (int j = 0; j < 64; ++j) {
          const i128 candidate = g + static_cast<i128>(c.shift + j) * CRT_MOD;
          if (test::reference::admissible(candidate, step, p)) expected |= std::uint64_t{1} << j;
        }
        ASSERT_EQ(window_mask(index)[g], expected) << "p = " << p << " g = " << g;
      }
      if (index >= VECTOR_SET_FIRST) {
        ASSERT_EQ(window_mask(index)[p], window_mask(index)[0]);
      }
    }
  }
}

// The index depends on SHIFT only modulo p, and SHIFT + 1 moves every bit down by one.
TEST(WindowMask, ShiftRelations) {
  const std::int32_t k = 17836;
  for (std::int32_t shift : {0, 1000, SHIFT_LIMIT - 400}) {
    build(k, shift);
    const std::vector<std::uint64_t> base(window_mask_block, std::end(window_mask_block));
    build(k, shift + 1);
    const std::vector<std::uint64_t> next(window_mask_block, std::end(window_mask_block));
    for (std::size_t e = 0; e < base.size(); ++e)
      ASSERT_EQ(base[e] >> 1, next[e] & (~std::uint64_t{0} >> 1)) << "entry " << e;
    for (int index = 0; index < MASKED_PRIME_COUNT; ++index) {
      const std::int32_t p = SIEVE_PRIMES[index];
      build(k, shift + p);
      for (std::int32_t g = 0; g < p; ++g)
        ASSERT_EQ(window_mask(index)[g], base[WINDOW_MASK_OFFSET[index] + g]) << p;
    }
  }
}

}  // namespace
}  // namespace varn
