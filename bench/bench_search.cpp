// Throughput of the per-K search with every sieve kernel of the registry: start values per
// second through the whole candidate pipeline on a fixed slice (SHIFT = 0, pass 0, the first 8
// (c37, c41, c3, c5) blocks) of a K of every entry width of the byte tables, E = 9..13: the
// kernels' code differs by E, and so does their speed.
#include <benchmark/benchmark.h>

#include <string>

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

}  // namespace
}  // namespace varn
