// The LINEAR walk and the range check. Loop variables are 64-bit so that a range ending at the
// largest 32-bit value cannot overflow them; admissible K are dense (by Jacobsthal's bound, fewer
// than 2^8 consecutive integers can share a factor with eight primes), so every scan stops soon.
#include "driver/search_range.hpp"

#include "base/fatal.hpp"

#include <algorithm>
#include <array>

namespace varn {

namespace {

// The first admissible K of first..last, or last + 1 when there is none.
std::int64_t first_admissible(std::int64_t first, std::int64_t last) {
  std::int64_t k = first;
  while (k <= last && !is_admissible_k(static_cast<std::int32_t>(k))) ++k;
  return k;
}

// The last admissible K of first..last, or first - 1 when there is none.
std::int64_t last_admissible(std::int64_t first, std::int64_t last) {
  std::int64_t k = last;
  while (k >= first && !is_admissible_k(static_cast<std::int32_t>(k))) --k;
  return k;
}

}  // namespace

LinearTransform linear_transform(std::int32_t KMIN, std::int32_t KMAX, std::int32_t LINEAR) {
  LinearTransform result;
  result.KMIN = KMIN;
  result.KMAX = KMAX;
  if (LINEAR == 0 || KMIN < 1 || KMIN > KMAX) return result;
  result.applied = true;
  if (KMAX > LINEAR_INDEX_LIMIT) {
    result.refused = true;
    return result;
  }
  // countdown[i] is the distance from t to the next multiple of ADMISSIBILITY_PRIMES[i]. Between t and
  // the nearest of those multiples every integer is admissible, so the walk moves from one
  // inadmissible integer to the next instead of one integer at a time, still without dividing.
  std::array<std::int32_t, 8> countdown = ADMISSIBILITY_PRIMES;
  std::int32_t t = 0;
  std::int32_t count = 0;  // admissible integers in 1..t
  // Moves t to the target-th admissible integer; target <= LINEAR_INDEX_LIMIT keeps t at or
  // below K_LIMIT.
  const auto walk_to = [&](std::int32_t target) {
    while (count < target) {
      const std::int32_t gap = *std::min_element(countdown.begin(), countdown.end());
      // t + 1 .. t + gap - 1 are admissible, t + gap is not.
      const int step = count + (gap - 1) >= target ? target - count : gap;
      t += step;
      count += step == gap ? gap - 1 : step;
      // Branch-free: which counters reach 0 follows no pattern a predictor could learn.
      for (std::size_t i = 0; i < countdown.size(); ++i) {
        countdown[i] -= step;
        countdown[i] += ADMISSIBILITY_PRIMES[i] & -static_cast<int>(countdown[i] == 0);
      }
    }
  };
  walk_to(KMIN);
  result.KMIN = t;
  walk_to(KMAX);
  result.KMAX = t;
  return result;
}

bool has_admissible_k(std::int32_t first, std::int32_t last) {
  return first_admissible(first, last) <= last;
}

RangeCheck check_search_range(std::int32_t first, std::int32_t last, std::int32_t SHIFT) {
  RangeCheck check;
  const std::int64_t below = first_admissible(first, std::min<std::int64_t>(last, 0));
  if (below <= std::min<std::int64_t>(last, 0)) {
    check.status = RangeStatus::k_below;
    check.K = static_cast<std::int32_t>(below);
    return check;
  }
  const std::int64_t above = first_admissible(std::max<std::int64_t>(first, K_LIMIT + 1LL), last);
  if (above <= last) {
    check.status = RangeStatus::k_above;
    check.K = static_cast<std::int32_t>(above);
    return check;
  }
  if (!has_admissible_k(first, last)) return check;
  if (SHIFT < 0 || SHIFT > SHIFT_LIMIT) {
    check.status = RangeStatus::shift_outside;
    return check;
  }
  // The bound falls as K grows, so the largest K of the range decides.
  const auto largest_k = static_cast<std::int32_t>(last_admissible(first, last));
  if (SHIFT > largest_working_shift(largest_k)) {
    check.status = RangeStatus::shift_meets_guard;
    check.K = largest_k;
    check.largest_shift = largest_working_shift(largest_k);
    check.safe_shift = largest_safe_shift(largest_k);
  }
  return check;
}

void exit_unless_searchable(const RangeCheck& check, const RangeSubject& subject) {
  if (check.status == RangeStatus::ok) return;
  switch (check.status) {
    case RangeStatus::ok:
      return;
    case RangeStatus::k_below:
      fatal_printf("KMIN=%d would search K below 1 (K=%d); the search accepts K from 1 to %d.\n",
                   subject.KMIN, check.K, K_LIMIT);
    case RangeStatus::k_above:
      fatal_printf("KMAX=%d would search K above %d (K=%d); the search accepts K from 1 to %d.\n",
                   subject.KMAX, K_LIMIT, check.K, K_LIMIT);
    case RangeStatus::shift_outside:
      fatal_printf("SHIFT=%d is outside the range the search accepts: SHIFT from 0 to %d.\n",
                   subject.SHIFT, SHIFT_LIMIT);
    case RangeStatus::shift_meets_guard:
      // For small K every SHIFT that starts is safe; for larger K the SHIFTs between the two
      // bounds start, but a long enough run of probable primes near the top reaches 2^62.
      if (check.safe_shift == check.largest_shift)
        fatal_printf("SHIFT=%d would stop at the range guard of the probable-prime test: with K=%d the "
                     "first term tested of its largest candidates reaches 2^62. The largest SHIFT that works for this range is %d.\n",
                     subject.SHIFT, check.K, check.largest_shift);
      fatal_printf("SHIFT=%d would stop at the range guard of the probable-prime test: with K=%d the "
                   "first term tested of its largest candidates reaches 2^62. The largest SHIFT that is safe for this range is %d; "
                   "up to SHIFT %d a run starts, but a survivor whose run of probable primes climbs to 2^62 stops it there too.\n",
                   subject.SHIFT, check.K, check.safe_shift, check.largest_shift);
  }
}

}  // namespace varn
