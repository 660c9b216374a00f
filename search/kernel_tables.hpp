// The per-K tables that the fast sieve kernels share: the window masks of the 50 mask
// primes in one block (a lookup is one load at a constant offset from one base) and the
// steps of their residues along a run.
#pragma once

#include <array>
#include <cstdint>

#include "search/kernel.hpp"

namespace varn {

inline constexpr int RESIDUE_LANES = 64;  // 50 primes padded to four 16-lane vectors

// Offsets of the primes' tables in one block: p + 1 entries each (entry p = entry 0).
constexpr std::array<int, MASK_PRIME_COUNT + 1> mask_table_offsets() {
  std::array<int, MASK_PRIME_COUNT + 1> offset{};
  for (int k = 0; k < MASK_PRIME_COUNT; ++k) offset[k + 1] = offset[k] + MASK_PRIMES[k] + 1;
  return offset;
}
inline constexpr std::array<int, MASK_PRIME_COUNT + 1> MASK_TABLE_OFFSET = mask_table_offsets();
inline constexpr int MASK_TABLE_ENTRIES = MASK_TABLE_OFFSET[MASK_PRIME_COUNT];

// Per-K tables of the fast kernels, filled by prepare_run_sieve.
struct RunSieveTables {
  alignas(64) std::uint64_t masks[MASK_TABLE_ENTRIES];
  // Lane k belongs to MASK_PRIMES[k]; lanes 50..63 have prime 1 and step 0 and stay 0.
  alignas(32) std::uint16_t prime[RESIDUE_LANES];
  alignas(32) std::uint16_t step[RESIDUE_LANES];       // INC59 mod p
  alignas(32) std::uint16_t step_wrap[RESIDUE_LANES];  // (INC59 - CRT_MOD) mod p
  std::int64_t INC59;
};
extern RunSieveTables run_sieve_tables;

}  // namespace varn
