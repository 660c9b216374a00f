// vector_filter: per pair of primes, idx = x - p*((-(x*r) - C) + C) with C = 1.5*2^52 in
// the paired-double unit under rounding toward zero, then AND of the window masks at idx.
// The groups stop early once the mask is zero; an AND with zero stays zero.
#include "search/filter_sse2.hpp"

#include <emmintrin.h>
#include <xmmintrin.h>

#include "base/float_control.hpp"
#include "search/window_mask.hpp"

namespace varn {

namespace {
// For y < 2^51, C + y lies in [2^52, 2^53), where doubles are exactly 1 apart: subtracting
// C from -y under truncation drops the fraction of y, adding C back is exact.
constexpr double FLOOR_CONSTANT = 6755399441055744.0;  // 1.5 * 2^52
static_assert(FLOOR_CONSTANT == 1.5 * 4503599627370496.0);
}  // namespace

alignas(16) double reciprocal_pairs[2 * PAIR_COUNT];
std::uint32_t saved_sse_control;

void init_reciprocals() {
  saved_sse_control = round_toward_zero();
  for (int k = 0; k < PAIR_COUNT; ++k) {
    __m128d primes = _mm_load_pd(prime_pairs.data() + 2 * k);
    __m128d ones = _mm_set1_pd(1.0);
    // The operands are compile-time constants: hide them from the optimiser, which would
    // otherwise fold the division with rounding to nearest.
    asm volatile("" : "+x"(primes), "+x"(ones));
    _mm_store_pd(reciprocal_pairs + 2 * k, _mm_div_pd(ones, primes));
  }
}

void restore_rounding() { load_mxcsr(saved_sse_control); }

namespace {

// The two table indices of pair k for nx = -x in both lanes.
inline __m128i pair_indices(int k, __m128d nx) {
  const __m128d c = _mm_set1_pd(FLOOR_CONSTANT);
  __m128d t = _mm_mul_pd(_mm_load_pd(reciprocal_pairs + 2 * k), nx);  // -y, y = x*r
  t = _mm_sub_pd(t, c);                                              // -(C + floor(y))
  t = _mm_add_pd(t, c);                                              // -floor(y)
  t = _mm_mul_pd(t, _mm_load_pd(prime_pairs.data() + 2 * k));               // -p*floor(y)
  t = _mm_sub_pd(t, nx);                                             // x - p*floor(y)
  return _mm_cvtpd_epi32(t);
}

inline __m128d negated_pair(std::int64_t x) {
  // Exact: x < 2^53.
  return _mm_sub_pd(_mm_setzero_pd(), _mm_set1_pd(static_cast<double>(x)));
}

// One group of pairs, computed side by side: the low lanes are ANDed in pair order, then
// the high lanes.
template <int FirstPair, int Pairs>
inline std::uint64_t filter_group(std::uint64_t mask, __m128d nx) {
  std::int32_t low[Pairs], high[Pairs];
  for (int i = 0; i < Pairs; ++i) {
    const __m128i idx = pair_indices(FirstPair + i, nx);
    low[i] = _mm_cvtsi128_si32(idx);
    high[i] = _mm_cvtsi128_si32(_mm_srli_si128(idx, 4));
  }
  for (int i = 0; i < Pairs; ++i)
    mask &= window_mask_block[WINDOW_MASK_OFFSET[PAIR_LANES.low[FirstPair + i]] + low[i]];
  for (int i = 0; i < Pairs; ++i)
    mask &= window_mask_block[WINDOW_MASK_OFFSET[PAIR_LANES.high[FirstPair + i]] + high[i]];
  return mask;
}

}  // namespace

std::uint64_t vector_filter(std::uint64_t mask, std::int64_t x) {
  static_assert(GROUP_PAIRS[0] + GROUP_PAIRS[1] + GROUP_PAIRS[2] + GROUP_PAIRS[3] +
                    GROUP_PAIRS[4] == PAIR_COUNT);
  const __m128d nx = negated_pair(x);
  mask = filter_group<0, 4>(mask, nx);
  if (mask == 0) return 0;
  mask = filter_group<4, 4>(mask, nx);
  if (mask == 0) return 0;
  mask = filter_group<8, 4>(mask, nx);
  if (mask == 0) return 0;
  mask = filter_group<12, 4>(mask, nx);
  if (mask == 0) return 0;
  return filter_group<16, 5>(mask, nx);
}

void vector_filter_indices(std::int64_t x, std::int32_t index[2 * PAIR_COUNT]) {
  const __m128d nx = negated_pair(x);
  for (int k = 0; k < PAIR_COUNT; ++k) {
    const __m128i idx = pair_indices(k, nx);
    index[2 * k] = _mm_cvtsi128_si32(idx);
    index[2 * k + 1] = _mm_cvtsi128_si32(_mm_srli_si128(idx, 4));
  }
}

}  // namespace varn
