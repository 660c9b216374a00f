// Throughput of the per-K search with every sieve kernel of the registry: start values per
// second through the whole candidate pipeline on a fixed slice (K = 1, SHIFT = 0, pass 0, the
// first 8 (c37, c41, c3, c5) blocks), and, when VARN_BENCH_FULL_K names a K, one full K with
// the literal kernel.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "search/kernel.hpp"
#include "search/loop_nest.hpp"

namespace varn {
namespace {

constexpr std::int64_t START_VALUES_PER_BLOCK = 19 * 23 * 29 * 35;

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

// Every kernel of the registry is measured in the same run, the literal one as the baseline.
void BM_PipelineSlice(benchmark::State& state, const SieveKernel* kernel) {
  if (!kernel->available()) {
    state.SkipWithError("kernel not available on this CPU");
    return;
  }
  std::int64_t candidates = 0, start_values = 0;
  for (auto _ : state) {
    CountingConsumer consumer{8};
    consumer.pass_limit = 1;
    search_passes(1, 0, 0, *kernel, consumer);
    candidates = consumer.candidates;
    start_values += consumer.blocks * START_VALUES_PER_BLOCK;
  }
  state.SetItemsProcessed(start_values);  // items = start values
  state.counters["candidates"] = static_cast<double>(candidates);
}
const int slice_registered = [] {
  for (const SieveKernel& kernel : sieve_kernels())
    benchmark::RegisterBenchmark((std::string("BM_PipelineSlice/") + kernel.name).c_str(),
                                 BM_PipelineSlice, &kernel)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  return 0;
}();

// One full K (all seven passes), without the progression extension; opt in with
// VARN_BENCH_FULL_K=K because it runs for minutes.
void BM_FullK(benchmark::State& state) {
  const auto k = static_cast<std::int32_t>(state.range(0));
  for (auto _ : state) {
    CountingConsumer consumer{0};
    search_passes<Sse2LiteralKernel>(k, 0, 0, consumer);
    state.counters["candidates"] = static_cast<double>(consumer.candidates);
    state.SetItemsProcessed(consumer.blocks * START_VALUES_PER_BLOCK);
  }
}
const int full_k_registered = [] {
  if (const char* k = std::getenv("VARN_BENCH_FULL_K"))
    benchmark::RegisterBenchmark("BM_FullK", BM_FullK)
        ->Arg(std::atoi(k))
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  return 0;
}();

}  // namespace
}  // namespace varn
