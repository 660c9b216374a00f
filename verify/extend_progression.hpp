// The bridge from a sieve survivor n to its run of base-2 probable primes through n + 5*STEP.
#pragma once

#include <cstdint>

namespace varn {

void extend_progression(std::int64_t n, std::int64_t STEP, std::int32_t K);

}  // namespace varn
