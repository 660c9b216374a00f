// A reproducible slice of the loop nest and a consumer that records what the pipeline hands
// on. Both the pipeline and the reference are asked the same questions of the same slice,
// so their candidate streams must agree exactly.
#pragma once

#include <cstdint>
#include <vector>

#include "search/loop_nest.hpp"
#include "tests/support/reference.hpp"

namespace varn::test {

inline std::uint64_t mix(std::uint64_t x) {  // splitmix64 finaliser
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Passes from a list; the first and the last block of each pass and a sparse pseudo-random choice of
// further blocks; in each chosen block the first few level-59 runs (consecutive start
// values), the very last run and a sparse pseudo-random choice of the others.
struct Slice {
  std::vector<std::int32_t> passes;
  std::uint64_t seed = 1;
  std::uint32_t block_density = 600;  // about one block in this many
  std::uint32_t first_runs = 2;       // runs c53 = 0.. of c43 = c47 = 0
  std::uint32_t run_density = 400;    // about one run in this many

  bool wants_pass(std::int32_t iter) const {
    for (std::int32_t p : passes)
      if (p == iter) return true;
    return false;
  }
  bool wants_block(const LoopPosition& q) const {
    if (q.c3 == 0 && q.c5 == 0 && q.c41 == first_c41(q.ITER, q.c37) && q.c37 == first_c37(q.ITER))
      return true;
    // The last block of a pass, where the sum that forms start43 is largest.
    if (q.c37 == 12 && q.c41 == 16 && q.c3 == 1 && q.c5 == 3) return true;
    return block_density != 0 && hash(q, 1) % block_density == 0;
  }
  bool wants_run(const LoopPosition& q) const {
    if (q.c43 == 0 && q.c47 == 0 && q.c53 < static_cast<std::int32_t>(first_runs)) return true;
    if (q.c43 == 18 && q.c47 == 22 && q.c53 == 28) return true;
    return run_density != 0 && hash(q, 2) % run_density == 0;
  }

 private:
  std::uint64_t hash(const LoopPosition& q, std::uint64_t salt) const {
    std::uint64_t h = mix(seed ^ salt);
    for (std::int32_t v : {q.ITER, q.c37, q.c41, q.c3, q.c5, q.c43, q.c47, q.c53})
      h = mix(h ^ static_cast<std::uint64_t>(v));
    return h;
  }
  // The first kept (c37, c41) of a pass, by the definition of the pruning.
  static std::int32_t first_c37(std::int32_t iter) { return iter > 4 ? iter - 4 : 0; }
  static std::int32_t first_c41(std::int32_t iter, std::int32_t c37) {
    const std::int32_t low = iter - 4 > c37 - 10 ? iter - 4 : c37 - 10;
    return low > 0 ? low : 0;
  }
};

// The reference's candidates of a slice. A sparse slice can miss every survivor (for some
// seeds K = 2, SHIFT = 63 does): other runs are drawn from the same seed until the slice
// reaches some (at most 16 times), and the slice keeps the seed that did. Empty only when
// none did.
inline std::vector<reference::Candidate> reference_of_reaching_slice(std::int32_t K, std::int32_t SHIFT,
                                                                     std::int32_t ITER, Slice& slice) {
  std::vector<reference::Candidate> expected = reference::candidates(K, SHIFT, ITER, slice);
  for (int redraw = 0; expected.empty() && redraw < 16; ++redraw) {
    slice.seed = slice.seed * 6364136223846793005ULL + 1442695040888963407ULL;
    expected = reference::candidates(K, SHIFT, ITER, slice);
  }
  return expected;
}

// Records the pipeline's survivors with their loop positions for a slice.
struct Recorder {
  const Slice& slice;
  std::vector<test::reference::Candidate> candidates;
  std::vector<std::int32_t> passes_started;

  Visit pass(std::int32_t, std::int32_t iter) {
    passes_started.push_back(iter);
    return slice.wants_pass(iter) ? Visit::examine : Visit::skip;
  }
  Visit block(const LoopPosition& q) { return slice.wants_block(q) ? Visit::examine : Visit::skip; }
  Visit run(const LoopPosition& q) { return slice.wants_run(q) ? Visit::examine : Visit::skip; }
  Visit candidate(const LoopPosition& q, std::int64_t n, std::int64_t) {
    candidates.push_back({q, n});
    return Visit::examine;
  }
};

// The same record of a slice when the nest sieves every run of a block, as the program's
// search does (the runs of a start47 in one kernel call): the survivors of the runs the
// slice does not want are dropped here instead of being skipped.
struct EveryRunRecorder : Recorder {
  static constexpr bool examines_every_run = true;
  Visit candidate(const LoopPosition& q, std::int64_t n, std::int64_t step) {
    return slice.wants_run(q) ? Recorder::candidate(q, n, step) : Visit::examine;
  }
};

// The literal kernel, counting its calls and those made with an empty mask.
struct CountingKernel {
  static inline std::uint64_t calls = 0, empty_mask_calls = 0;
  static std::uint64_t filter(std::uint64_t mask, std::int64_t x) {
    ++calls;
    if (mask == 0) ++empty_mask_calls;
    return vector_filter(mask, x);
  }
};

}  // namespace varn::test
