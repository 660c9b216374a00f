// What the K loop may hand the per-K search: the LINEAR transform from indices to K values and
// the check that every admissible K of a range lies in 1..K_LIMIT and SHIFT in 0..SHIFT_LIMIT.
// Only admissible K are ever searched, so inadmissible values outside the limits are harmless.
#pragma once

#include "base/constants.hpp"
#include "verify/prime_q_x86.hpp"

#include <cstdint>

namespace varn {

// The number of admissible K in 1..n, by inclusion and exclusion over the eight primes.
constexpr std::int64_t count_admissible_up_to(std::int64_t n) {
  std::int64_t count = 0;
  for (int subset = 0; subset < 256; ++subset) {
    std::int64_t product = 1;
    int size = 0;
    for (int i = 0; i < 8; ++i)
      if (subset & (1 << i)) {
        product *= ADMISSIBILITY_PRIMES[i];
        ++size;
      }
    count += (size % 2 == 0 ? 1 : -1) * (n / product);
  }
  return count;
}

// The largest LINEAR index whose K the search accepts: the count of admissible K up to K_LIMIT.
inline constexpr std::int32_t LINEAR_INDEX_LIMIT =
    static_cast<std::int32_t>(count_admissible_up_to(K_LIMIT));
static_assert(count_admissible_up_to(120) == 100);
static_assert(count_admissible_up_to(K_LIMIT) < K_LIMIT);

struct LinearTransform {
  bool applied = false;  // LINEAR non-zero and 1 <= KMIN <= KMAX
  bool refused = false;  // the KMAX index lies beyond LINEAR_INDEX_LIMIT
  std::int32_t KMIN = 0;
  std::int32_t KMAX = 0;
};

// KMIN and KMAX as the KMIN-th and KMAX-th admissible K, walked with eight countdown counters;
// unchanged when the transform does not apply. The walk never passes K_LIMIT.
LinearTransform linear_transform(std::int32_t KMIN, std::int32_t KMAX, std::int32_t LINEAR);

// The extension tests a candidate n first at n + 5*STEP, the start of its forward scan.
inline constexpr std::int64_t FIRST_TESTED_OFFSET = 5;
// Every start value lies in the class of 29 that makes n + 26*STEP a multiple of 29 (the per-K
// test PrepareK.TheTermThatTwentyNineDividesIsNPlus26Steps), so a run of primes through
// n + 5*STEP ends by n + 25*STEP, and the forward scan tests n + 26*STEP at the highest unless
// a base-2 strong pseudoprime lies among the terms.
inline constexpr std::int64_t LAST_TESTED_OFFSET = 26;

// The largest SHIFT at which the term n + OFFSET*STEP of every candidate of the windows stays
// below the probable-prime test's bound 2^62 for this K (1..K_LIMIT). The largest candidate is
// (SHIFT + 64)*CRT_MOD - 1, so the condition is (SHIFT + 64)*CRT_MOD + OFFSET*K*PRIM23 <= 2^62.
constexpr std::int32_t shift_below_bound(std::int32_t K, std::int64_t OFFSET) {
  const std::int64_t room = static_cast<std::int64_t>(MODULUS_LIMIT) - OFFSET * PRIM23 * K;
  return static_cast<std::int32_t>(room / CRT_MOD - WINDOW_SIZE);
}

// Above this SHIFT the first tested term of the largest candidates reaches 2^62: the run is
// certain to stop at the range guard, so it is refused. At or below it a run starts, and only a
// survivor whose run of probable primes climbs from n + 5*STEP to 2^62 can stop it.
constexpr std::int32_t largest_working_shift(std::int32_t K) {
  return shift_below_bound(K, FIRST_TESTED_OFFSET);
}
static_assert(largest_working_shift(1) == 17772);
static_assert(largest_working_shift(K_LIMIT) == 15238);

// At or below this SHIFT no term the scan can reach (n + 26*STEP at the highest) comes to 2^62:
// only a base-2 strong pseudoprime among the terms could stop the run at the guard. For K up to
// 2829 it is largest_working_shift(K); for larger K it lies below it.
constexpr std::int32_t largest_safe_shift(std::int32_t K) {
  return shift_below_bound(K, LAST_TESTED_OFFSET);
}
static_assert(largest_safe_shift(2829) == 17772 && largest_safe_shift(2830) == 17771);
static_assert(largest_safe_shift(587342217) == 4595);

enum class RangeStatus {
  ok,
  k_below,             // an admissible K below 1 would be searched
  k_above,             // an admissible K above K_LIMIT would be searched
  shift_outside,       // some K would be searched with SHIFT outside 0..SHIFT_LIMIT
  shift_meets_guard,   // the largest K's candidates would reach the probable-prime bound 2^62
};

struct RangeCheck {
  RangeStatus status = RangeStatus::ok;
  // With k_below or k_above: the first such K; with shift_meets_guard: the range's largest
  // admissible K, for which SHIFT is largest_working_shift(K) at most.
  std::int32_t K = 0;
  std::int32_t largest_shift = 0;  // with shift_meets_guard: largest_working_shift(K)
  std::int32_t safe_shift = 0;     // with shift_meets_guard: largest_safe_shift(K)
};

// Checks the admissible K of first..last (none when first > last) and, when there is one,
// SHIFT, against the per-K search's contract and against the bound of the probable-prime test.
RangeCheck check_search_range(std::int32_t first, std::int32_t last, std::int32_t SHIFT);

// Whether first..last holds an admissible K at all.
bool has_admissible_k(std::int32_t first, std::int32_t last);

// What a refused check is about, for its message: the range of the parameters. (A resumption
// needs no check of its own: the state reader accepts only K of the checked range.)
struct RangeSubject {
  std::int32_t KMIN = 0, KMAX = 0, SHIFT = 0;
};

// Returns when the check is ok; otherwise prints the refusal of the subject on standard error
// and ends the process with status 1.
void exit_unless_searchable(const RangeCheck& check, const RangeSubject& subject);

}  // namespace varn
