// The paired-double vector filter of the 42 primes 101..331 (the literal kernel): x mod p as
// x - p*floor(x*r) with r a truncated reciprocal, the floor taken by the 1.5*2^52 trick,
// which is only correct while the vector unit (MXCSR, FPCR) rounds toward zero.
#pragma once

#include <array>
#include <cstdint>

#include "base/float_control.hpp"
#include "search/sieve_primes.hpp"

namespace varn {

inline constexpr int PAIR_COUNT = 21;
inline constexpr std::array<int, 5> GROUP_PAIRS = {4, 4, 4, 4, 5};  // 8, 8, 8, 8, 10 primes

// Sieve index of the prime in each lane of each pair. Within a group of 2h consecutive
// primes, pair i holds the i-th in the low lane and the (i + h)-th in the high lane.
struct PairLanes {
  std::array<int, PAIR_COUNT> low, high;
};
inline constexpr PairLanes PAIR_LANES = [] {
  PairLanes lanes{};
  int pair = 0, first = VECTOR_SET_FIRST;
  for (int pairs : GROUP_PAIRS) {
    for (int i = 0; i < pairs; ++i, ++pair) {
      lanes.low[pair] = first + i;
      lanes.high[pair] = first + pairs + i;
    }
    first += 2 * pairs;
  }
  return lanes;
}();
static_assert(SIEVE_PRIMES[PAIR_LANES.low[0]] == 101 && SIEVE_PRIMES[PAIR_LANES.high[0]] == 113);
static_assert(SIEVE_PRIMES[PAIR_LANES.low[20]] == 293 && SIEVE_PRIMES[PAIR_LANES.high[20]] == 331);

// 16-byte aligned pairs, low lane first: the primes and their reciprocals 1/p rounded
// toward zero (written by init_reciprocals, strictly below 1/p).
alignas(16) inline constexpr std::array<double, 2 * PAIR_COUNT> prime_pairs = [] {
  std::array<double, 2 * PAIR_COUNT> pairs{};
  for (int k = 0; k < PAIR_COUNT; ++k) {
    pairs[2 * k] = SIEVE_PRIMES[PAIR_LANES.low[k]];
    pairs[2 * k + 1] = SIEVE_PRIMES[PAIR_LANES.high[k]];
  }
  return pairs;
}();
extern double reciprocal_pairs[2 * PAIR_COUNT];
// Sets the vector control word's rounding toward zero and fills reciprocal_pairs; returns the
// word as it found it, for restore_rounding at the end of the same search.
[[nodiscard]] VectorControl init_reciprocals();
// Loads the vector control word back as init_reciprocals found it.
void restore_rounding(VectorControl saved);

// mask AND window_mask_p[x mod p] over the 42 vector-set primes, 0 as soon as a group of
// primes leaves nothing. Requires init_reciprocals in force and 0 <= x <= 2^51.
std::uint64_t vector_filter(std::uint64_t mask, std::int64_t x);

// The table index vector_filter uses for each pair lane (x mod p, or p for a positive
// multiple of p): low lanes in index[2k], high lanes in index[2k + 1]. Same preconditions.
void vector_filter_indices(std::int64_t x, std::int32_t index[2 * PAIR_COUNT]);

}  // namespace varn
