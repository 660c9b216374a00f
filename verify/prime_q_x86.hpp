// PrimeQ_x86: the strong probable-prime test of odd n below 2^62, with modular products
// whose quotient is estimated in the x87 extended format (64-bit significand).
#pragma once

#include <cstdint>

namespace varn {

// 1 when n (odd, 3 <= n < 2^62) is a strong probable prime to base, else 0.
int strong_prp(std::int64_t base, std::int64_t n);
// strong_prp(2, n); n of 2^62 or more (as unsigned) ends the process with the range message.
int prp_base2(std::int64_t n);

}  // namespace varn
