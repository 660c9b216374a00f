// With VARN_BENCH_SPEED_K=K, one full K per sieve kernel in the same run, its time split into
// sieve and verification (both base-2 tests). The fixed pipeline slice of every kernel is in
// bench_search.cpp, the base-2 tests per second of both tests in bench_verify.cpp.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "search/kernel.hpp"
#include "search/loop_nest.hpp"
#include "verify/extend_progression.hpp"

namespace varn {
namespace {

// Keeps every survivor of the seven passes for the verification to be timed apart.
struct KeepingConsumer {
  std::vector<std::int64_t>& kept;
  std::int64_t blocks = 0;
  Visit pass(std::int32_t, std::int32_t) { return Visit::examine; }
  Visit block(const LoopPosition&) { return ++blocks, Visit::examine; }
  static constexpr bool examines_every_run = true;  // as the program's search
  Visit run(const LoopPosition&) { return Visit::examine; }
  Visit candidate(const LoopPosition&, std::int64_t n, std::int64_t) {
    kept.push_back(n);
    return Visit::examine;
  }
};

// One full K: the sieve with every survivor kept, then the verification of the survivors
// (extend_progression's scans, the confirmation replaced by a count) once with each base-2
// test of the registry, each timed. No checkpoints, no results file.
void BM_FullK(benchmark::State& state, const SieveKernel* kernel) {
  if (!kernel->available()) {
    state.SkipWithError("kernel not available on this CPU");
    return;
  }
  const auto K = static_cast<std::int32_t>(state.range(0));
  std::vector<std::int64_t> survivors;
  survivors.reserve(8'000'000);
  for (auto _ : state) {
    survivors.clear();
    const auto t0 = std::chrono::steady_clock::now();
    KeepingConsumer consumer{survivors};
    search_passes(K, 0, 0, *kernel, consumer);
    const auto t1 = std::chrono::steady_clock::now();
    state.counters["sieve_s"] = std::chrono::duration<double>(t1 - t0).count();
    const std::int64_t STEP = static_cast<std::int64_t>(K) * PRIM23;
    std::int64_t first_runs = -1;
    for (const Base2Kernel& test : base2_kernels()) {
      std::int64_t runs = 0;
      const auto v0 = std::chrono::steady_clock::now();
      for (const std::int64_t n : survivors)
        extend_progression_with(test.entry.prp_base2,
                                [&](std::int32_t, std::int32_t, std::int64_t) { ++runs; }, n, STEP, K);
      const auto v1 = std::chrono::steady_clock::now();
      state.counters[std::string("verify_s ") + test.name] = std::chrono::duration<double>(v1 - v0).count();
      if (first_runs >= 0 && runs != first_runs) state.SkipWithError("the base-2 tests found different runs");
      first_runs = runs;
    }
    state.counters["candidates"] = static_cast<double>(survivors.size());
    state.counters["runs_of_10"] = static_cast<double>(first_runs);
    state.SetItemsProcessed(consumer.blocks * START_VALUES_PER_BLOCK);
  }
  state.SetLabel(kernel->name);
}
const int full_k_registered = [] {
  if (const char* k = std::getenv("VARN_BENCH_SPEED_K")) {
    for (const SieveKernel& kernel : sieve_kernels())
      benchmark::RegisterBenchmark((std::string("BM_FullK/") + kernel.name).c_str(), BM_FullK, &kernel)
          ->Arg(std::atoi(k))
          ->Iterations(1)
          ->Unit(benchmark::kSecond)
          ->UseRealTime();
  }
  return 0;
}();

}  // namespace
}  // namespace varn
