// The bridge from a sieve survivor n to its run of base-2 probable primes through n + 5*STEP:
// a forward scan from n + 5*STEP that must reach ten terms, then a backward scan from
// n + 4*STEP that stops at a failing term or at the first term that is not positive.
#pragma once

#include <cstdint>

#include "search/constants.hpp"

namespace varn {

void extend_progression(std::int64_t n, std::int64_t STEP, std::int32_t K);

// extend_progression over any base-2 test prp(term) -> 0/1 (which guards the range of the
// terms) and any report(count, K, first); the program instantiates it with prp_base2 and
// report_progression, tests with fakes.
template <class Prp, class Report>
void extend_progression_with(const Prp& prp, const Report& report, std::int64_t n,
                             std::int64_t STEP, std::int32_t K) {
  // A term that wraps negative is caught by the range guard of prp.
  std::int32_t count = 0;
  std::int64_t term = wrapping_add(n, wrapping_mul(5, STEP));
  while (prp(term) != 0) {
    ++count;
    term = wrapping_add(term, STEP);
  }
  if (count < MIN_LENGTH) return;
  term = wrapping_add(n, wrapping_mul(4, STEP));
  while (term > 0 && prp(term) != 0) {
    ++count;
    term = wrapping_add(term, -STEP);
  }
  report(count, K, wrapping_add(term, STEP));
}

}  // namespace varn
