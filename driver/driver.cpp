// The program's main routine: banner, x87 precision, parameters, LINEAR transform, the refusal
// of ranges the per-K search cannot take, resume decision, counting pass, K loop over the
// admissible K and the final checkpoint. Every fatal exit happens inside the routines it calls.
#include "driver/driver.hpp"

#include "base/build_info.hpp"
#include "base/constants.hpp"
#include "base/fatal.hpp"
#include "base/float_control.hpp"
#include "driver/checkpoint.hpp"
#include "driver/parameters.hpp"
#include "driver/run_lock.hpp"
#include "driver/search_range.hpp"
#include "driver/state.hpp"
#include "search/search_k.hpp"
#include "verify/extend_progression.hpp"

#include <algorithm>
#include <cstdio>

namespace varn {

namespace {

#if defined(__clang__)
#define VARN_TOOL_CHAIN "clang " __clang_version__
#elif defined(__GNUC__)
#define VARN_TOOL_CHAIN "g++ " __VERSION__
#else
#define VARN_TOOL_CHAIN "an unidentified C++ compiler"
#endif

// __DATE__ is "Mmm dd yyyy" with a blank for a missing tens digit of the day. The tool-chain
// text starts with the version and the commit, so a result can be traced to its build.
void print_banner(const char* kernel_name) {
  std::printf("Compiled %s with varn %s (commit %s), %s, C++%ld, sieve kernel: %s\n", __DATE__,
              program_version(), build_commit(), VARN_TOOL_CHAIN, __cplusplus / 100 % 100,
              kernel_name != nullptr ? kernel_name : search_kernel_name());
}

// LINEAR indices become K values here; the walk refuses an index whose K the search rejects.
void apply_linear_transform(std::int32_t LINEAR) {
  const LinearTransform transform = linear_transform(KMIN, KMAX, LINEAR);
  if (!transform.applied) return;
  if (transform.refused)
    fatal_printf("KMAX=%d as a LINEAR index would search K above %d; the search accepts K from 1 to %d, "
                 "that is LINEAR indices from 1 to %d.\n",
                 KMAX, K_LIMIT, K_LIMIT, LINEAR_INDEX_LIMIT);
  KMIN = transform.KMIN;
  KMAX = transform.KMAX;
  std::printf("Linear parameters transform to: KMIN=%d, KMAX=%d\n", KMIN, KMAX);
}

// Before any file is written: every admissible K of the range in 1..K_LIMIT, SHIFT in
// 0..SHIFT_LIMIT and low enough that no candidate starts its scan at 2^62 or above (a run that
// would be certain to stop at the range guard, at every restart again). Inadmissible K (0
// among them) are never searched and may lie anywhere.
void refuse_range_outside_contract(std::int32_t SHIFT) {
  exit_unless_searchable(check_search_range(KMIN, KMAX, SHIFT),
                         {.KMIN = KMIN, .KMAX = KMAX, .SHIFT = SHIFT});
}

// A non-empty range whose admissible K all lie in 1..K_LIMIT ends below the largest 32-bit
// value (itself admissible), so KMAX + 1 and the loop's final K always fit 32 bits.
static_assert(is_admissible_k(INT32_MAX));

}  // namespace

int driver_main(int argc, char** argv, SearchFunction search, const ProgramFace& face) {
  print_banner(face.kernel_name);
  switch_to_extended_precision(stdout);
  // Before the parameter file, the state file or the results file is touched.
  lock_working_directory();
  const Parameters parameters = read_parameters(argc, argv, face.usage_options);
  KMIN = parameters.KMIN;
  KMAX = parameters.KMAX;
  const std::int32_t SHIFT = parameters.SHIFT;
  apply_linear_transform(parameters.LINEAR);
  refuse_range_outside_contract(SHIFT);

  const Resumption resumption = read_state(KMIN, KMAX, SHIFT);
  std::int32_t start_k = KMIN;
  std::int32_t ITER = 0;
  if (resumption.resume) {
    start_k = resumption.K;
    ITER = resumption.ITER;
    std::printf("Resuming search from the checkpoint in %s.\n", STATE_FILE);
  } else {
    std::printf("Beginning a new search with parameters from %s.\n",
                parameters.from_file ? PARAMETER_FILE : "the command line");
  }

  count_range_progress(start_k);
  // An empty range gives a negative count of skipped K, as the formula says; it is taken in
  // 64 bits because KMAX - KMIN of an empty range can pass 32 bits.
  const long long skipped = (static_cast<long long>(KMAX) - KMIN + 1) - K_TOTAL;
  std::printf("%d K in this range remaining to be searched (%lld skipped, %d done).\n",
              K_TOTAL - K_DONE, skipped, K_DONE);
  std::fflush(stdout);

  std::int64_t K = start_k;
  for (; K <= KMAX; ++K) {
    if (!is_admissible_k(static_cast<std::int32_t>(K))) continue;
    search(static_cast<std::int32_t>(K), SHIFT, ITER);
    ITER = 0;
    ++K_DONE;
  }
  write_checkpoint(SHIFT, static_cast<std::int32_t>(std::max<std::int64_t>(K, start_k)), 0);
  return 0;
}

int program_main(int argc, char** argv) {
  SearchSink sink{write_checkpoint, extend_progression};
  sink.survivors = extend_progressions;
  set_search_sink(sink);
  return driver_main(argc, argv, search_k);
}

}  // namespace varn
