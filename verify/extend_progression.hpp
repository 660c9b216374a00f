// The bridge from a sieve survivor n to its run of base-2 probable primes through n + 5*STEP:
// a forward scan from n + 5*STEP that must reach ten terms, then a backward scan from
// n + 4*STEP that stops at a failing term or at the first term that is not positive.
#pragma once

#include <cstdint>
#include <span>

#include "base/constants.hpp"
#include "base/kernel_registry.hpp"
#include "verify/results_file.hpp"
#include "verify/tuning.hpp"

namespace varn {

// The program's extension of a survivor, with the base-2 test of extension_kernel() and the
// real confirmation into results_file.
void extend_progression(std::int64_t n, std::int64_t STEP, std::int32_t K,
                        ResultsFile& results_file);
// extend_progression of n[0], ..., n[count-1] in turn, their first terms tested together where
// the base-2 test can (the reports, their order and the range guard are those of the calls
// one by one).
void extend_progressions(const std::int64_t* n, int count, std::int64_t STEP, std::int32_t K,
                         ResultsFile& results_file);

// The base-2 tests the extension can run, all with the verdicts and the range guard of
// prp_base2: the x87 test itself, then its Montgomery form (the default, about three times
// as fast). verdicts(n, count, verdict) gives, for each n[i], the verdict of prp_base2 where
// it can without a side effect and -1 where the term is to be tested by prp_base2 in turn.
struct Base2Test {
  int (*prp_base2)(std::int64_t n);
  void (*verdicts)(const std::int64_t* n, int count, int* verdict);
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
                             std::int64_t STEP, std::int32_t K, int first_verdict = -1) {
  // A term that wraps negative is caught by the range guard of prp. first_verdict: that of
  // n + 5*STEP when the caller has it, -1 when prp is to test it.
  std::int32_t count = 0;
  std::int64_t term = wrapping_add(n, wrapping_mul(5, STEP));
  while ((first_verdict >= 0 ? first_verdict : prp(term)) != 0) {
    first_verdict = -1;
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

// extend_progressions over any test and report: the first terms of up to FIRST_TERMS_AT_ONCE
// survivors at a time through verdicts(terms, count, verdict), then each survivor through
// extend_progression_with in turn.
template <class Verdicts, class Prp, class Report>
void extend_progressions_with(const Verdicts& verdicts, const Prp& prp, const Report& report,
                              const std::int64_t* n, int count, std::int64_t STEP, std::int32_t K) {
  constexpr int AT_ONCE = FIRST_TERMS_AT_ONCE;
  for (int first = 0; first < count; first += AT_ONCE) {
    const int m = count - first < AT_ONCE ? count - first : AT_ONCE;
    std::int64_t term[AT_ONCE];
    int verdict[AT_ONCE];
    for (int i = 0; i < m; ++i) term[i] = wrapping_add(n[first + i], wrapping_mul(5, STEP));
    verdicts(term, m, verdict);
    for (int i = 0; i < m; ++i) extend_progression_with(prp, report, n[first + i], STEP, K, verdict[i]);
  }
}

}  // namespace varn
