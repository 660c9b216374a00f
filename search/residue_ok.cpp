// build_residue_ok: for each sieve prime, clear the 24 start residues -k*STEP (k = 0..23)
// whose term k is divisible by p; every other residue stays admissible.
#include "search/residue_ok.hpp"

#include "base/constants.hpp"

namespace varn {

alignas(64) std::uint8_t residue_ok_block[RESIDUE_OK_OFFSET[SIEVE_PRIME_COUNT]];

void build_residue_ok(std::int64_t STEP) {
  for (int index = 0; index < SIEVE_PRIME_COUNT; ++index) {
    const std::int32_t p = SIEVE_PRIMES[index];
    std::uint8_t* table = residue_ok_block + RESIDUE_OK_OFFSET[index];
    for (std::int32_t r = 0; r < p; ++r) table[r] = 1;
    std::int64_t s = STEP % p;
    if (s < 0) s += p;
    // i = p - k runs over p - 23 .. p, so s*i = -k*s (mod p); s*i < p^2 fits easily.
    for (std::int32_t i = p - (SIEVE_TERMS - 1); i <= p; ++i) table[(s * i) % p] = 0;
  }
}

}  // namespace varn
