// Throughput of the per-K search with every sieve kernel of the registry: start values per
// second through the whole candidate pipeline on a fixed slice (SHIFT = 0, pass 0, the first 8
// (c37, c41, c3, c5) blocks) of a K of every entry width of the byte tables, E = 9..13: the
// kernels' code differs by E, and so does their speed.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "search/candidate_tests.hpp"
#include "search/kernel.hpp"
#include "search/kernel_slice_tables.hpp"
#include "search/loop_nest.hpp"

namespace varn {
namespace {

// Counts what reaches extend_progression; stops after a number of blocks (0: never).
struct CountingConsumer {
  std::int64_t block_limit;
  std::int64_t blocks = 0, candidates = 0;
  std::int32_t pass_limit = ITER_COUNT;
  Visit pass(std::int32_t, std::int32_t iter) {
    return iter < pass_limit ? Visit::examine : Visit::stop;
  }
  Visit block(const LoopPosition&) {
    if (block_limit != 0 && blocks == block_limit) return Visit::stop;
    ++blocks;
    return Visit::examine;
  }
  static constexpr bool examines_every_run = true;  // as the program's search
  Visit run(const LoopPosition&) { return Visit::examine; }
  Visit candidate(const LoopPosition&, std::int64_t, std::int64_t) {
    ++candidates;
    return Visit::examine;
  }
};

// Every kernel of the registry is measured in the same run, the literal one as the baseline;
// the argument is K.
void BM_PipelineSlice(benchmark::State& state, const SieveKernel* kernel) {
  if (!kernel->available()) {
    state.SkipWithError("kernel not available on this CPU");
    return;
  }
  const auto K = static_cast<std::int32_t>(state.range(0));
  std::int64_t candidates = 0, start_values = 0;
  for (auto _ : state) {
    CountingConsumer consumer{8};
    consumer.pass_limit = 1;
    search_passes(K, 0, 0, *kernel, consumer);
    candidates = consumer.candidates;
    start_values += consumer.blocks * START_VALUES_PER_BLOCK;
  }
  state.SetItemsProcessed(start_values);  // items = start values
  state.counters["candidates"] = static_cast<double>(candidates);
  state.counters["E"] = static_cast<double>(slice_tables.entry_bytes);
}
// A K of each entry width: 17836 (E = 9), 1 (10), 4 (11), 2 (12), 5 (13).
const int slice_registered = [] {
  for (const SieveKernel& kernel : sieve_kernels())
    benchmark::RegisterBenchmark((std::string("BM_PipelineSlice/") + kernel.name).c_str(),
                                 BM_PipelineSlice, &kernel)
        ->ArgName("K")
        ->Args({17836})
        ->Args({1})
        ->Args({4})
        ->Args({2})
        ->Args({5})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  return 0;
}();

// The candidate tests (7..23, the byte tables of 337..541) on the positions the kernel hands
// on, as the nest makes them: the sieved windows of random runs of K, each set bit a
// candidate n, with the tables of K. The literal kernel sieves them (it needs nothing but the
// window masks).
std::vector<std::int64_t> sieved_candidates(std::int32_t K, int count) {
  const PerK v = prepare_k(K);
  build_residue_ok(v.STEP);
  build_window_masks(0);
  const VectorControl control = init_reciprocals();
  const SieveKernel& literal = sieve_kernels()[0];
  literal.entry.prepare(v);
  std::mt19937_64 random(20270103);
  std::vector<std::int64_t> out;
  RunSurvivor survivors[RUN_LENGTH];
  while (static_cast<int>(out.size()) < count) {
    const int n = literal.entry.sieve_run(v, static_cast<std::int64_t>(random() % CRT_MOD), survivors);
    for (int i = 0; i < n; ++i)
      for (std::uint64_t mask = survivors[i].mask; mask != 0; mask &= mask - 1)
        out.push_back(survivors[i].start59 + __builtin_ctzll(mask) * CRT_MOD);
  }
  restore_rounding(control);
  out.resize(count);
  return out;
}

// One candidate at a time, leaving at its first failure (as the nest tested them before the
// batches), against keep_passing_candidates over batches of the size the nest's come in. This
// measures the tests' arithmetic with their tables in the first-level cache: here one at a
// time is the faster (3 Jan 2027, Zen 5: 157 against 116 million candidates per second), yet
// in the whole pass, between the kernel's calls, the batches are (the tests one at a time
// made pass 6 of ten K 4% slower with the sparse kernel, 1.7% with AVX2).
void BM_CandidateTests(benchmark::State& state, bool batched) {
  const auto K = static_cast<std::int32_t>(state.range(0));
  constexpr int count = 1 << 14, per_batch = 256;
  const std::vector<std::int64_t> candidates = sieved_candidates(K, count);
  static CandidateBatch<per_batch> batch;
  std::int64_t passed = 0;
  for (auto _ : state) {
    passed = 0;
    if (!batched) {
      for (const std::int64_t n : candidates) passed += passes_candidate_tests(n) ? 1 : 0;
    } else {
      for (int first = 0; first < count; first += per_batch) {
        for (int i = 0; i < per_batch; ++i) batch.n[i] = candidates[first + i], batch.where[i] = 0;
        batch.count = per_batch;
        keep_passing_candidates(batch);
        passed += batch.count;
      }
    }
    benchmark::DoNotOptimize(passed);
  }
  state.SetItemsProcessed(state.iterations() * count);  // items = candidates
  state.counters["passed"] = static_cast<double>(passed) / count;
}
BENCHMARK_CAPTURE(BM_CandidateTests, one_by_one, false)->ArgName("K")->Arg(1)->Arg(5);
BENCHMARK_CAPTURE(BM_CandidateTests, batch, true)->ArgName("K")->Arg(1)->Arg(5);

}  // namespace
}  // namespace varn
