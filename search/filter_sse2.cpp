// vector_filter: per pair of primes, idx = x - p*((-(x*r) - C) + C) with C = 1.5*2^52 in
// paired doubles under rounding toward zero, then AND of the window masks at idx.
// The groups stop early once the mask is zero; an AND with zero stays zero.
#include "search/filter_sse2.hpp"

#include "base/float_control.hpp"
#include "search/window_mask.hpp"

namespace varn {

namespace {
// For y < 2^51, C + y lies in [2^52, 2^53), where doubles are exactly 1 apart: subtracting
// C from -y under truncation drops the fraction of y, adding C back is exact.
constexpr double FLOOR_CONSTANT = 6755399441055744.0;  // 1.5 * 2^52
static_assert(FLOOR_CONSTANT == 1.5 * 4503599627370496.0);

// A pair of doubles in one 16-byte vector register (SSE2, NEON): GCC's generic vectors, so
// the same arithmetic compiles on every target.
typedef double Pair __attribute__((vector_size(16)));
typedef std::int32_t IndexPair __attribute__((vector_size(8)));

inline Pair load_pair(const double* p) { return *reinterpret_cast<const Pair*>(p); }
inline Pair splat(double x) { return Pair{x, x}; }
}  // namespace

alignas(16) double reciprocal_pairs[2 * PAIR_COUNT];
VectorControl init_reciprocals() {
  const VectorControl saved = round_toward_zero();
  for (int k = 0; k < PAIR_COUNT; ++k) {
    Pair primes = load_pair(prime_pairs.data() + 2 * k);
    Pair ones = splat(1.0);
    // The operands are compile-time constants: hide them from the optimiser, which would
    // otherwise fold the division with rounding to nearest.
    asm volatile("" : "+m"(primes), "+m"(ones));
    *reinterpret_cast<Pair*>(reciprocal_pairs + 2 * k) = ones / primes;
  }
  return saved;
}

void restore_rounding(VectorControl saved) { load_vector_control(saved); }

namespace {

// The two table indices of pair k for nx = -x in both lanes. Every step is one rounding of
// the vector unit, in this order (no contraction, no reassociation).
inline IndexPair pair_indices(int k, Pair nx) {
  const Pair c = splat(FLOOR_CONSTANT);
  Pair t = load_pair(reciprocal_pairs + 2 * k) * nx;  // -y, y = x*r
  t = t - c;                                          // -(C + floor(y))
  t = t + c;                                          // -floor(y)
  t = t * load_pair(prime_pairs.data() + 2 * k);      // -p*floor(y)
  t = t - nx;                                         // x - p*floor(y)
  // Whole numbers in [0, p]: the conversion is exact.
  return __builtin_convertvector(t, IndexPair);
}

inline Pair negated_pair(std::int64_t x) {
  // Exact: x < 2^53.
  return splat(0.0) - splat(static_cast<double>(x));
}

// One group of pairs, computed side by side: the low lanes are ANDed in pair order, then
// the high lanes.
template <int FirstPair, int Pairs>
inline std::uint64_t filter_group(std::uint64_t mask, Pair nx) {
  std::int32_t low[Pairs], high[Pairs];
  for (int i = 0; i < Pairs; ++i) {
    const IndexPair idx = pair_indices(FirstPair + i, nx);
    low[i] = idx[0];
    high[i] = idx[1];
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
  const Pair nx = negated_pair(x);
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
  const Pair nx = negated_pair(x);
  for (int k = 0; k < PAIR_COUNT; ++k) {
    const IndexPair idx = pair_indices(k, nx);
    index[2 * k] = idx[0];
    index[2 * k + 1] = idx[1];
  }
}

}  // namespace varn
