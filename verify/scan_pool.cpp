// The scan of one survivor without side effects, and the pool that runs them in chunks.
#include "verify/scan_pool.hpp"

#include <algorithm>

#include "base/float_control.hpp"
#include "base/platform.hpp"
#include "verify/extend_progression.hpp"
#include "verify/prime_q_x86.hpp"
#include "verify/prp_fast.hpp"

namespace varn {

ScanOutcome scan_survivor(std::int64_t n, std::int64_t STEP, std::int32_t K) {
  ScanOutcome outcome{ScanOutcome::nothing, 0, 0};
  bool outside = false;
  // The test of the program's extension, except that a term outside its range stops the
  // scan here instead of ending the process.
  const auto prp = [&outside](std::int64_t term) {
    if (outside_modulus_range(term)) {
      outside = true;
      return 0;
    }
    return strong_prp2_montgomery(term);
  };
  const auto report = [&outcome](std::int32_t count, std::int32_t, std::int64_t first) {
    outcome = {ScanOutcome::report, count, first};
  };
  extend_progression_with(prp, report, n, STEP, K);
  if (outside) outcome = {ScanOutcome::out_of_range, 0, 0};
  return outcome;
}

unsigned pool_threads_beside_caller() {
  const int cores = usable_cores();
  return cores > 1 ? static_cast<unsigned>(cores - 1) : 0;
}

namespace {
constexpr std::size_t CHUNK = 8;
}

ScanPool::ScanPool(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ScanPool::~ScanPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ScanPool::take_chunks() {
  for (;;) {
    std::size_t first;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (next_ >= count_) return;
      first = next_;
      next_ = std::min(count_, next_ + CHUNK);
    }
    const std::size_t last = std::min(count_, first + CHUNK);
    for (std::size_t i = first; i < last; ++i)
      out_[i] = scan_survivor(n_[i], STEP_, K_);
  }
}

void ScanPool::work() {
  // The x87 test is the fallback of the Montgomery one: this thread's unit in extended
  // precision, as the main thread's.
  set_extended_precision();
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      ++active_;
    }
    take_chunks();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --active_;
    }
    finished_.notify_all();
  }
}

void ScanPool::scan(const std::int64_t* n, std::size_t count, std::int64_t STEP, std::int32_t K,
                    ScanOutcome* out) {
  if (count == 0) return;  // no need to wake the threads
  {
    std::lock_guard<std::mutex> lock(mutex_);
    n_ = n, count_ = count, next_ = 0, STEP_ = STEP, K_ = K, out_ = out;
    ++generation_;
  }
  wake_.notify_all();
  take_chunks();
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [&] { return next_ >= count_ && active_ == 0; });
  count_ = 0;
}

}  // namespace varn
