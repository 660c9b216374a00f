// A run over a range of K, shared by every program: the range from the parameters (LINEAR
// indices turned into K values, a range the per-K search cannot take refused), its progress,
// and the one K loop, which hands each admissible K to the program's search with the
// program's sink.
#pragma once

#include <cstdint>

#include "driver/parameters.hpp"
#include "driver/run.hpp"
#include "search/search_k.hpp"

namespace varn {

// The range of the parameters, with the line "Linear parameters transform to: ..." on standard
// output when LINEAR turned indices into K values and announce_transform is set. Before any
// file is written, refuses (its message on standard
// error, status 1) a range the per-K search cannot take: a LINEAR index beyond the last K
// accepted, an admissible K outside 1..K_LIMIT, SHIFT outside 0..SHIFT_LIMIT, or a SHIFT so
// high that the first term tested of the largest K's candidates reaches 2^62 (the message
// names the largest SHIFT that works). Inadmissible K (0 among them) are never searched and
// may lie anywhere.
// The progress is not counted yet.
Run run_range_of(const Parameters& parameters, bool announce_transform);

// Sets K_TOTAL to the number of admissible K of the run's range and K_DONE to those below
// start_k, the K a resumed run starts at.
void count_range_progress(Run& run, std::int32_t start_k);

// How a program searches one K (search_k, the device search, a test's script): every pass
// from ITER to 6, reported to the sink.
class KSearch {
 public:
  virtual void search(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER, SearchSink& sink) = 0;

 protected:
  ~KSearch() = default;
};

// search_k itself, on this CPU's sieve kernel.
class CpuSearch final : public KSearch {
 public:
  void search(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER, SearchSink& sink) override {
    search_k(K, SHIFT, ITER, sink);
  }
};

// A program's sink for a whole run: what the search reports, and what follows each K and the
// last one.
class RunSink : public SearchSink {
 public:
  // After the last pass of K.
  virtual void k_done(std::int32_t /*K*/) {}
  // After the K loop, with its final K (KMAX + 1, or the start K when that is larger): the
  // final checkpoint, at that K with ITER 0.
  virtual void run_done(std::int32_t K) = 0;

 protected:
  ~RunSink() = default;
};

// The K loop: every admissible K from start_k to KMAX in ascending order through search with
// sink, the first K searched from pass ITER and every later one from pass 0, K_DONE counted
// after each; then run_done. The run's progress is counted from start_k already
// (count_range_progress).
void run_range(Run& run, std::int32_t start_k, std::int32_t ITER, KSearch& search, RunSink& sink);

}  // namespace varn
