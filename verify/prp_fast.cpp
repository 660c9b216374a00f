// Strong probable-prime tests in Montgomery form (R = 2^64). Every product is exact (128-bit),
// so base^t mod n and the squarings that follow are the true residues and the verdict equals
// that of the x87 test; in the base-2 test multiplying by the base is a doubling.
#include "verify/prp_fast.hpp"

#include <algorithm>
#include <bit>

#include "verify/prime_q_x86.hpp"

namespace varn {
namespace {

using u64 = std::uint64_t;
using u128 = unsigned __int128;

// n^-1 mod 2^64 for odd n: n*n = 1 mod 8 gives 3 correct bits, each Newton step doubles
// them (3, 6, 12, 24, 48, 96).
inline u64 inverse_mod_2_64(u64 n) {
  u64 x = n;
  for (int i = 0; i < 5; ++i) x *= 2 - n * x;
  return x;
}

// A value congruent to a*b/R modulo n, in (0, 2n), for a, b < 2n. With
// m = low(a*b)*n^-1, m*n has the same low word as a*b, so (a*b - m*n)/R is exactly
// high(a*b) - high(m*n); both highs are below n because a*b < 4n^2 < n*R (n < 2^62), so
// adding n lands in (0, 2n) and no conditional step lengthens the chain of squarings.
inline u64 montgomery_product(u64 a, u64 b, u64 n, u64 n_inverse) {
  const u128 t = static_cast<u128>(a) * b;
  const u64 t_low = static_cast<u64>(t), t_high = static_cast<u64>(t >> 64);
  const u64 m = t_low * n_inverse;
  const u64 mn_high = static_cast<u64>((static_cast<u128>(m) * n) >> 64);
  return t_high - mn_high + n;
}
static_assert((u128{4} * (MODULUS_LIMIT - 1)) < (u128{1} << 64));

// a or 2a, reduced into [0, 2n), for a < 2n: 2a < 4n < 2^64. The factor is a mask, not a
// branch, since the bits of the exponent follow no pattern.
inline u64 times_two_if(u64 a, u64 bit, u64 n) {
  const u64 d = a + (a & (0 - bit));
  return d >= 2 * n ? d - 2 * n : d;
}

inline u64 canonical(u64 a, u64 n) { return a >= n ? a - n : a; }

// The moduli the Montgomery form takes: odd 3 <= n < 2^62.
inline bool montgomery_applies(u64 n) { return n >= 3 && (n & 1) != 0 && n < MODULUS_LIMIT; }

// What a test of n needs besides its running value: n - 1 = 2^s * t with t odd, and R and
// -R modulo n (Montgomery forms of 1 and -1).
struct Modulus {
  u64 n, n_inverse, one, minus_one, t;
  int s;
};
inline Modulus modulus(u64 n) {
  Modulus m;
  m.n = n;
  m.n_inverse = inverse_mod_2_64(n);
  m.one = (0 - n) % n;         // R mod n: 2^64 - n = 2^64 (mod n)
  m.minus_one = n - m.one;     // (n - 1)*R mod n, as one != 0 for odd n > 1
  m.s = std::countr_zero(n - 1);
  m.t = n >> m.s;              // (n - 1)/2^s, odd
  return m;
}

// The s - 1 squarings of h (in Montgomery form, in [0, 2n)) after base^t: passes when one of
// them gives -1.
inline int squarings_verdict(const Modulus& m, u64 h) {
  for (int i = 1; i < m.s; ++i) {
    h = canonical(montgomery_product(h, h, m.n, m.n_inverse), m.n);
    if (h == m.minus_one) return 1;
  }
  return 0;
}

// h = base^t in Montgomery form, in [0, 2n): passes when it is 1 or -1, or when one of the
// s - 1 squarings that follow gives -1.
inline int strong_verdict(const Modulus& m, u64 h) {
  h = canonical(h, m.n);
  if (h == m.one || h == m.minus_one) return 1;
  return squarings_verdict(m, h);
}

// The test by its definition, with the x87 test's steps and exact remainders: for the n that
// the Montgomery form does not take (1 and even n). n - 1 = 2^s * t, h = base^t from the bits
// of t above the lowest (h starts at the unreduced base), then the s - 1 squarings.
int strong_prp_by_definition(u64 base, u64 n) {
  const auto mulmod = [n](u64 a, u64 b) { return static_cast<u64>(static_cast<u128>(a) * b % n); };
  const int s = std::countr_zero(n - 1);
  if (s == 64) return 0;  // n = 1: no prime
  const u64 t = n >> s;
  u64 h = base, l = base;
  for (u64 e = t >> 1; e != 0; e >>= 1) {
    l = mulmod(l, l);
    if (e & 1) h = mulmod(h, l);
  }
  if (h == 1 || h == n - 1) return 1;
  for (int i = 1; i < s; ++i) {
    h = mulmod(h, h);
    if (h == n - 1) return 1;
  }
  return 0;
}

// strong_prp2_montgomery of PRP_GROUP moduli that montgomery_applies to, at once. Each
// starts from 1 (R mod n) at the top bit of the longest exponent: squaring 1 leaves 1 until
// its own top bit doubles it to 2, so every chain takes the bits of its own t.
void montgomery_group(const u64 (&n)[PRP_GROUP], int (&verdict)[PRP_GROUP]) {
  Modulus m[PRP_GROUP];
  u64 h[PRP_GROUP];
  int top = 0;
  for (int i = 0; i < PRP_GROUP; ++i) {
    m[i] = modulus(n[i]);
    top = std::max(top, 63 - std::countl_zero(m[i].t));
    h[i] = m[i].one;
  }
  for (int bit = top; bit >= 0; --bit) {
#pragma GCC unroll 4
    for (int i = 0; i < PRP_GROUP; ++i)
      h[i] = times_two_if(montgomery_product(h[i], h[i], m[i].n, m[i].n_inverse),
                          (m[i].t >> bit) & 1, m[i].n);
  }
  for (int i = 0; i < PRP_GROUP; ++i) verdict[i] = strong_verdict(m[i], h[i]);
}

}  // namespace

int strong_prp2_montgomery(std::int64_t n_signed) {
  const u64 n = static_cast<u64>(n_signed);
  if (!montgomery_applies(n)) return strong_prp(2, n_signed);
  const Modulus m = modulus(n);
  // 2^t by the bits of t from the top: square, and double where the bit is 1. The top
  // bit gives the start value 2 (in Montgomery form 2R mod n). Values stay in [0, 2n).
  u64 h = times_two_if(m.one, 1, n);
  for (int bit = 62 - std::countl_zero(m.t); bit >= 0; --bit)
    h = times_two_if(montgomery_product(h, h, n, m.n_inverse), (m.t >> bit) & 1, n);
  return strong_verdict(m, h);
}

void prp_base2_fast_verdicts(const std::int64_t* n, int count, int* verdict) {
  // The moduli the products apply to, PRP_GROUP at a time; a group not full is filled with a
  // copy of its first modulus.
  u64 group[PRP_GROUP];
  int place[PRP_GROUP];
  int filled = 0;
  const auto run = [&] {
    for (int i = filled; i < PRP_GROUP; ++i) group[i] = group[0];
    int got[PRP_GROUP];
    montgomery_group(group, got);
    for (int i = 0; i < filled; ++i) verdict[place[i]] = got[i];
    filled = 0;
  };
  for (int i = 0; i < count; ++i) {
    verdict[i] = -1;
    if (!montgomery_applies(static_cast<u64>(n[i]))) continue;
    group[filled] = static_cast<u64>(n[i]);
    place[filled++] = i;
    if (filled == PRP_GROUP) run();
  }
  if (filled != 0) run();
}

int strong_prp_montgomery(std::int64_t base_signed, std::int64_t n_signed) {
  const u64 base = static_cast<u64>(base_signed), n = static_cast<u64>(n_signed);
  if (!montgomery_applies(n)) return strong_prp_by_definition(base, n);
  const Modulus m = modulus(n);
  // The base in Montgomery form, base*R mod n (one division per test), then base^t by the
  // bits of t from the top, the top bit giving the start value. Values stay in [0, 2n).
  const u64 b = static_cast<u64>((static_cast<u128>(base % n) << 64) % n);
  u64 h = b;
  for (int bit = 62 - std::countl_zero(m.t); bit >= 0; --bit) {
    h = montgomery_product(h, h, n, m.n_inverse);
    if ((m.t >> bit) & 1) h = montgomery_product(h, b, n, m.n_inverse);
  }
  // t = 1 makes no product: the x87 test then compares the base as given, not reduced.
  if (m.t == 1) return base == 1 || base == n - 1 ? 1 : squarings_verdict(m, h);
  return strong_verdict(m, h);
}

int prp_base2_fast(std::int64_t n) {
  if (outside_modulus_range(n)) return prp_base2(n);  // prints and exits
  return strong_prp2_montgomery(n);
}

}  // namespace varn
