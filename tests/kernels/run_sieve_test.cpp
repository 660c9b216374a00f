// Every kernel of the registry run by run against a plain reference (start values by unsigned __int128,
// the AND of the 50 window masks at residues taken by %) and the literal kernel's masks and
// vector filter: the same survivors, masks and order for every run. One test per kernel, so
// that a kernel this CPU cannot run shows as skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/constants.hpp"
#include "search/filter_sse2.hpp"
#include "search/kernel.hpp"
#include "search/loop_nest.hpp"
#include "search/per_k.hpp"
#include "search/residue_ok.hpp"
#include "search/window_mask.hpp"
#include "tests/support/search_cases.hpp"

namespace varn {
namespace {

using u128 = unsigned __int128;

// The run by definition: start value c59 is (start53 + c59*INC59) mod CRT_MOD.
std::vector<RunSurvivor> reference_run(std::int64_t start53, std::int64_t INC59) {
  std::vector<RunSurvivor> out;
  for (std::int32_t c59 = 0; c59 < RUN_LENGTH; ++c59) {
    const auto x = static_cast<std::int64_t>(
        (static_cast<u128>(start53) + static_cast<u128>(c59) * static_cast<u128>(INC59)) %
        static_cast<u128>(CRT_MOD));
    std::uint64_t mask = ~std::uint64_t{0};
    for (int k = 0; k < MASKED_PRIME_COUNT; ++k) mask &= window_mask(k)[x % SIEVE_PRIMES[k]];
    if (mask != 0) out.push_back({x, mask, c59, 0});
  }
  return out;
}

// The same run through the literal kernel: scalar masks, then the vector filter.
std::vector<RunSurvivor> literal_run(std::int64_t start53, const PerK& v) {
  std::vector<RunSurvivor> out;
  std::int64_t x = start53;
  ScalarResidues residues = scalar_residues(x);
  for (std::int32_t c59 = 0; c59 < RUN_LENGTH; ++c59) {
    std::uint64_t mask = scalar_mask(residues);
    if (mask != 0) mask = vector_filter(mask, x);
    if (mask != 0) out.push_back({x, mask, c59, 0});
    if (c59 + 1 < RUN_LENGTH) step_scalar_residues(residues, v.INC59_RES, advance_start(x, v.INC59));
  }
  return out;
}

void expect_same(const std::vector<RunSurvivor>& want, const RunSurvivor* got, int count,
                 const char* what, std::int64_t start53) {
  ASSERT_EQ(static_cast<int>(want.size()), count) << what << " start53 " << start53;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(want[i].start59, got[i].start59) << what << " start53 " << start53 << " #" << i;
    EXPECT_EQ(want[i].mask, got[i].mask) << what << " start53 " << start53 << " #" << i;
    EXPECT_EQ(want[i].c59, got[i].c59) << what << " start53 " << start53 << " #" << i;
  }
}

// Runs in the order of the nest (which the kernels' memory of the previous run follows),
// with runs left out and jumps to arbitrary start values (which it must notice), and the
// extreme start values 0 and CRT_MOD - 1.
void check_runs(const SieveKernel& kernel, std::int32_t K, std::int32_t SHIFT, std::mt19937_64& random) {
  SCOPED_TRACE(::testing::Message() << "K " << K << " SHIFT " << SHIFT);
  const test::MxcsrGuard mxcsr;
  const PerK v = prepare_k(K);
  build_residue_ok(v.STEP);
  build_window_masks(SHIFT);
  const VectorControl control = init_reciprocals();

  // Start values 0 and CRT_MOD - 1, and those that make a row of the run exactly 0.
  std::vector<std::int64_t> starts = {0, CRT_MOD - 1};
  for (const int row : {1, 2, 17, 34})
    starts.push_back(static_cast<std::int64_t>(
        (static_cast<u128>(CRT_MOD) - static_cast<u128>(row) * v.INC59 % CRT_MOD) % CRT_MOD));
  // Whole level-47 blocks as the nest walks them, the second with its runs 3..27 left out.
  std::int64_t start47 = v.START_BASE;
  std::vector<std::size_t> whole47;  // where the whole start47s begin in starts
  for (int c47 = 0; c47 < 3; ++c47) {
    if (c47 != 1) whole47.push_back(starts.size());
    std::int64_t start53 = start47;
    for (int c53 = 0; c53 < 53 - SIEVE_TERMS; ++c53) {
      if (c47 != 1 || c53 < 3 || c53 > 27) starts.push_back(start53);
      advance_start(start53, v.INC53);
    }
    advance_start(start47, v.INC47);
  }
  for (int i = 0; i < 40; ++i) starts.push_back(static_cast<std::int64_t>(random() % CRT_MOD));

  std::vector<std::vector<RunSurvivor>> want;
  for (const std::int64_t start53 : starts) {
    want.push_back(reference_run(start53, v.INC59));
    const std::vector<RunSurvivor> literal = literal_run(start53, v);
    expect_same(want.back(), literal.data(), static_cast<int>(literal.size()), "literal", start53);
  }
  // The kernel over the whole sequence, its runs following one another as in the nest.
  RunSurvivor got[RUN_LENGTH];
  kernel.entry.prepare(v);
  for (std::size_t i = 0; i < starts.size(); ++i)
    expect_same(want[i], got, kernel.entry.sieve_run(v, starts[i], got), kernel.name, starts[i]);
  // The runs of one call in one list: run i's survivors, in order and marked with i, where
  // the runs before it end.
  const auto expect_call = [&](std::size_t first, int n, const RunSurvivor* got, int count) {
    int at = 0;
    for (int i = 0; i < n; ++i) {
      const int size = static_cast<int>(want[first + i].size());
      ASSERT_LE(at + size, count) << kernel.name << " start53 " << starts[first + i];
      for (int k = at; k < at + size; ++k) ASSERT_EQ(got[k].run, i) << kernel.name << " #" << k;
      expect_same(want[first + i], got + at, size, kernel.name, starts[first + i]);
      at += size;
    }
    EXPECT_EQ(at, count) << kernel.name;
  };
  // The runs of each whole start47 in one call, as the nest hands them on.
  {
    RunSurvivor runs[29 * RUN_LENGTH];
    for (const std::size_t first : whole47)
      expect_call(first, 29, runs, kernel.entry.sieve_runs(v, &starts[first], 29, runs));
  }
  // And over several runs per call: 29 runs that need not be those of a start47, and other
  // counts, so that calls begin and end everywhere in the sequence.
  for (const int per_call : {29, 1, 2, 7}) {
    SCOPED_TRACE(::testing::Message() << per_call << " runs per call");
    RunSurvivor runs[29 * RUN_LENGTH];
    for (std::size_t first = 0; first < starts.size(); first += per_call) {
      const int n = static_cast<int>(std::min<std::size_t>(per_call, starts.size() - first));
      expect_call(first, n, runs, kernel.entry.sieve_runs(v, &starts[first], n, runs));
    }
  }
  restore_rounding(control);
}

// One test per row of the registry; a row this CPU cannot run is reported as skipped.
class RunSieve : public ::testing::TestWithParam<std::size_t> {
 protected:
  const SieveKernel& kernel() const { return sieve_kernels()[GetParam()]; }
  void SetUp() override {
    if (!kernel().available()) GTEST_SKIP() << kernel().name << " does not run on this CPU";
  }
};

std::string row_name(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string name = sieve_kernels()[info.param].name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}


// K: the first ones, prime factors 61 and 61*67 (tables with a single zero), the first K
// whose split uses both parts, the largest admissible K, random ones. SHIFT: both ends and
// the values around the period 61 and the window width.
TEST_P(RunSieve, GivesTheReferenceRuns) {
  auto random = test::seeded_rng("RunSieve K and start values");
  const std::int32_t largest = test::largest_admissible_k();
  const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
      {1, 0},      {1, 1},          {1, 63},       {1, 64},       {2, 1000},
      {61, 0},     {61 * 67, 35608}, {17836, 64},   {largest, 35608}, {largest, 0},
      {test::random_admissible_k(random), 1000},
      {test::random_admissible_k(random), static_cast<std::int32_t>(random() % 35609)}};
  for (const auto& [K, SHIFT] : cases) check_runs(kernel(), K, SHIFT, random);
}

// How far the rows of a run wrap past CRT_MOD depends on INC59 = t*CRT_MOD/59 alone, and the
// slice tables size their masks by it: one K for every t = 1..58 covers each width, both
// ends (a row that wraps at every step, one that almost never does) and the widths that
// fill their last byte exactly.
TEST_P(RunSieve, EveryStepOfTheRunGivesTheReferenceRuns) {
  auto random = test::seeded_rng("RunSieve every INC59");
  std::vector<bool> seen(59, false);
  int covered = 0;
  for (std::int32_t K = 1; covered < 58; ++K) {
    if (!is_admissible_k(K)) continue;
    const std::int64_t INC59 = prepare_k(K).INC59;
    ASSERT_EQ(INC59 % (CRT_MOD / 59), 0) << "K " << K;
    const auto t = static_cast<std::size_t>(INC59 / (CRT_MOD / 59));
    ASSERT_TRUE(t >= 1 && t <= 58) << "K " << K;
    if (seen[t]) continue;
    seen[t] = true;
    ++covered;
    check_runs(kernel(), K, static_cast<std::int32_t>(random() % 35609), random);
  }
}

// A kernel may sieve the run it expects next ahead of the call that asks for it. When the
// tables change in between (another SHIFT of the same K, whose runs follow by the same
// INC53, or another K), the run asked for next is exactly the one it expected, and it must
// be sieved with the new tables.
TEST_P(RunSieve, NoRunIsSievedWithTheTablesOfAnotherSetUp) {
  const test::MxcsrGuard mxcsr;
  RunSurvivor got[RUN_LENGTH];
  // (K, SHIFT) in turn; each step sieves a run, sets up the next pair and asks for the run
  // that follows the last one in the nest.
  const std::vector<std::pair<std::int32_t, std::int32_t>> setups = {
      {1, 0}, {1, 5}, {1, 64}, {2, 64}, {1, 64}};
  std::int64_t start53 = prepare_k(1).START_BASE;
  for (std::size_t i = 0; i < setups.size(); ++i) {
    const auto [K, SHIFT] = setups[i];
    SCOPED_TRACE(::testing::Message() << "K " << K << " SHIFT " << SHIFT);
    const PerK v = prepare_k(K);
    build_residue_ok(v.STEP);
    build_window_masks(SHIFT);
    const VectorControl control = init_reciprocals();
    kernel().entry.prepare(v);
    const std::vector<RunSurvivor> want = reference_run(start53, v.INC59);
    expect_same(want, got, kernel().entry.sieve_run(v, start53, got), kernel().name, start53);
    restore_rounding(control);
    // The run after it within its start47 under the next set-up's K: for the same K, the
    // one just expected.
    if (i + 1 < setups.size()) advance_start(start53, prepare_k(setups[i + 1].first).INC53);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, RunSieve, ::testing::Range<std::size_t>(0, sieve_kernels().size()),
                         row_name);

// The slice tables order a prime's masks along the step INC59 mod p, which must not be 0:
// INC59 is a non-zero multiple of CRT_MOD/59 below CRT_MOD for every admissible K.
TEST(RunSieveStep, TheStepOfARunMovesEveryMaskResidue) {
  auto random = test::seeded_rng("RunSieve K");
  std::vector<std::int32_t> ks = {1, 2, 17836, test::largest_admissible_k()};
  for (int i = 0; i < 2000; ++i) ks.push_back(test::random_admissible_k(random));
  for (const std::int32_t K : ks) {
    const std::int64_t INC59 = prepare_k(K).INC59;
    for (int k = 0; k < MASKED_PRIME_COUNT; ++k)
      ASSERT_NE(INC59 % SIEVE_PRIMES[k], 0) << "K " << K << " p " << SIEVE_PRIMES[k];
  }
}

}  // namespace
}  // namespace varn
