// Strong probable-prime tests per second on odd 62-bit inputs: each kernel of strong_prp (the
// Montgomery form and the x87 ones) to base 2 and to the nine bases of the confirmation, and the
// unsigned __int128 oracle (division-based) in the same run, for the ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tests/support/int128_oracle.hpp"
#include "verify/prime_q_x86.hpp"
#include "verify/prp_fast.hpp"
#include "verify/tuning.hpp"

namespace {

// Odd n in [2^61, 2^62), fixed seed: mostly composites, which cost a full exponentiation
// like the sieve survivors that fail at n + 5*STEP.
const std::vector<std::int64_t>& inputs() {
  static const std::vector<std::int64_t> numbers = [] {
    std::mt19937_64 random(62);
    std::vector<std::int64_t> v(4096);
    for (auto& n : v) n = (std::int64_t)((random() >> 3) | (std::uint64_t{1} << 61) | 1);
    return v;
  }();
  return numbers;
}

template <class Test>
void run_tests(benchmark::State& state, Test test) {
  const auto& numbers = inputs();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(test(numbers[i]));
    i = (i + 1) % numbers.size();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_prp_base2(benchmark::State& state) {
  run_tests(state, [](std::int64_t n) { return varn::prp_base2(n); });
  state.SetLabel(varn::prp_kernel_name());
}

void BM_prp_base2_kernel(benchmark::State& state) {
  const varn::PrpKernel& kernel = varn::prp_kernels()[(std::size_t)state.range(0)];
  if (!kernel.available()) {
    state.SkipWithError("kernel not available on this CPU");
    return;
  }
  run_tests(state, [&](std::int64_t n) { return kernel.entry.strong_prp(2, n); });
  state.SetLabel(kernel.name);
}

// The confirmation's tests: the nine bases of a record's every term, each kernel.
void BM_prp_nine_bases_kernel(benchmark::State& state) {
  const varn::PrpKernel& kernel = varn::prp_kernels()[(std::size_t)state.range(0)];
  if (!kernel.available()) {
    state.SkipWithError("kernel not available on this CPU");
    return;
  }
  constexpr std::int64_t BASES[] = {2, 3, 5, 7, 11, 13, 17, 19, 23};
  run_tests(state, [&](std::int64_t n) {
    int passed = 0;
    for (const std::int64_t base : BASES) passed += kernel.entry.strong_prp(base, n);
    return passed;
  });
  state.SetLabel(kernel.name);
}

// The Montgomery form that the extension runs (same verdicts), on the same inputs.
void BM_prp_base2_montgomery(benchmark::State& state) {
  run_tests(state, [](std::int64_t n) { return varn::prp_base2_fast(n); });
}

// The same tests FIRST_TERMS_AT_ONCE at a time through the verdicts the extension takes for
// first terms (PRP_GROUP squaring chains interleaved); items are tests.
void BM_prp_base2_montgomery_verdicts(benchmark::State& state) {
  const auto& numbers = inputs();
  constexpr int AT_ONCE = varn::FIRST_TERMS_AT_ONCE;
  int verdict[AT_ONCE];
  std::size_t i = 0;
  for (auto _ : state) {
    varn::prp_base2_fast_verdicts(&numbers[i], AT_ONCE, verdict);
    benchmark::DoNotOptimize(verdict);
    i = (i + AT_ONCE) % numbers.size();
  }
  state.SetItemsProcessed(state.iterations() * AT_ONCE);
}

void BM_prp_base2_int128_oracle(benchmark::State& state) {
  run_tests(state, [](std::int64_t n) { return varn::test::oracle::strong_prp(2, (std::uint64_t)n); });
}

// The latency of one modular product: a chain of squarings, each waiting for the last.
// A 62-bit test is about 61 such squarings deep; the other products overlap with them.
void BM_mulmod_square_chain(benchmark::State& state) {
  const varn::PrpKernel& kernel = varn::prp_kernels()[(std::size_t)state.range(0)];
  if (!kernel.available() || kernel.entry.mulmod == nullptr) {
    state.SkipWithError(kernel.available() ? "no x87 product" : "kernel not available on this CPU");
    return;
  }
  const std::int64_t n = (std::int64_t{1} << 62) - 57;
  const long double inv = 1.0L / n;
  std::int64_t l = 1234567890123456789;
  for (auto _ : state) {
    l = kernel.entry.mulmod(l, l, n, inv);
    benchmark::DoNotOptimize(l);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kernel.name);
}

BENCHMARK(BM_prp_base2);
BENCHMARK(BM_prp_base2_kernel)->DenseRange(0, (int)varn::prp_kernels().size() - 1);
BENCHMARK(BM_prp_nine_bases_kernel)->DenseRange(0, (int)varn::prp_kernels().size() - 1);
BENCHMARK(BM_prp_base2_montgomery);
BENCHMARK(BM_prp_base2_montgomery_verdicts);
BENCHMARK(BM_prp_base2_int128_oracle);
BENCHMARK(BM_mulmod_square_chain)->DenseRange(0, (int)varn::prp_kernels().size() - 1);

}  // namespace
