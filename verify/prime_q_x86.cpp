// PrimeQ_x86: Miller-Rabin to one base with division-free modular products. The quotient of
// a*b by n comes from (a*b)*(1/n) in the x87 extended format and is off by at most one, so
// the remainder, formed in 64-bit wrap-around arithmetic, needs a single correction.
#include "verify/prime_q_x86.hpp"

#include <bit>

#include "base/cpu_features.hpp"
#include "base/fatal.hpp"
#include "verify/prp_fast.hpp"

namespace varn {
namespace {

#if VARN_HAS_X87
// a*b - q*n lies in [-n, 2n) when q is within one of the true quotient; both ends fit a
// signed 64-bit value only because n < 2^62.
static_assert(2 * (MODULUS_LIMIT - 1) <= INT64_MAX);

// Inlined into each kernel so that the truncating conversion is compiled with that
// kernel's instruction set: plain x86-64 switches the x87 rounding control around
// fistp, SSE3 has fisttp, which truncates whatever the control word says. The operands
// come with their extended-format values, so that each residue is loaded into the x87
// unit once (the load goes through memory and lies on the critical path).
[[gnu::always_inline]] inline std::int64_t mulmod_x87(std::int64_t a, long double a_x87,
                                                      std::int64_t b, long double b_x87,
                                                      std::int64_t n, long double inv) {
  // Two roundings to the 64-bit significand, in this order; the x87 unit must be in
  // extended precision (the driver sets it, it is also the process default on x86-64).
  const long double estimate = (a_x87 * b_x87) * inv;
  const auto q = (std::int64_t)estimate;
  // Only the low 64 bits of both products: the true remainder fits, so they suffice.
  const auto r = (std::int64_t)((std::uint64_t)a * (std::uint64_t)b -
                          (std::uint64_t)q * (std::uint64_t)n);
  // The one correction. Written as branches: an estimate one off is rare enough that the
  // branches predict well, and measured on a Zen 3 they beat a pair of selects (0.91 against
  // 0.94 us per 62-bit test with fisttp).
  if (r < 0) return r + n;
  if (r >= n) return r - n;
  return r;
}

[[gnu::always_inline]] inline std::int64_t mulmod_x87(std::int64_t a, std::int64_t b,
                                                      std::int64_t n, long double inv) {
  return mulmod_x87(a, (long double)a, b, (long double)b, n, inv);
}

[[gnu::always_inline]] inline int strong_prp_x87(std::int64_t base, std::int64_t n) {
  const long double inv = 1.0L / (long double)n;
  // n - 1 = 2^s * t with t odd. n = 1 is outside the domain (n - 1 has no lowest set
  // bit); it is answered "not a probable prime", since 1 is no prime.
  const int s = std::countr_zero((std::uint64_t)n - 1);
  if (s == 64) return 0;
  const std::int64_t t = n >> s;
  // The lowest bit of t is 1: h starts at the base and that bit is not looked at again.
  std::int64_t h = base;
  std::int64_t l = base;
  long double l_x87 = (long double)l;
  for (std::uint64_t e = (std::uint64_t)t >> 1; e != 0; e >>= 1) {
    l = mulmod_x87(l, l_x87, l, l_x87, n, inv);
    l_x87 = (long double)l;
    if (e & 1) h = mulmod_x87(h, (long double)h, l, l_x87, n, inv);
  }
  if (h == 1 || h == n - 1) return 1;
  // No early exit on h = 1: the remaining squarings cannot reach n - 1, and the test stays
  // as simple as its definition.
  for (int i = 1; i < s; ++i) {
    h = mulmod_x87(h, h, n, inv);
    if (h == n - 1) return 1;
  }
  return 0;
}

int strong_prp_fistp(std::int64_t base, std::int64_t n) { return strong_prp_x87(base, n); }
std::int64_t mulmod_fistp(std::int64_t a, std::int64_t b, std::int64_t n, long double inv) {
  return mulmod_x87(a, b, n, inv);
}

[[gnu::target("sse3")]] int strong_prp_fisttp(std::int64_t base, std::int64_t n) {
  return strong_prp_x87(base, n);
}
[[gnu::target("sse3")]] std::int64_t mulmod_fisttp(std::int64_t a, std::int64_t b,
                                                   std::int64_t n, long double inv) {
  return mulmod_x87(a, b, n, inv);
}

bool has_sse3() { return cpu_features().sse3; }
#endif

// fisttp wherever the CPU has it: it needs no control-word switch. The fistp kernel's pair
// of fldcw per product is fragile: on a Zen 3 it measured anywhere from 0.88 to 7.3 us per
// 62-bit test depending on code placement, the fisttp kernel a steady 0.9 us.
constexpr PrpKernel PRP_KERNELS[] = {
    {"montgomery", runs_anywhere, {strong_prp_montgomery, nullptr}},
#if VARN_HAS_X87
    {"x87 fistp", runs_anywhere, {strong_prp_fistp, mulmod_fistp}},
    {"x87 fisttp (SSE3)", has_sse3, {strong_prp_fisttp, mulmod_fisttp}},
#endif
};

// Chosen on first use, then fixed.
const PrpKernel& selected_kernel() {
  static const KernelChoice<PrpTest> choice{PRP_KERNELS};
  return choice.chosen();
}

}  // namespace

int strong_prp(std::int64_t base, std::int64_t n) { return selected_kernel().entry.strong_prp(base, n); }

int prp_base2(std::int64_t n) {
  if (outside_modulus_range(n)) fatal("PrimeQ_x86: modulus out of range.\n");
  return strong_prp(2, n);
}

std::span<const PrpKernel> prp_kernels() { return PRP_KERNELS; }

const char* prp_kernel_name() { return selected_kernel().name; }

}  // namespace varn
