// Confirmation of a run with the nine bases 2..23, the Solution/Non-Solution lines and the
// append-only results file "SOL-VARN.txt". A run with a failing term is split there and both
// parts are confirmed again, so every stretch of ten or more confirmed terms is reported.
#pragma once

#include <array>
#include <cstdint>

#include "base/constants.hpp"
#include "base/fatal.hpp"
#include "verify/prime_q_x86.hpp"
#include "verify/results_file.hpp"

namespace varn {

// Confirms the run first, first + STEP, ... of length terms and reports it into results_file.
void report_progression(std::int32_t length, std::int32_t K, std::int64_t first,
                        ResultsFile& results_file);

// The bases every term of a reported progression passes, tried in this order.
inline constexpr std::array<std::int64_t, 9> PRP_BASES = {2, 3, 5, 7, 11, 13, 17, 19, 23};

// The lines and records of the real program: "Solution:" on standard output, then the
// record in results_file (opened at the first solution; a failure to open or to write
// ends the process); "Non-Solution:" on standard output only.
struct ResultsSink {
  ResultsFile& results_file;
  void solution(std::int32_t length, std::int32_t K, std::int64_t first) const;
  void non_solution(std::int32_t length, std::int32_t K, std::int64_t first) const;
};

// report_progression over any probable-prime test prp(base, term) -> 0/1 and any sink with
// solution() and non_solution(); the program instantiates it with strong_prp and
// ResultsSink, tests with fakes that script which terms fail.
template <class Prp, class Sink>
void report_progression_with(const Prp& prp, const Sink& sink, std::int32_t length,
                             std::int32_t K, std::int64_t first) {
  if (length < MIN_LENGTH) return;
  // Both factors are 32-bit, so the product always fits.
  const std::int64_t STEP = (std::int64_t)K * PRIM23;
  static_assert((__int128)INT32_MIN * PRIM23 >= INT64_MIN &&
                (__int128)INT32_MAX * PRIM23 <= INT64_MAX);
  std::int32_t i = 0;  // index of the first failing term; length when all pass
  // An even first term is the failing term itself: nothing is tested or guarded.
  if (first % 2 != 0) {
    std::int64_t term = first;
    for (; i < length; ++i) {
      if (outside_modulus_range(term)) fatal("VARN-boinc: modulus out of range.\n");
      bool passed = true;
      for (const std::int64_t base : PRP_BASES) {
        if (prp(base, term) == 0) {
          passed = false;
          break;
        }
      }
      if (!passed) break;
      term = wrapping_add(term, STEP);
    }
  }
  if (i >= length) {
    sink.solution(length, K, first);
    return;
  }
  sink.non_solution(length, K, first);
  report_progression_with(prp, sink, i, K, first);
  // The part after the failing term starts at ((i + 1) * 23#) * K + first, in 64-bit
  // wrap-around arithmetic (K widened with its sign).
  const std::int64_t offset = wrapping_mul((std::int64_t)(i + 1) * PRIM23, K);
  report_progression_with(prp, sink, length - i - 1, K, wrapping_add(offset, first));
}

}  // namespace varn
