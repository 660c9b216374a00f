// The body of the staged run sieve, compiled once per instruction set (kernel_sse2.cpp,
// kernel_avx2.cpp). The residues of all 50 mask primes move along the run in 16-bit lanes;
// then the run's start values pass the primes stage by stage, each stage keeping only the
// start values whose mask is still non-zero, in order, without a data-dependent branch.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "search/constants.hpp"
#include "search/kernel.hpp"
#include "search/kernel_tables.hpp"

namespace varn {

// Stage s ANDs the masks of the primes with index STAGE_END[s-1] .. STAGE_END[s]-1.
// Measured on K = 1: no mask dies before the sixth prime, about 76% of the start values
// survive the first eleven primes, 27% the first eighteen and 9% the first 25; so the first
// stage is long enough to do most of the killing and the last ones take many primes each
// for the few values left, each stage costing one compaction per value it keeps.
inline constexpr std::array<int, 5> STAGE_END = {0, 11, 18, 26, 50};
static_assert(STAGE_END.back() == MASK_PRIME_COUNT);

namespace {

// 16-bit residue lanes, LaneBytes / 2 per vector: 16 with AVX2, 8 with SSE2.
template <int LaneBytes>
struct LaneVector;
template <>
struct LaneVector<16> {
  typedef std::uint16_t type __attribute__((vector_size(16), may_alias));
  typedef std::int16_t signed_type __attribute__((vector_size(16)));
};
template <>
struct LaneVector<32> {
  typedef std::uint16_t type __attribute__((vector_size(32), may_alias));
  typedef std::int16_t signed_type __attribute__((vector_size(32)));
};
template <int LaneBytes>
using Lanes16 = typename LaneVector<LaneBytes>::type;
// A residue plus a step stays below 2 * 331, far from the 16-bit limit.
static_assert(2 * 331 < 65536);

template <int LaneBytes>
inline Lanes16<LaneBytes> load_lanes(const std::uint16_t* from) {
  return *reinterpret_cast<const Lanes16<LaneBytes>*>(from);
}
template <int LaneBytes>
inline void store_lanes(std::uint16_t* to, Lanes16<LaneBytes> lanes) {
  *reinterpret_cast<Lanes16<LaneBytes>*>(to) = lanes;
}

// All lanes of one start value: r -> (r + step) mod p, or (r + step_wrap) mod p when
// wrapped. One conditional subtraction suffices because r and both steps are below p:
// min(s, s - p) is s - p unless that subtraction went below zero and wrapped around.
template <int LaneBytes>
struct ResidueLanes {
  using Lanes = Lanes16<LaneBytes>;
  static constexpr int width = LaneBytes / 2;
  static constexpr int vectors = RESIDUE_LANES / width;
  Lanes prime[vectors];
  const ResidueStep* source;

  explicit ResidueLanes(const ResidueStep& s) : source(&s) {
#pragma GCC unroll 8
    for (int v = 0; v < vectors; ++v)
      prime[v] = load_lanes<LaneBytes>(&run_sieve_tables.prime[width * v]);
  }
  void advance(Lanes (&residue)[vectors], bool wrapped) const {
    // The step is read from memory at an address chosen by the wrap, not blended.
    const std::uint16_t* steps = source->step[wrapped];
#pragma GCC unroll 8
    for (int v = 0; v < vectors; ++v) {
      const Lanes sum = residue[v] + load_lanes<LaneBytes>(steps + width * v);
      const Lanes reduced = sum - prime[v];
      if constexpr (LaneBytes == 32) {
        residue[v] = reduced < sum ? reduced : sum;  // one unsigned min (AVX2)
      } else {
        // SSE2 has no unsigned 16-bit min; sum < 2 * 331 keeps the sign bit meaningful.
        using Signed = typename LaneVector<LaneBytes>::signed_type;
        const Lanes negative = reinterpret_cast<Lanes>(reinterpret_cast<Signed>(reduced) >> 15);
        residue[v] = reduced + (prime[v] & negative);
      }
    }
  }
  void load(Lanes (&residue)[vectors], const std::uint16_t* from) const {
#pragma GCC unroll 8
    for (int v = 0; v < vectors; ++v) residue[v] = load_lanes<LaneBytes>(from + width * v);
  }
  void store(const Lanes (&residue)[vectors], std::uint16_t* to) const {
#pragma GCC unroll 8
    for (int v = 0; v < vectors; ++v) store_lanes<LaneBytes>(to + width * v, residue[v]);
  }
};

// start + increment (both below CRT_MOD), reduced once; true when CRT_MOD was subtracted.
inline bool advance_start59(std::int64_t& start, std::int64_t increment) {
  start += increment;
  const bool wrapped = start >= CRT_MOD;
  // A mask, not a branch: whether a step wraps follows no pattern a predictor learns.
  start -= CRT_MOD & -static_cast<std::int64_t>(wrapped);
  return wrapped;
}

// The residues of the run's first start value: stepped from the remembered run that it
// follows by INC53 (same start47) or INC47 (next start47), or else from scratch.
template <int LaneBytes>
inline void first_residues(std::int64_t start53, std::uint16_t* residue_out) {
  using Residues = ResidueLanes<LaneBytes>;
  RunResidueMemory& memory = run_residue_memory;
  const RunSieveTables& tables = run_sieve_tables;
  typename Residues::Lanes residue[Residues::vectors];
  std::int64_t next = memory.last_start53;
  if (next >= 0 && (advance_start59(next, tables.INC53), next == start53)) {
    const Residues lanes(tables.next_run);
    lanes.load(residue, memory.last);
    std::int64_t check = memory.last_start53;
    lanes.advance(residue, advance_start59(check, tables.INC53));
  } else if (next = memory.first_start53;
             next >= 0 && (advance_start59(next, tables.INC47), next == start53)) {
    const Residues lanes(tables.next_47);
    lanes.load(residue, memory.first);
    std::int64_t check = memory.first_start53;
    lanes.advance(residue, advance_start59(check, tables.INC47));
    lanes.store(residue, memory.first);
    memory.first_start53 = start53;
  } else {
    alignas(32) std::uint16_t scratch[RESIDUE_LANES] = {};
    [&]<int... Index>(std::integer_sequence<int, Index...>) {
      ((scratch[Index] = static_cast<std::uint16_t>(static_cast<std::uint64_t>(start53) %
                                                     MASK_PRIMES[Index])),
       ...);
    }(std::make_integer_sequence<int, MASK_PRIME_COUNT>());
    const Residues lanes(tables.next_run);
    lanes.load(residue, scratch);
    lanes.store(residue, memory.first);
    memory.first_start53 = start53;
  }
  const Residues lanes(tables.next_run);
  lanes.store(residue, memory.last);
  lanes.store(residue, residue_out);
  memory.last_start53 = start53;
}

template <int First, int... Index>
inline std::uint64_t and_of_masks(const std::uint16_t* residue, std::uint64_t mask,
                                  std::integer_sequence<int, Index...>) {
  const std::uint64_t* table = run_sieve_tables.masks;
  return (mask & ... & table[MASK_TABLE_OFFSET[First + Index] + residue[First + Index]]);
}

template <int Stage>
inline std::uint64_t stage_masks(const std::uint16_t* residue, std::uint64_t mask) {
  constexpr int first = STAGE_END[Stage - 1];
  return and_of_masks<first>(residue, mask,
                             std::make_integer_sequence<int, STAGE_END[Stage] - first>());
}

// The start values still alive after a stage: their rows in the run and masks, in order.
struct Survivors {
  std::uint8_t row[RUN_LENGTH];
  std::uint64_t mask[RUN_LENGTH];
  int count;
};

// Stage Stage and the following ones over the listed rows; each keeps a row by writing it
// at the next free place and advancing that place only when its mask is non-zero.
template <int Stage>
inline int later_stages(const std::uint16_t (*residues)[RESIDUE_LANES],
                        const std::int64_t* start, const Survivors& in, RunSurvivor* out) {
  if constexpr (Stage + 1 == static_cast<int>(STAGE_END.size())) {
    int kept = 0;
    for (int k = 0; k < in.count; ++k) {
      const int row = in.row[k];
      const std::uint64_t mask = stage_masks<Stage>(residues[row], in.mask[k]);
      out[kept] = RunSurvivor{start[row], mask, row};
      kept += mask != 0;
    }
    return kept;
  } else {
    Survivors next;
    int kept = 0;
    for (int k = 0; k < in.count; ++k) {
      const std::uint8_t row = in.row[k];
      const std::uint64_t mask = stage_masks<Stage>(residues[row], in.mask[k]);
      next.row[kept] = row;
      next.mask[kept] = mask;
      kept += mask != 0;
    }
    next.count = kept;
    return later_stages<Stage + 1>(residues, start, next, out);
  }
}

template <int LaneBytes>
inline int staged_run_sieve(std::int64_t start53, RunSurvivor* out) {
  using Residues = ResidueLanes<LaneBytes>;
  alignas(32) std::uint16_t residues[RUN_LENGTH][RESIDUE_LANES];
  std::int64_t start[RUN_LENGTH];

  first_residues<LaneBytes>(start53, residues[0]);
  const Residues lanes(run_sieve_tables.along_run);
  typename Residues::Lanes residue[Residues::vectors];
  lanes.load(residue, residues[0]);
  std::int64_t x = start53;
  start[0] = x;
  const std::int64_t INC59 = run_sieve_tables.INC59;
  for (int row = 1; row < RUN_LENGTH; ++row) {
    lanes.advance(residue, advance_start59(x, INC59));
    start[row] = x;
    lanes.store(residue, residues[row]);
  }

  // The first stage runs over every row of the run.
  Survivors alive;
  int kept = 0;
  for (int row = 0; row < RUN_LENGTH; ++row) {
    const std::uint64_t mask = stage_masks<1>(residues[row], ~std::uint64_t{0});
    alive.row[kept] = static_cast<std::uint8_t>(row);
    alive.mask[kept] = mask;
    kept += mask != 0;
  }
  alive.count = kept;
  return later_stages<2>(residues, start, alive, out);
}

}  // namespace
}  // namespace varn
