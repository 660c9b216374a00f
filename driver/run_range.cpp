// The range of a run and the one K loop. Loop variables are 64-bit so that a range ending at
// the largest 32-bit value cannot overflow them.
#include "driver/run_range.hpp"

#include <algorithm>
#include <cstdio>

#include "base/constants.hpp"
#include "base/fatal.hpp"
#include "driver/search_range.hpp"

namespace varn {

// A non-empty range whose admissible K all lie in 1..K_LIMIT ends below the largest 32-bit
// value (itself admissible), so KMAX + 1 and the loop's final K always fit 32 bits.
static_assert(is_admissible_k(INT32_MAX));

Run run_range_of(const Parameters& parameters, bool announce_transform) {
  Run run;
  run.KMIN = parameters.KMIN;
  run.KMAX = parameters.KMAX;
  run.SHIFT = parameters.SHIFT;
  // LINEAR indices become K values here; the walk refuses an index whose K the search rejects.
  const LinearTransform transform = linear_transform(run.KMIN, run.KMAX, parameters.LINEAR);
  if (transform.refused)
    fatal_printf("KMAX=%d as a LINEAR index would search K above %d; the search accepts K from 1 to %d, "
                 "that is LINEAR indices from 1 to %d.\n",
                 run.KMAX, K_LIMIT, K_LIMIT, LINEAR_INDEX_LIMIT);
  if (transform.applied) {
    run.KMIN = transform.KMIN;
    run.KMAX = transform.KMAX;
    if (announce_transform)
      std::printf("Linear parameters transform to: KMIN=%d, KMAX=%d\n", run.KMIN, run.KMAX);
  }
  // SHIFT low enough that no candidate starts its scan at 2^62 or above: a run that would be
  // certain to stop at the range guard, at every restart again.
  exit_unless_searchable(check_search_range(run.KMIN, run.KMAX, run.SHIFT),
                         {.KMIN = run.KMIN, .KMAX = run.KMAX, .SHIFT = run.SHIFT});
  return run;
}

void count_range_progress(Run& run, std::int32_t start_k) {
  run.K_TOTAL = 0;
  run.K_DONE = 0;
  for (std::int64_t i = run.KMIN; i <= run.KMAX; ++i) {
    if (!is_admissible_k(static_cast<std::int32_t>(i))) continue;
    ++run.K_TOTAL;
    if (i < start_k) ++run.K_DONE;
  }
}

void run_range(Run& run, std::int32_t start_k, std::int32_t ITER, KSearch& search, RunSink& sink) {
  std::int64_t K = start_k;
  for (; K <= run.KMAX; ++K) {
    if (!is_admissible_k(static_cast<std::int32_t>(K))) continue;
    search.search(static_cast<std::int32_t>(K), run.SHIFT, ITER, sink);
    sink.k_done(static_cast<std::int32_t>(K));
    ITER = 0;
    ++run.K_DONE;
  }
  sink.run_done(static_cast<std::int32_t>(std::max<std::int64_t>(K, start_k)));
}

}  // namespace varn
