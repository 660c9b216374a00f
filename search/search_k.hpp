// The entry of the per-K search: every pass of one admissible K, from ITER to 6, with the
// sieve kernel of the registry that runs here. What happens at a pass start and to a survivor
// is the caller's business: it hands search_k a sink (the checkpoint writer, the extension).
#pragma once

#include <cstdint>

namespace varn {

// What the search reports to, in the loop nest's order. The caller implements it and owns its
// state; the search keeps nothing of it beyond the call.
class SearchSink {
 public:
  // At the start of pass ITER of K, before its first start value, after every survivor of
  // the passes before it.
  virtual void pass_start(std::int32_t K, std::int32_t ITER) = 0;
  // Candidates n[0 .. count-1] (count >= 1) that passed every sieve, in loop-nest order;
  // STEP = K * PRIM23. search_k hands them on at most SURVIVORS_AT_ONCE at a time, all of them
  // before the next pass_start or block_start and before it returns; other searches may hand
  // on more at once.
  virtual void survivors(const std::int64_t* n, std::int32_t count, std::int64_t STEP,
                         std::int32_t K) = 0;
  // Whether block_start is to be called. Survivors are then also handed on at every block
  // start, so a sink that has no use for blocks gets them in fuller groups.
  virtual bool follows_blocks() const { return false; }
  // At the start of each kept block (c37, c41, c3, c5) of pass ITER, with the blocks of the
  // pass already done and their total, for progress within a pass.
  virtual void block_start(std::int32_t /*ITER*/, std::int32_t /*done*/, std::int32_t /*total*/) {}

 protected:
  ~SearchSink() = default;
};

// Contract: 1 <= K <= K_LIMIT, K admissible, 0 <= SHIFT <= SHIFT_LIMIT, ITER >= 0.
void search_k(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER, SearchSink& sink);

// The kept blocks (c37, c41, c3, c5) of pass ITER, 0..6: 8 for each kept (c37, c41).
std::int32_t blocks_in_pass(std::int32_t ITER);

// The name of the sieve kernel that search_k runs, for the build banner.
const char* search_kernel_name();

}  // namespace varn
