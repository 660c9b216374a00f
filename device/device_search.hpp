// The per-K search on an OpenCL device: the host walks the blocks (ITER, c37, c41, c3, c5)
// of the loop nest, the device sieves batches of them by all 89 primes (one work item per
// run of 59), and the host hands the survivors on in the loop nest's order, with their loop
// positions. Two batches are in flight while the host works on the previous one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/opencl_session.hpp"
#include "search/loop_nest.hpp"

namespace varn::device {

inline constexpr int RUNS_PER_BLOCK = (43 - SIEVE_TERMS) * (47 - SIEVE_TERMS) * (53 - SIEVE_TERMS);

// The primes of the device filter in the order it tries them: by the share of the window
// each one strikes (24/p for the sieve primes, 1/q for 7..23), largest first, so that most
// windows are empty after few primes. The order changes the work, not the survivors.
std::vector<std::int32_t> filter_prime_order();

// One step of the device filter: a prime, or (for the first 16 primes of the order) the
// product of two consecutive ones, whose bit string holds both verdicts. Pairs take a window
// through the first 16 primes in 8 steps instead of 16 (10.0 steps per start value instead of
// 16.7 on average) for 9.9 KB more of local memory.
struct FilterModulus {
  std::int32_t modulus, p, q;  // q = 0 for a single prime
};
inline constexpr int PAIRED_PRIMES = 16;
std::vector<FilterModulus> filter_moduli();

struct DeviceCandidate {
  LoopPosition position;
  std::int64_t n;
  bool operator==(const DeviceCandidate&) const = default;
};

// What the device search reports to. Calls come in the loop nest's order.
class DeviceConsumer {
 public:
  virtual ~DeviceConsumer() = default;
  // Asked once per K before any work for each kept block (inner indices 0): false leaves
  // the block out (tests sieve slices; the product keeps every block).
  virtual bool wants_block(const LoopPosition&) { return true; }
  // At the start of each pass ITER..6, after every survivor of the earlier passes (the device
  // may already sieve the pass's first batches). stop ends the search of this K; skip is
  // taken as examine (blocks are chosen by wants_block).
  virtual Visit pass(std::int32_t K, std::int32_t ITER) = 0;
  // The survivors of one batch, in order; stop ends the search of this K.
  virtual Visit candidates(const DeviceCandidate* first, std::size_t count, std::int64_t STEP) = 0;
};

// A batch of 16 blocks is 203 K work items (7.1 M start values): enough for a GPU's lanes
// many times over, short enough that two in flight keep the host's part hidden. On PoCL, 16 and
// 64 blocks gave the same rate. A batch leaves about 5 500 survivor records, so 32 768 records
// of room (512 KiB) overflow only for runs of unusual density; an overflow costs one rerun.
struct DeviceSearchSettings {
  int blocks_per_batch = 16;
  std::uint32_t initial_capacity = 1 << 15;
};

// What one search did, for tests and benchmarks. The split of the host's time: waiting for a
// batch to come back, and handing its survivors on (ordering, expanding, the consumer's work).
struct DeviceSearchStats {
  std::uint64_t batches = 0, reruns = 0, start_values = 0, survivor_records = 0;
  double wait_seconds = 0, host_seconds = 0;
};

// The device state of a session: buffers of the two slots, the kernels, the tables.
class DeviceSearch {
 public:
  explicit DeviceSearch(Session& session, DeviceSearchSettings settings = {});
  ~DeviceSearch();
  DeviceSearch(const DeviceSearch&) = delete;
  DeviceSearch& operator=(const DeviceSearch&) = delete;

  // Passes ITER..6 of K (the contract of search_k); ITER >= 7 searches nothing.
  void search(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER, DeviceConsumer& consumer);
  const DeviceSearchStats& stats() const { return stats_; }
  std::uint32_t capacity() const { return capacity_; }

  struct Batch {
    std::size_t first_block, block_count;
    std::int32_t ITER;
    bool opens_pass;
  };
  struct Slot {
    cl_command_queue queue = nullptr;
    cl_kernel kernel = nullptr;
    cl_mem start43 = nullptr, counter = nullptr, out = nullptr;
    std::uint32_t out_capacity = 0;
    std::vector<std::uint64_t> start43_host;
    std::uint32_t counter_host[2] = {0, 0};
    std::vector<std::uint32_t> records;  // 4 words per survivor record
    cl_event done = nullptr;
    std::size_t batch = 0;
    bool busy = false;
  };

 private:
  void upload_tables(std::int32_t SHIFT);  // for the K of v_ (residue_ok built)
  void launch(Slot& slot, std::size_t batch);
  void collect(Slot& slot);
  void ensure_out_capacity(Slot& slot, std::uint32_t records);
  void expand(const Slot& slot, std::int32_t SHIFT, std::vector<DeviceCandidate>& out) const;

  Session& session_;
  DeviceSearchSettings settings_;
  DeviceSearchStats stats_;
  std::uint32_t capacity_;
  std::vector<FilterModulus> moduli_;
  std::uint32_t bit_words_ = 0;
  std::size_t local_size_ = 0;  // work items per group
  cl_mem primes_ = nullptr, bits_ = nullptr, offsets_ = nullptr;
  Slot slots_[2];
  // Per K: the kept blocks with their start43, the batches, the offsets of the inner levels.
  PerK v_{};
  std::vector<LoopPosition> blocks_;
  std::vector<std::int64_t> block_start43_;
  std::vector<Batch> batches_;
  std::int64_t off43_[19], off47_[23], off53_[29];
};

}  // namespace varn::device
