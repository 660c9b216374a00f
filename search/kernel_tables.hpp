// The per-K tables that the fast sieve kernels share: the window masks of the 50 mask
// primes in one block (a lookup is one load at a constant offset from one base) and the
// steps of their residues in 16-bit lanes along a run and from one run to the next.
#pragma once

#include <array>
#include <cstdint>

#include "search/kernel.hpp"

namespace varn {

inline constexpr int RESIDUE_LANES = 64;  // 50 primes padded to four 16-lane vectors
static_assert(RESIDUE_LANES >= MASK_PRIME_COUNT && RESIDUE_LANES % 16 == 0);

// Offsets of the primes' tables in one block: p + 1 entries each (entry p = entry 0).
constexpr std::array<int, MASK_PRIME_COUNT + 1> mask_table_offsets() {
  std::array<int, MASK_PRIME_COUNT + 1> offset{};
  for (int k = 0; k < MASK_PRIME_COUNT; ++k) offset[k + 1] = offset[k] + MASK_PRIMES[k] + 1;
  return offset;
}
inline constexpr std::array<int, MASK_PRIME_COUNT + 1> MASK_TABLE_OFFSET = mask_table_offsets();
inline constexpr int MASK_TABLE_ENTRIES = MASK_TABLE_OFFSET[MASK_PRIME_COUNT];

// Adding an increment below CRT_MOD to a start value moves its residue modulo p by
// step (no wrap) or by step_wrap (the sum reached CRT_MOD, which was subtracted).
// Indexed by the wrap (0 or 1) so that choosing the step costs no branch.
struct ResidueStep {
  alignas(32) std::uint16_t step[2][RESIDUE_LANES];  // increment mod p, (increment - CRT_MOD) mod p
};

// Per-K tables of the fast kernels, filled by prepare_run_sieve and then read-only.
struct RunSieveTables {
  alignas(64) std::uint64_t masks[MASK_TABLE_ENTRIES];
  // Lane k belongs to MASK_PRIMES[k]; lanes 50..63 have prime 1 and steps 0 and stay 0.
  alignas(32) std::uint16_t prime[RESIDUE_LANES];
  ResidueStep along_run;  // INC59: from one start value of a run to the next
  ResidueStep next_run;   // INC53: from one run to the next of the same start47
  ResidueStep next_47;    // INC47: from the first run of one start47 to that of the next
  std::int64_t INC47, INC53, INC59;
};
extern RunSieveTables run_sieve_tables;

// The residues of the last run's first start value and of the first run of its start47,
// so that a run that follows one of them by INC53 or INC47 steps them instead of
// dividing. Only the kernels write it; prepare_run_sieve empties it.
struct RunResidueMemory {
  std::int64_t last_start53;  // -1 when empty
  std::int64_t first_start53;
  alignas(32) std::uint16_t last[RESIDUE_LANES];
  alignas(32) std::uint16_t first[RESIDUE_LANES];
};
extern RunResidueMemory run_residue_memory;

}  // namespace varn
