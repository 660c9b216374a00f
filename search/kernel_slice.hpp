// The slice run sieve, compiled once per instruction set: the first 20 primes ANDed into all
// rows of a run at once (a contiguous slice of wide masks per prime), the rest stage by stage
// over the rows left, compacted in order; a row's window is its wide mask, shifted.
#pragma once

#include <immintrin.h>

#include <array>
#include <cstdint>
#include <utility>

#include "search/constants.hpp"
#include "search/kernel.hpp"
#include "search/kernel_slice_tables.hpp"
#include "search/sieve_primes.hpp"

namespace varn {

// Stage 1 (primes 0..19) runs over all rows; later stage s over the rows still alive, with
// the primes SLICE_STAGE_END[s-1]..SLICE_STAGE_END[s]-1. Measured on K = 1: about 20% of
// the start values survive the first 20 primes and 7% the first 28. Stage 1 costs half an
// AVX2 operation per row and prime, a later stage a lookup per surviving row and prime, so
// stage 1 stops where about a fifth of the rows remain; lengths 20 to 24 measured alike.
inline constexpr std::array<int, 4> SLICE_STAGE_END = {0, 20, 28, 50};
static_assert(SLICE_STAGE_END.back() == MASKED_PRIME_COUNT);

namespace {

template <int Bytes>
struct SliceVector;
template <>
struct SliceVector<16> {
  typedef std::uint16_t lanes __attribute__((vector_size(16), may_alias));
  typedef std::uint64_t rows __attribute__((vector_size(16), may_alias, aligned(16)));
};
template <>
struct SliceVector<32> {
  typedef std::uint16_t lanes __attribute__((vector_size(32), may_alias));
  // Two rows per vector; slices are only 16-byte aligned.
  typedef std::uint64_t rows __attribute__((vector_size(32), may_alias, aligned(16)));
};

// Lane arithmetic modulo 2p: a lane plus a step stays below 4p, far below the 2^15 that the
// comparison below (unsigned, emulated by signed compares under SSE2) needs.
static_assert(4 * 331 < (1 << 15));
// As scalar code: for each lane k, lane[k] = (lane[k] + step[wrapped][k]) mod twice_prime[k].
template <int Bytes>
inline void step_lanes(std::uint16_t* lane, const LaneStep& steps, bool wrapped) {
  using Lanes = typename SliceVector<Bytes>::lanes;
  constexpr int width = Bytes / 2;
  const std::uint16_t* step = steps.step[wrapped];
#pragma GCC unroll 8
  for (int v = 0; v < SLICE_LANES / width; ++v) {
    Lanes* at = reinterpret_cast<Lanes*>(lane + width * v);
    const Lanes sum = *at + *reinterpret_cast<const Lanes*>(step + width * v);
    const Lanes reduced =
        sum - *reinterpret_cast<const Lanes*>(slice_tables.twice_prime + width * v);
    // Unsigned min: reduced wrapped around unless sum >= 2p.
    *at = reduced < sum ? reduced : sum;
  }
}

// start + increment (both below CRT_MOD), reduced once; true when CRT_MOD was subtracted.
inline bool advance_slice_start(std::int64_t& start, std::int64_t increment) {
  start += increment;
  const bool wrapped = start >= CRT_MOD;
  start -= CRT_MOD & -static_cast<std::int64_t>(wrapped);
  return wrapped;
}

// The lanes of a run's first start value: stepped from the remembered run that it follows
// by INC53 (same start47) or INC47 (next start47), or else from scratch.
template <int Bytes>
inline void first_lanes(std::int64_t start53, std::uint16_t* lane) {
  SliceLaneMemory& memory = slice_lane_memory;
  const SliceTables& tables = slice_tables;
  std::int64_t next = memory.last_start53;
  if (next >= 0 && (advance_slice_start(next, tables.INC53), next == start53)) {
    __builtin_memcpy(lane, memory.last, sizeof memory.last);
    std::int64_t from = memory.last_start53;
    step_lanes<Bytes>(lane, tables.next_run, advance_slice_start(from, tables.INC53));
  } else if (next = memory.first_start53;
             next >= 0 && (advance_slice_start(next, tables.INC47), next == start53)) {
    __builtin_memcpy(lane, memory.first, sizeof memory.first);
    std::int64_t from = memory.first_start53;
    step_lanes<Bytes>(lane, tables.next_47, advance_slice_start(from, tables.INC47));
    __builtin_memcpy(memory.first, lane, sizeof memory.first);
    memory.first_start53 = start53;
  } else {
    [&]<int... Index>(std::integer_sequence<int, Index...>) {
      ((lane[Index] = static_cast<std::uint16_t>(
            2 * (static_cast<std::uint64_t>(start53) % SIEVE_PRIMES[Index] *
                 tables.step_inverse[Index] % SIEVE_PRIMES[Index]))),
       ...);
    }(std::make_integer_sequence<int, MASKED_PRIME_COUNT>());
    for (int k = MASKED_PRIME_COUNT; k < SLICE_LANES; ++k) lane[k] = 0;
    __builtin_memcpy(memory.first, lane, sizeof memory.first);
    memory.first_start53 = start53;
  }
  __builtin_memcpy(memory.last, lane, sizeof memory.last);
  memory.last_start53 = start53;
}

// A wide mask in one 128-bit vector (low word in lane 0).
typedef std::uint64_t Wide __attribute__((vector_size(16), may_alias));

// The 64-bit window of a row from its wide mask: bits shift .. shift + 63. (high << 1)
// << (63 - shift) is high << (64 - shift) without an undefined shift by 64 at shift 0.
inline std::uint64_t window_of(Wide wide, int shift) {
  return (wide[0] >> shift) | ((wide[1] << 1) << (63 - shift));
}

// The bits of the window of a row whose wide mask is shifted by s (s = 0..34).
struct WindowBits {
  alignas(16) std::uint64_t bits[WIDE_OFFSET + 1][2];
};
inline constexpr WindowBits WINDOW_BITS = [] {
  WindowBits w{};
  for (int s = 0; s <= WIDE_OFFSET; ++s) {
    w.bits[s][0] = ~std::uint64_t{0} << s;
    w.bits[s][1] = s == 0 ? 0 : ~std::uint64_t{0} >> (64 - s);
  }
  return w;
}();

template <int Bytes>
inline bool window_alive(Wide wide, int shift) {
  const Wide bits = *reinterpret_cast<const Wide*>(WINDOW_BITS.bits[shift]);
  if constexpr (Bytes == 32) {
    // One ptest (SSE4.1, which every AVX2 CPU has) instead of moving both words out; the
    // SSE2 compilation never instantiates this branch.
    return !_mm_testz_si128(reinterpret_cast<__m128i>(wide), reinterpret_cast<__m128i>(bits));
  } else {
    const Wide live = wide & bits;
    return (live[0] | live[1]) != 0;
  }
}

// The rows still alive after a stage: row, wide mask so far, in run order.
struct SliceSurvivors {
  alignas(16) Wide wide[RUN_LENGTH];
  std::uint8_t row[RUN_LENGTH];
  int count;
};

struct RunGeometry {
  std::int64_t start53;
  alignas(32) std::int64_t shift[SLICE_ROWS];  // 34 - (subtractions of CRT_MOD before the row)
  alignas(32) std::uint16_t index[SLICE_LANES];  // 2 * (slice offset + lane): 8-byte units
  // The start value of a row: start53 + part, minus CRT_MOD if the row's test subtracted it.
  std::int64_t start(int row) const {
    const std::int64_t subtracted = slice_tables.row_shift[row] - shift[row];
    return start53 + slice_tables.row_part[row] - (CRT_MOD & -subtracted);
  }
};

template <int First, int... Index>
inline Wide and_of_slices(const RunGeometry& run, int row, Wide wide,
                          std::integer_sequence<int, Index...>) {
  const std::uint64_t* base = &slice_tables.slices[0].low;
  return (wide & ... & *reinterpret_cast<const Wide*>(base + run.index[First + Index] + 2 * row));
}

template <int Bytes, int Stage>
inline int later_slice_stages(const RunGeometry& run, const SliceSurvivors& in,
                              RunSurvivor* out) {
  constexpr int first = SLICE_STAGE_END[Stage - 1];
  constexpr auto primes = std::make_integer_sequence<int, SLICE_STAGE_END[Stage] - first>();
  if constexpr (Stage + 1 == static_cast<int>(SLICE_STAGE_END.size())) {
    int kept = 0;
    for (int k = 0; k < in.count; ++k) {
      const int row = in.row[k];
      const std::uint64_t mask =
          window_of(and_of_slices<first>(run, row, in.wide[k], primes), run.shift[row]);
      out[kept] = RunSurvivor{run.start(row), mask, row};
      kept += mask != 0;
    }
    return kept;
  } else {
    SliceSurvivors next;
    int kept = 0;
    for (int k = 0; k < in.count; ++k) {
      const std::uint8_t row = in.row[k];
      const Wide wide = and_of_slices<first>(run, row, in.wide[k], primes);
      next.row[kept] = row;
      next.wide[kept] = wide;
      kept += window_alive<Bytes>(wide, run.shift[row]);
    }
    next.count = kept;
    return later_slice_stages<Bytes, Stage + 1>(run, next, out);
  }
}

template <int Bytes>
inline int slice_run_sieve(std::int64_t start53, RunSurvivor* out) {
  using Rows = typename SliceVector<Bytes>::rows;
  using Lanes = typename SliceVector<Bytes>::lanes;
  constexpr int rows_per_vector = Bytes / 16;
  constexpr int vectors = SLICE_ROWS / rows_per_vector;
  // Accumulators per pass over the first primes: as many as the registers hold.
  constexpr int chunk = Bytes == 32 ? 9 : 12;
  static_assert(vectors % chunk == 0);
  const SliceTables& tables = slice_tables;

  RunGeometry run;
  alignas(32) std::uint16_t lane[SLICE_LANES];
  first_lanes<Bytes>(start53, lane);
  constexpr int width = Bytes / 2;
#pragma GCC unroll 8
  for (int v = 0; v < SLICE_LANES / width; ++v)
    *reinterpret_cast<Lanes*>(run.index + width * v) =
        *reinterpret_cast<const Lanes*>(lane + width * v) +
        *reinterpret_cast<const Lanes*>(tables.twice_offset + width * v);

  // As scalar code: for each row i, shift[i] = row_shift[i] - (start53 >= row_threshold[i]).
  run.start53 = start53;
  {
    typedef std::int64_t Quads __attribute__((vector_size(Bytes), may_alias));
    constexpr int per = Bytes / 8;
    Quads start{};
    start += start53;  // in every lane
#pragma GCC unroll 18
    for (int v = 0; v < SLICE_ROWS / per; ++v) {
      const Quads threshold = *reinterpret_cast<const Quads*>(tables.row_threshold + per * v);
      const Quads shift = *reinterpret_cast<const Quads*>(tables.row_shift + per * v);
      // A true comparison is -1 in every bit: one fewer position of shift.
      *reinterpret_cast<Quads*>(run.shift + per * v) = shift + (start >= threshold);
    }
  }

  // Stage 1 over all rows (and the padding row 35, never read back). As scalar code:
  //   for each row i, for k = 0..19: wide[i] &= slices[index[k] / 2 + i].
  alignas(32) WideMask wide[SLICE_ROWS];
  const std::uint64_t* base = &tables.slices[0].low;
  for (int c = 0; c < vectors; c += chunk) {
    Rows acc[chunk];
#pragma GCC unroll 16
    for (int v = 0; v < chunk; ++v) acc[v] = ~Rows{};
    for (int k = 0; k < SLICE_STAGE_END[1]; ++k) {
      const Rows* slice = reinterpret_cast<const Rows*>(base + run.index[k]) + c;
#pragma GCC unroll 16
      for (int v = 0; v < chunk; ++v) acc[v] &= slice[v];
    }
    // Unrolled, so that the accumulators go straight from their registers to the rows
    // (as a loop the compiler copies them through a temporary with rep movs).
#pragma GCC unroll 16
    for (int v = 0; v < chunk; ++v) *reinterpret_cast<Rows*>(&wide[(c + v) * rows_per_vector]) = acc[v];
  }

  SliceSurvivors alive;
  int kept = 0;
  for (int row = 0; row < RUN_LENGTH; ++row) {
    const Wide w = *reinterpret_cast<const Wide*>(&wide[row]);
    alive.row[kept] = static_cast<std::uint8_t>(row);
    alive.wide[kept] = w;
    kept += window_alive<Bytes>(w, run.shift[row]);
  }
  alive.count = kept;
  return later_slice_stages<Bytes, 2>(run, alive, out);
}

}  // namespace
}  // namespace varn
