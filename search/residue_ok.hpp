// The byte tables of the 83 sieve primes: entry r of prime p is 1 exactly when a
// progression with first term = r (mod p) and difference STEP keeps its first 24 terms
// free of p. Built once per K; the search only reads them.
#pragma once

#include <cstdint>

#include "search/sieve_primes.hpp"

namespace varn {

// All 83 tables in one statically allocated block, table i at RESIDUE_OK_OFFSET[i].
extern std::uint8_t residue_ok_block[RESIDUE_OK_OFFSET[SIEVE_PRIME_COUNT]];

inline const std::uint8_t* residue_ok(int index) {
  return residue_ok_block + RESIDUE_OK_OFFSET[index];
}

// Fills all 83 tables for the common difference STEP (any sign gives least residues).
void build_residue_ok(std::int64_t STEP);

}  // namespace varn
