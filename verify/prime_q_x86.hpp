// PrimeQ_x86: the strong probable-prime test of odd n below 2^62, with modular products
// whose quotient is estimated in the x87 extended format (64-bit significand).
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

// One way of truncating the extended-precision quotient estimate to an integer. Every
// kernel computes the same function; strong_prp uses the fastest one the CPU offers,
// chosen once. Tests and benchmarks call each available kernel directly.
struct X87Test {
  int (*strong_prp)(std::int64_t base, std::int64_t n);
  // a * b mod n for 0 <= a, b < n < 2^62 with inv = 1 / n in the extended format.
  std::int64_t (*mulmod)(std::int64_t a, std::int64_t b, std::int64_t n, long double inv);
};
using PrpKernel = KernelRow<X87Test>;

// Every kernel compiled in, the baseline (plain SSE2 machines) first.
std::span<const PrpKernel> prp_kernels();
// The name of the kernel strong_prp runs on this machine.
const char* prp_kernel_name();

}  // namespace varn
