// Throughput of the per-K search with the literal SSE2 kernel: start values per second
// through the whole candidate pipeline on a fixed slice (K = 1, SHIFT = 0, pass 0, the
// first 8 (c37, c41, c3, c5) blocks), and, when VARN_BENCH_FULL_K names a K, one full K.
#include <benchmark/benchmark.h>

#include <cstdlib>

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
  Visit pass(std::int32_t, std::int32_t, std::int32_t iter) {
    return iter < pass_limit ? Visit::examine : Visit::stop;
  }
  Visit block(const LoopPosition&) {
    if (block_limit != 0 && blocks == block_limit) return Visit::stop;
    ++blocks;
    return Visit::examine;
  }
  Visit run(const LoopPosition&) { return Visit::examine; }
  Visit candidate(const LoopPosition&, std::int64_t, std::int64_t) {
    ++candidates;
    return Visit::examine;
  }
};

// The kernel is a template parameter so that faster kernels can be measured beside the
// literal one in the same run.
template <class Kernel>
void BM_PipelineSlice(benchmark::State& state) {
  if (!kernel_runs_here<Kernel>()) {
    state.SkipWithError("kernel not available on this CPU");
    return;
  }
  std::int64_t candidates = 0, start_values = 0;
  for (auto _ : state) {
    CountingConsumer consumer{8};
    consumer.pass_limit = 1;
    search_passes<Kernel>(1, 0, 0, consumer);
    candidates = consumer.candidates;
    start_values += consumer.blocks * START_VALUES_PER_BLOCK;
  }
  state.SetItemsProcessed(start_values);  // items = start values
  state.counters["candidates"] = static_cast<double>(candidates);
}
BENCHMARK(BM_PipelineSlice<Sse2LiteralKernel>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelineSlice<SliceSse2Kernel>)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PipelineSlice<SliceAvx2Kernel>)->Unit(benchmark::kMillisecond)->UseRealTime();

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
