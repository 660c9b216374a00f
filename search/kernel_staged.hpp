// The body of the staged run sieve, compiled once per instruction set (kernel_sse2.cpp,
// kernel_avx2.cpp). The residues of all 50 mask primes move along the run in 16-bit lanes;
// then the run's start values pass the primes stage by stage, each stage keeping only the
// start values whose mask is still non-zero, in order, without a data-dependent branch.
#pragma once

#include <cstdint>
#include <utility>

#include "search/constants.hpp"
#include "search/kernel.hpp"
#include "search/kernel_tables.hpp"

namespace varn {

// The stages: stage s ANDs the masks of the primes with index STAGE_END[s-1] ..
// STAGE_END[s]-1. No mask can die before the sixth prime, about 85% of the start values
// survive the first ten primes and 9% the first 25 (measured on K = 1), so the early
// stages are short where many values die and the last ones long where few remain.
inline constexpr std::array<int, 7> STAGE_END = {0, 10, 14, 19, 25, 34, 50};
static_assert(STAGE_END.back() == MASK_PRIME_COUNT);

namespace {

// 16-bit residue lanes, LaneBytes / 2 per vector: 16 with AVX2, 8 with SSE2.
template <int LaneBytes>
struct LaneVector;
template <>
struct LaneVector<16> {
  typedef std::uint16_t type __attribute__((vector_size(16), may_alias));
};
template <>
struct LaneVector<32> {
  typedef std::uint16_t type __attribute__((vector_size(32), may_alias));
};
template <int LaneBytes>
using Lanes16 = typename LaneVector<LaneBytes>::type;
static_assert(RESIDUE_LANES >= MASK_PRIME_COUNT);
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

template <int First, int... Index>
inline std::uint64_t and_of_masks(const std::uint16_t* residue, std::uint64_t mask,
                                  std::integer_sequence<int, Index...>) {
  const std::uint64_t* table = run_sieve_tables.masks;
  return (mask & ... &
          table[MASK_TABLE_OFFSET[First + Index] + residue[First + Index]]);
}

// One stage: every listed start value (row of the run) ANDs the masks of its stage's
// primes; the ones still non-zero are written in the same order to the next list.
template <int Stage>
inline int run_stage(const std::uint16_t (*residues)[RESIDUE_LANES], const std::uint8_t* row_in,
                     const std::uint64_t* mask_in, int count, std::uint8_t* row_out,
                     std::uint64_t* mask_out) {
  constexpr int first = STAGE_END[Stage - 1];
  constexpr int length = STAGE_END[Stage] - first;
  int kept = 0;
  for (int k = 0; k < count; ++k) {
    const std::uint8_t row = row_in[k];
    const std::uint64_t mask = and_of_masks<first>(residues[row], mask_in[k],
                                                   std::make_integer_sequence<int, length>());
    row_out[kept] = row;
    mask_out[kept] = mask;
    kept += mask != 0;
  }
  return kept;
}

template <int LaneBytes>
inline int staged_run_sieve(std::int64_t start53, RunSurvivor* out) {
  using Lanes = Lanes16<LaneBytes>;
  constexpr int width = LaneBytes / 2;
  constexpr int vectors = RESIDUE_LANES / width;
  static_assert(sizeof(Lanes) == LaneBytes);
  const RunSieveTables& tables = run_sieve_tables;
  alignas(32) std::uint16_t residues[RUN_LENGTH][RESIDUE_LANES];
  std::int64_t start[RUN_LENGTH];

  // Residues of the run's first start value, from scratch (divisions by constants).
  [&]<int... Index>(std::integer_sequence<int, Index...>) {
    ((residues[0][Index] = static_cast<std::uint16_t>(
          static_cast<std::uint64_t>(start53) % MASK_PRIMES[Index])),
     ...);
  }(std::make_integer_sequence<int, MASK_PRIME_COUNT>());
  for (int k = MASK_PRIME_COUNT; k < RESIDUE_LANES; ++k) residues[0][k] = 0;

  // Walk the run: start59 += INC59, minus CRT_MOD when it passes it; the residues take
  // the step that matches (with or without the subtraction), then one conditional
  // subtraction of p brings them back below p (min picks r - p unless it wrapped).
  Lanes residue[vectors], prime[vectors], step[vectors], delta[vectors];
#pragma GCC unroll 8
  for (int v = 0; v < vectors; ++v) {
    residue[v] = load_lanes<LaneBytes>(&residues[0][width * v]);
    prime[v] = load_lanes<LaneBytes>(&tables.prime[width * v]);
    step[v] = load_lanes<LaneBytes>(&tables.step[width * v]);
    delta[v] = step[v] ^ load_lanes<LaneBytes>(&tables.step_wrap[width * v]);
  }
  std::int64_t x = start53;
  start[0] = x;
  for (int row = 1; row < RUN_LENGTH; ++row) {
    x += tables.INC59;
    const bool wrapped = x >= CRT_MOD;
    x -= wrapped ? CRT_MOD : 0;
    start[row] = x;
    const std::uint16_t select = wrapped ? 0xFFFF : 0;
#pragma GCC unroll 8
    for (int v = 0; v < vectors; ++v) {
      const Lanes sum = residue[v] + (step[v] ^ (delta[v] & select));
      const Lanes reduced = sum - prime[v];
      residue[v] = reduced < sum ? reduced : sum;
      store_lanes<LaneBytes>(&residues[row][width * v], residue[v]);
    }
  }

  std::uint8_t row_a[RUN_LENGTH], row_b[RUN_LENGTH];
  std::uint64_t mask_a[RUN_LENGTH], mask_b[RUN_LENGTH];
  for (int row = 0; row < RUN_LENGTH; ++row) {
    row_a[row] = static_cast<std::uint8_t>(row);
    mask_a[row] = ~std::uint64_t{0};
  }
  int count = RUN_LENGTH;
  count = run_stage<1>(residues, row_a, mask_a, count, row_b, mask_b);
  count = run_stage<2>(residues, row_b, mask_b, count, row_a, mask_a);
  count = run_stage<3>(residues, row_a, mask_a, count, row_b, mask_b);
  count = run_stage<4>(residues, row_b, mask_b, count, row_a, mask_a);
  count = run_stage<5>(residues, row_a, mask_a, count, row_b, mask_b);
  count = run_stage<6>(residues, row_b, mask_b, count, row_a, mask_a);
  static_assert(STAGE_END.size() == 7);
  for (int k = 0; k < count; ++k) out[k] = RunSurvivor{start[row_a[k]], mask_a[k]};
  return count;
}

}  // namespace
}  // namespace varn
