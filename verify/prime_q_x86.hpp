// PrimeQ_x86: the strong probable-prime test of odd n below 2^62, with modular products
// whose quotient is estimated in the x87 extended format (64-bit significand), or exact
// Montgomery products where there is no x87 unit.
#pragma once

#include <cstdint>
#include <span>

#include "base/kernel_registry.hpp"

namespace varn {

// Every term handed to a probable-prime test lies below 2^62; a negative term, read as
// unsigned, lies above and is out of range too.
inline constexpr std::uint64_t MODULUS_LIMIT = std::uint64_t{1} << 62;
constexpr bool outside_modulus_range(std::int64_t n) {
  return static_cast<std::uint64_t>(n) >= MODULUS_LIMIT;
}

// 1 when n (odd, 3 <= n < 2^62) is a strong probable prime to base, else 0.
int strong_prp(std::int64_t base, std::int64_t n);
// strong_prp(2, n); n of 2^62 or more (as unsigned) ends the process with the range message.
int prp_base2(std::int64_t n);

// One way of computing the test. Every kernel computes the same function; strong_prp uses
// the last one the CPU offers, chosen once. The x87 kernels differ in how they truncate the
// extended-precision quotient estimate to an integer; the Montgomery kernel forms exact
// products in 128-bit integers and is the only one where there is no x87 unit. Tests and
// benchmarks call each available kernel directly.
struct PrpTest {
  int (*strong_prp)(std::int64_t base, std::int64_t n);
  // For an x87 kernel: a * b mod n for 0 <= a, b < n < 2^62 with inv = 1 / n in the extended
  // format. Null for a kernel without x87 products.
  std::int64_t (*mulmod)(std::int64_t a, std::int64_t b, std::int64_t n, long double inv);
};
using PrpKernel = KernelRow<PrpTest>;

// Every kernel compiled in: the Montgomery form (any 64-bit CPU) first, then the x87 ones
// where there is an x87 unit, the baseline (plain SSE2 machines) before the SSE3 one.
std::span<const PrpKernel> prp_kernels();
// The name of the kernel strong_prp runs on this machine.
const char* prp_kernel_name();

}  // namespace varn
