// The search behind real_runs(): sieve the first terms so that terms 0..9 avoid the primes
// up to 1000, then confirm and extend the survivors with the exact oracle.
#include "tests/support/real_progressions.hpp"

#include "base/constants.hpp"
#include "tests/support/int128_oracle.hpp"

namespace varn::test {

std::vector<RealRun> find_real_runs(std::int32_t K, std::int64_t low, std::int64_t high) {
  constexpr int SIEVE_LIMIT = 1000;
  const std::int64_t STEP = (std::int64_t)K * PRIM23;
  std::vector<std::uint8_t> struck((std::size_t)(high - low + 1), 0);
  for (std::int64_t p = 2; p < SIEVE_LIMIT; ++p) {
    if (!test::oracle::is_prime((std::uint64_t)p)) continue;
    // A prime of the step divides all terms or none: the first term decides.
    const std::int64_t terms = STEP % p == 0 ? 1 : MIN_LENGTH;
    for (std::int64_t term = 0; term < terms; ++term) {
      // first + term*STEP = 0 (mod p) for first = -term*STEP (mod p).
      const std::int64_t residue = ((-(term * STEP) % p) + p) % p;
      for (std::int64_t first = low + ((residue - low % p) % p + p) % p; first <= high;
           first += p) {
        struck[(std::size_t)(first - low)] = 1;
      }
    }
  }
  std::vector<RealRun> runs;
  const auto prime = [](std::int64_t v) { return v > 0 && test::oracle::is_prime((std::uint64_t)v); };
  for (std::int64_t first = low; first <= high; ++first) {
    if (struck[(std::size_t)(first - low)]) continue;
    if (prime(first - STEP)) continue;  // not the lowest term of its run
    std::int32_t length = 0;
    while (prime(first + length * STEP)) ++length;
    if (length >= MIN_LENGTH) runs.push_back({length, K, first});
  }
  return runs;
}

const std::vector<RealRun>& real_runs() {
  static const std::vector<RealRun> runs = [] {
    std::vector<RealRun> all;
    for (std::int32_t K = 1; K <= 12; ++K) {
      for (const RealRun& run : find_real_runs(K, 1001, 2000000)) all.push_back(run);
    }
    for (const RealRun& run : find_real_runs(1, PRIM23 + 1, PRIM23 + 2000000)) all.push_back(run);
    return all;
  }();
  return runs;
}

}  // namespace varn::test
