// The entry of the per-K search: every pass of one admissible K, from ITER to 6, with the
// sieve kernel of the registry that runs here. What happens at a pass start and to a survivor
// is the program's business: it installs a sink (the checkpoint writer, the extension).
#pragma once

#include <cstdint>

namespace varn {

struct SearchSink {
  // At the start of each pass, before its first start value.
  void (*pass_start)(std::int32_t SHIFT, std::int32_t K, std::int32_t ITER);
  // Each candidate n that passed every sieve, in loop-nest order; STEP = K * PRIM23.
  void (*survivor)(std::int64_t n, std::int64_t STEP, std::int32_t K);
  // When set: at the start of each kept block (c37, c41, c3, c5) of a pass, with the blocks
  // of the pass already done and their total, for progress within a pass.
  void (*block_start)(std::int32_t ITER, std::int32_t done, std::int32_t total) = nullptr;
  // When set, instead of survivor: the candidates a few at a time, in order, n[0 .. count-1]
  // (at most SURVIVORS_AT_ONCE), all of them before the next pass_start or block_start and
  // before search_k returns.
  void (*survivors)(const std::int64_t* n, std::int32_t count, std::int64_t STEP,
                    std::int32_t K) = nullptr;
};
inline constexpr std::int32_t SURVIVORS_AT_ONCE = 16;

// Installs the sink of the following search_k calls. Until a sink is installed, passes and
// survivors go nowhere.
void set_search_sink(const SearchSink& sink);

// Contract: 1 <= K <= K_LIMIT, K admissible, 0 <= SHIFT <= SHIFT_LIMIT, ITER >= 0.
void search_k(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER);

// The kept blocks (c37, c41, c3, c5) of pass ITER, 0..6: 8 for each kept (c37, c41).
std::int32_t blocks_in_pass(std::int32_t ITER);

// The name of the sieve kernel that search_k runs, for the build banner.
const char* search_kernel_name();

}  // namespace varn
