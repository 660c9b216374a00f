// The device path beside the CPU kernels: start values per second over the same blocks
// (K = 1, SHIFT 0, pass 0), and the host's cost per survivor (ordering and expanding the
// records, the base-2 scans). The device is the default one (PoCL here: its threads follow
// POCL_MAX_PTHREAD_COUNT; pin with taskset to compare on the same cores).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device/device_search.hpp"
#include "verify/scan_pool.hpp"
#include "search/kernel.hpp"
#include "search/loop_nest.hpp"

namespace varn {
namespace {

device::Session& session() {
  static device::Session* s = [] {
    auto* opened = new device::Session;
    device::open_session(-1, *opened);
    std::fprintf(stderr, "device: %s\n", opened->description.c_str());
    return opened;
  }();
  return *s;
}

// The first `blocks` kept blocks of pass 0.
class FirstBlocks : public device::DeviceConsumer {
 public:
  explicit FirstBlocks(std::int64_t blocks) : left_(blocks) {}
  bool wants_block(const LoopPosition& q) override { return q.ITER == 0 && left_-- > 0; }
  Visit pass(std::int32_t, std::int32_t) override { return Visit::examine; }
  Visit candidates(const device::DeviceCandidate* first, std::size_t count, std::int64_t) override {
    stream.insert(stream.end(), first, first + count);
    return Visit::examine;
  }
  std::vector<device::DeviceCandidate> stream;

 private:
  std::int64_t left_;
};

void BM_DeviceSlice(benchmark::State& state) {
  const std::int64_t blocks = state.range(0);
  device::DeviceSearchSettings settings;
  settings.blocks_per_batch = static_cast<int>(state.range(1));
  device::DeviceSearch search(session(), settings);
  std::size_t candidates = 0;
  for (auto _ : state) {
    FirstBlocks consumer(blocks);
    search.search(1, 0, 0, consumer);
    candidates = consumer.stream.size();
  }
  state.SetItemsProcessed(state.iterations() * blocks * START_VALUES_PER_BLOCK);
  state.counters["candidates"] = static_cast<double>(candidates);
}
BENCHMARK(BM_DeviceSlice)->Args({64, 1})->Args({64, 4})->Args({64, 16})->Args({64, 64})->Unit(benchmark::kMillisecond)->UseRealTime();

// The same blocks with the host's work of the program on top: every survivor's base-2 scans
// on the pool (all cores but one, beside the device's threads). Against BM_DeviceSlice this
// is the part of the host that the two batches in flight do not hide.
class ScanningBlocks : public FirstBlocks {
 public:
  ScanningBlocks(std::int64_t blocks, ScanPool& pool) : FirstBlocks(blocks), pool_(pool) {}
  Visit candidates(const device::DeviceCandidate* first, std::size_t count, std::int64_t STEP) override {
    // As the program hands them on: the first terms alone, in order.
    n_.resize(count);
    for (std::size_t i = 0; i < count; ++i) n_[i] = first[i].n;
    outcomes_.resize(count);
    pool_.scan(n_.data(), count, STEP, 1, outcomes_.data());
    scanned += count;
    return Visit::examine;
  }
  std::size_t scanned = 0;

 private:
  ScanPool& pool_;
  std::vector<std::int64_t> n_;
  std::vector<ScanOutcome> outcomes_;
};

void BM_DeviceSliceWithScans(benchmark::State& state) {
  const std::int64_t blocks = state.range(0);
  device::DeviceSearch search(session());
  ScanPool pool(pool_threads_beside_caller());
  std::size_t scanned = 0;
  for (auto _ : state) {
    ScanningBlocks consumer(blocks, pool);
    search.search(1, 0, 0, consumer);
    scanned = consumer.scanned;
  }
  state.SetItemsProcessed(state.iterations() * blocks * START_VALUES_PER_BLOCK);
  state.counters["candidates"] = static_cast<double>(scanned);
  // The host's split per run: seconds waiting for the device, seconds handing survivors on.
  const double runs = static_cast<double>(state.iterations());
  state.counters["wait_s"] = search.stats().wait_seconds / runs;
  state.counters["host_s"] = search.stats().host_seconds / runs;
}
BENCHMARK(BM_DeviceSliceWithScans)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

struct BlockLimit {
  std::int64_t left;
  std::size_t candidates = 0;
  Visit pass(std::int32_t, std::int32_t iter) { return iter == 0 ? Visit::examine : Visit::stop; }
  Visit block(const LoopPosition&) { return left-- > 0 ? Visit::examine : Visit::stop; }
  Visit run(const LoopPosition&) { return Visit::examine; }
  Visit candidate(const LoopPosition&, std::int64_t, std::int64_t) {
    ++candidates;
    return Visit::examine;
  }
};

// The CPU kernels of the registry on the same blocks (one thread).
void BM_CpuSlice(benchmark::State& state, const SieveKernel* kernel) {
  if (!kernel->available()) {
    state.SkipWithError("kernel not available on this CPU");
    return;
  }
  const std::int64_t blocks = state.range(0);
  std::size_t candidates = 0;
  for (auto _ : state) {
    BlockLimit consumer{blocks};
    search_passes(1, 0, 0, *kernel, consumer);
    candidates = consumer.candidates;
  }
  state.SetItemsProcessed(state.iterations() * blocks * START_VALUES_PER_BLOCK);
  state.counters["candidates"] = static_cast<double>(candidates);
}
const int cpu_registered = [] {
  for (const SieveKernel& kernel : sieve_kernels())
    benchmark::RegisterBenchmark((std::string("BM_CpuSlice/") + kernel.name).c_str(), BM_CpuSlice, &kernel)
        ->Arg(64)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  return 0;
}();

// The host's part per survivor: the base-2 scans on one thread (the pool divides them).
void BM_ScanPerSurvivor(benchmark::State& state) {
  static std::vector<device::DeviceCandidate> survivors = [] {
    FirstBlocks consumer(16);
    device::DeviceSearch search(session());
    search.search(1, 0, 0, consumer);
    return consumer.stream;
  }();
  const std::int64_t STEP = PRIM23;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(scan_survivor(survivors[i].n, STEP, 1));
    if (++i == survivors.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanPerSurvivor)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varn
