// The bridge from a sieve survivor n to its run of base-2 probable primes through n + 5*STEP:
// a forward scan from n + 5*STEP that must reach ten terms, then a backward scan from
// n + 4*STEP that stops at a failing term or at the first term that is not positive.
#pragma once

#include <cstdint>
#include <span>

#include "base/constants.hpp"
#include "base/kernel_registry.hpp"

namespace varn {

// The program's extension of a survivor, with the base-2 test of extension_kernel() and the
// real confirmation.
void extend_progression(std::int64_t n, std::int64_t STEP, std::int32_t K);

// The base-2 tests the extension can run, all with the verdicts and the range guard of
// prp_base2: the x87 test itself, then its Montgomery form (the default, about three times
// as fast).
struct Base2Test {
  int (*prp_base2)(std::int64_t n);
};
using Base2Kernel = KernelRow<Base2Test>;
std::span<const Base2Kernel> base2_kernels();
const Base2Kernel& extension_kernel();
// For tests and benchmarks; false, and nothing changed, for a row that is not available.
bool set_extension_kernel(const Base2Kernel& kernel);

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
