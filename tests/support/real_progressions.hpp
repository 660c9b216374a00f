// Real progressions of primes with difference K*23#, found by a small search of their own:
// a sieve by the primes up to 1000 over the first terms, then every term checked by the
// unsigned __int128 oracle. Tests use them where real numbers show the behaviour.
#pragma once

#include <cstdint>
#include <vector>

namespace varn::test {

struct RealRun {
  std::int32_t length;  // number of consecutive prime terms, at least 10
  std::int32_t K;
  std::int64_t first;   // the lowest term: first - K*23# is composite or not positive
};

// Maximal runs of at least ten primes whose first term lies in [low, high] (low > 1000).
std::vector<RealRun> find_real_runs(std::int32_t K, std::int64_t low, std::int64_t high);

// A fixed sample, computed once: first terms up to 2*10^6 for K = 1..12, and for K = 1
// first terms just above the step, where the term below the run is a real composite.
const std::vector<RealRun>& real_runs();

}  // namespace varn::test
