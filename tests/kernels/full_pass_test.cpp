// A whole pass (ITER = 6, about 650 million start values) of a random K and SHIFT with every
// sieve kernel: the literal kernel's candidates in its order, compared by count and an
// order-sensitive hash of every candidate and its position. Slow: about a minute.
#include <gtest/gtest.h>

#include <cstdio>

#include <cstdint>

#include "search/kernel.hpp"
#include "search/loop_nest.hpp"
#include "tests/support/search_cases.hpp"
#include "tests/support/slice.hpp"

namespace varn {
namespace {

// EveryRun: the nest sieves the runs of a start47 in one call of the kernel instead of asking
// for each run.
template <bool EveryRun>
struct HashingConsumer {
  std::uint64_t hash = 0, count = 0;
  Visit pass(std::int32_t, std::int32_t) { return Visit::examine; }
  Visit block(const LoopPosition&) { return Visit::examine; }
  static constexpr bool examines_every_run = EveryRun;
  Visit run(const LoopPosition&) { return Visit::examine; }
  Visit candidate(const LoopPosition& q, std::int64_t n, std::int64_t) {
    for (const std::int64_t v : {std::int64_t{q.c37}, std::int64_t{q.c41}, std::int64_t{q.c3},
                                 std::int64_t{q.c5}, std::int64_t{q.c43}, std::int64_t{q.c47},
                                 std::int64_t{q.c53}, std::int64_t{q.c59}, std::int64_t{q.j}, n})
      hash = test::mix(hash ^ static_cast<std::uint64_t>(v));
    ++count;
    return Visit::examine;
  }
};

template <bool EveryRun = true>
HashingConsumer<EveryRun> last_pass(const SieveKernel& kernel, std::int32_t K, std::int32_t SHIFT) {
  HashingConsumer<EveryRun> consumer;
  search_passes(K, SHIFT, ITER_COUNT - 1, kernel, consumer);
  return consumer;
}

TEST(FullPass, EveryKernelHandsOnTheLiteralStream) {
  auto rng = test::seeded_rng("FullPass K and SHIFT");
  const std::int32_t K = test::random_admissible_k(rng);
  const auto SHIFT = static_cast<std::int32_t>(rng() % (SHIFT_LIMIT + 1));
  SCOPED_TRACE(::testing::Message() << "K = " << K << " SHIFT = " << SHIFT);
  const auto literal = last_pass(sieve_kernels()[0], K, SHIFT);
  std::printf("[ pass     ] K = %d SHIFT = %d: %llu candidates\n", K, SHIFT,
              static_cast<unsigned long long>(literal.count));
  ASSERT_GT(literal.count, 0u);
  for (const SieveKernel& kernel : sieve_kernels().subspan(1)) {
    if (!kernel.available()) {
      std::printf("[ skipped  ] %s: does not run on this CPU\n", kernel.name);
      continue;
    }
    SCOPED_TRACE(kernel.name);
    const auto fast = last_pass(kernel, K, SHIFT);
    EXPECT_EQ(fast.count, literal.count);
    EXPECT_EQ(fast.hash, literal.hash);
  }
  // The same stream when the nest asks for every run and sieves them one at a time.
  SCOPED_TRACE("run by run");
  const auto by_run = last_pass<false>(search_kernel(), K, SHIFT);
  EXPECT_EQ(by_run.count, literal.count);
  EXPECT_EQ(by_run.hash, literal.hash);
}

}  // namespace
}  // namespace varn
