// With VARN_BENCH_SPEED_K=K, one full K per sieve kernel in the same run, its time split into
// sieve and verification (both base-2 tests). The fixed pipeline slice of every kernel is in
// bench_search.cpp, the base-2 tests per second of both tests in bench_verify.cpp.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "search/kernel.hpp"
#include "search/loop_nest.hpp"
#include "verify/extend_progression.hpp"
#include "verify/prime_q_x86.hpp"
#include "verify/prp_fast.hpp"

namespace varn {
namespace {

constexpr std::int64_t START_VALUES_PER_BLOCK = 19 * 23 * 29 * 35;

// Keeps every survivor of the seven passes for the verification to be timed apart.
struct KeepingConsumer {
  std::vector<std::int64_t>& kept;
  std::int64_t blocks = 0;
  Visit pass(std::int32_t, std::int32_t, std::int32_t) { return Visit::examine; }
  Visit block(const LoopPosition&) { return ++blocks, Visit::examine; }
  Visit run(const LoopPosition&) { return Visit::examine; }
  Visit candidate(const LoopPosition&, std::int64_t n, std::int64_t) {
    kept.push_back(n);
    return Visit::examine;
  }
};

// One full K: the sieve with every survivor kept, then the verification of the survivors
// (extend_progression's scans, the confirmation replaced by a count) once with the
// Montgomery test and once with the x87 test, each timed. No checkpoints, no results file.
template <class Kernel>
void BM_FullK(benchmark::State& state) {
  if (!kernel_runs_here<Kernel>()) {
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
    search_passes<Kernel>(K, 0, 0, consumer);
    const auto t1 = std::chrono::steady_clock::now();
    const std::int64_t STEP = static_cast<std::int64_t>(K) * PRIM23;
    std::int64_t runs_fast = 0, runs_x87 = 0;
    for (const std::int64_t n : survivors)
      extend_progression_with(prp_base2_fast, [&](std::int32_t, std::int32_t, std::int64_t) { ++runs_fast; },
                              n, STEP, K);
    const auto t2 = std::chrono::steady_clock::now();
    for (const std::int64_t n : survivors)
      extend_progression_with(prp_base2, [&](std::int32_t, std::int32_t, std::int64_t) { ++runs_x87; },
                              n, STEP, K);
    const auto t3 = std::chrono::steady_clock::now();
    if (runs_fast != runs_x87) state.SkipWithError("the two tests found different runs");
    state.counters["sieve_s"] = std::chrono::duration<double>(t1 - t0).count();
    state.counters["verify_fast_s"] = std::chrono::duration<double>(t2 - t1).count();
    state.counters["verify_x87_s"] = std::chrono::duration<double>(t3 - t2).count();
    state.counters["candidates"] = static_cast<double>(survivors.size());
    state.counters["runs_of_10"] = static_cast<double>(runs_fast);
    state.SetItemsProcessed(consumer.blocks * START_VALUES_PER_BLOCK);
  }
  state.SetLabel(Kernel::name);
}
const int full_k_registered = [] {
  if (const char* k = std::getenv("VARN_BENCH_SPEED_K")) {
    for (auto* bench : {benchmark::RegisterBenchmark("BM_FullK/literal", BM_FullK<Sse2LiteralKernel>),
                        benchmark::RegisterBenchmark("BM_FullK/sse2_slice", BM_FullK<SliceSse2Kernel>),
                        benchmark::RegisterBenchmark("BM_FullK/avx2_slice", BM_FullK<SliceAvx2Kernel>)})
      bench->Arg(std::atoi(k))->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
  }
  return 0;
}();

}  // namespace
}  // namespace varn
