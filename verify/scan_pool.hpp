// The base-2 scans of extend_progression for a batch of survivors, on threads of their own
// (varn-opencl's host, whose device hands on thousands of survivors at once). The scans are
// pure; what they find is reported afterwards on the calling thread, in the survivors' order,
// so the lines and records come out exactly as one thread would write them.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace varn {

// What the scans of one survivor found: nothing to report, a run to report, or a term
// outside the test's range (the caller runs the real extension, which ends the process
// with the range message exactly where one thread would).
struct ScanOutcome {
  enum Kind : std::uint8_t { nothing, report, out_of_range } kind;
  std::int32_t count;
  std::int64_t first;
};

ScanOutcome scan_survivor(std::int64_t n, std::int64_t STEP, std::int32_t K);

// The threads a pool takes besides the caller's own: one for each core this process may run
// on (its affinity mask, which taskset and Slurm's cpusets narrow), but one.
unsigned pool_threads_beside_caller();

class ScanPool {
 public:
  explicit ScanPool(unsigned threads);  // threads besides the caller's own
  ~ScanPool();
  ScanPool(const ScanPool&) = delete;
  ScanPool& operator=(const ScanPool&) = delete;

  // Scans every survivor n[0 .. count-1]; out[i] belongs to n[i]. Returns when all are done.
  void scan(const std::int64_t* n, std::size_t count, std::int64_t STEP, std::int32_t K,
            ScanOutcome* out);

 private:
  void work();
  void take_chunks();

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::vector<std::thread> threads_;
  std::uint64_t generation_ = 0;
  bool quit_ = false;
  unsigned active_ = 0;
  // The current job.
  const std::int64_t* n_ = nullptr;
  std::size_t count_ = 0, next_ = 0;
  std::int64_t STEP_ = 0;
  std::int32_t K_ = 0;
  ScanOutcome* out_ = nullptr;
};

}  // namespace varn
