// The slice run sieve, one body compiled once per instruction set: the first 24 primes ANDed
// into all rows of a run at once (a contiguous slice of wide masks per prime), the rest stage by
// stage over the rows left, compacted in order; a row's window is its wide mask, shifted.
//
// An instruction set's file defines VARN_SLICE_NAMESPACE (its namespace), VARN_SLICE_TARGET (its
// target string) and VARN_SLICE_BYTES (its vector width) and includes this file. Everything the
// body needs is included first, under the file's own target; the body itself lies in the named
// namespace, so no inline function of one copy can stand in for another's at link time.
#if !defined(VARN_SLICE_NAMESPACE) || !defined(VARN_SLICE_TARGET) || !defined(VARN_SLICE_BYTES)
#error "an instruction set's file defines VARN_SLICE_NAMESPACE, VARN_SLICE_TARGET and VARN_SLICE_BYTES"
#endif

#include <immintrin.h>

#include <array>
#include <cstdint>
#include <utility>

#include "base/constants.hpp"
#include "search/kernel.hpp"
#include "search/kernel_entries.hpp"
#include "search/kernel_slice_tables.hpp"
#include "search/sieve_primes.hpp"
#include "search/tuning.hpp"

#define VARN_SLICE_PRAGMA(text) _Pragma(#text)
#define VARN_SLICE_TARGET_PRAGMA(isa) VARN_SLICE_PRAGMA(GCC target(isa))
#pragma GCC push_options
VARN_SLICE_TARGET_PRAGMA(VARN_SLICE_TARGET)

namespace varn::VARN_SLICE_NAMESPACE {


template <int Bytes>
struct SliceVector;
template <>
struct SliceVector<16> {
  typedef std::uint16_t lanes __attribute__((vector_size(16), may_alias));
  typedef std::uint16_t half_lanes __attribute__((vector_size(8), may_alias));
  typedef std::uint32_t words __attribute__((vector_size(16), may_alias));
  // Packed rows: slices start at any byte.
  typedef std::uint64_t rows __attribute__((vector_size(16), may_alias, aligned(1)));
};
template <>
struct SliceVector<32> {
  typedef std::uint16_t lanes __attribute__((vector_size(32), may_alias));
  typedef std::uint16_t half_lanes __attribute__((vector_size(16), may_alias));
  typedef std::uint32_t words __attribute__((vector_size(32), may_alias));
  typedef std::uint64_t rows __attribute__((vector_size(32), may_alias, aligned(1)));
};

// Lane arithmetic modulo p: a lane plus a step stays below 2p, far below the 2^15 that the
// comparison below (unsigned, emulated by signed compares under SSE2) needs.
static_assert(2 * 331 < (1 << 15));
// As scalar code: for each lane k, lane[k] = (from[k] + step[wrapped][k]) mod prime[k].
// Reads and writes whole vectors: copies in narrower pieces (as memcpy makes them) would
// stall the wide loads that follow them.
template <int Bytes>
inline void step_lanes(const std::uint16_t* from, std::uint16_t* lane, const LaneStep& steps,
                       bool wrapped) {
  using Lanes = typename SliceVector<Bytes>::lanes;
  constexpr int width = Bytes / 2;
  const std::uint16_t* step = steps.step[wrapped];
#pragma GCC unroll 8
  for (int v = 0; v < SLICE_LANES / width; ++v) {
    const Lanes sum = *reinterpret_cast<const Lanes*>(from + width * v) +
                      *reinterpret_cast<const Lanes*>(step + width * v);
    const Lanes reduced =
        sum - *reinterpret_cast<const Lanes*>(slice_tables.prime + width * v);
    // Unsigned min: reduced wrapped around unless sum >= p.
    *reinterpret_cast<Lanes*>(lane + width * v) = reduced < sum ? reduced : sum;
  }
}

template <int Bytes>
inline void copy_lanes(const std::uint16_t* from, std::uint16_t* to) {
  using Lanes = typename SliceVector<Bytes>::lanes;
  constexpr int width = Bytes / 2;
#pragma GCC unroll 8
  for (int v = 0; v < SLICE_LANES / width; ++v)
    *reinterpret_cast<Lanes*>(to + width * v) = *reinterpret_cast<const Lanes*>(from + width * v);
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
    std::int64_t from = memory.last_start53;
    step_lanes<Bytes>(memory.last, lane, tables.next_run, advance_slice_start(from, tables.INC53));
  } else if (next = memory.first_start53;
             next >= 0 && (advance_slice_start(next, tables.INC47), next == start53)) {
    std::int64_t from = memory.first_start53;
    step_lanes<Bytes>(memory.first, lane, tables.next_47, advance_slice_start(from, tables.INC47));
    copy_lanes<Bytes>(lane, memory.first);
    memory.first_start53 = start53;
  } else {
    [&]<int... Index>(std::integer_sequence<int, Index...>) {
      ((lane[Index] = static_cast<std::uint16_t>(
            static_cast<std::uint64_t>(start53) % SIEVE_PRIMES[Index] * tables.step_inverse[Index] %
            SIEVE_PRIMES[Index])),
       ...);
    }(std::make_integer_sequence<int, MASKED_PRIME_COUNT>());
    for (int k = MASKED_PRIME_COUNT; k < SLICE_LANES; ++k) lane[k] = 0;
    copy_lanes<Bytes>(lane, memory.first);
    memory.first_start53 = start53;
  }
  copy_lanes<Bytes>(lane, memory.last);
  memory.last_start53 = start53;
}

// A wide mask in one 128-bit vector (low word in lane 0). Loaded from a packed entry, its
// bits from 8 * entry_bytes up are the next entry's: no window reaches them.
typedef std::uint64_t Wide __attribute__((vector_size(16), may_alias));
typedef std::uint64_t PackedWide __attribute__((vector_size(16), may_alias, aligned(1)));
static_assert(WINDOW_SIZE + WIDE_OFFSET <= 8 * MAX_ENTRY_BYTES && MAX_ENTRY_BYTES <= 16);

// The 64-bit window of a row from its wide mask: bits shift .. shift + 63. (high << 1)
// << (63 - shift) is high << (64 - shift) without an undefined shift by 64 at shift 0.
inline std::uint64_t window_of(Wide wide, int shift) {
  return (wide[0] >> shift) | ((wide[1] << 1) << (63 - shift));
}

// The bits of the window of a row whose wide mask is shifted by s (s = 0..D).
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
  alignas(32) std::int64_t shift[SLICE_ROWS];  // D - (subtractions of CRT_MOD before the row)
  alignas(32) std::uint32_t index[SLICE_LANES];  // (slice offset + lane) * entry bytes
  // The start value of a row: start53 + part, minus CRT_MOD if the row's test subtracted it.
  std::int64_t start(int row) const {
    const std::int64_t subtracted = slice_tables.row_shift[row] - shift[row];
    return start53 + slice_tables.row_part[row] - (CRT_MOD & -subtracted);
  }
};

template <int Entry, int First, int... Index>
inline Wide and_of_slices(const RunGeometry& run, int row, Wide wide,
                          std::integer_sequence<int, Index...>) {
  const std::uint8_t* base = slice_tables.slices + Entry * row;
  return (wide & ... & *reinterpret_cast<const PackedWide*>(base + run.index[First + Index]));
}

template <int Bytes, int Entry, int Stage>
inline int later_slice_stages(const RunGeometry& run, const SliceSurvivors& in,
                              RunSurvivor* out) {
  constexpr int first = SLICE_STAGE_END[Stage - 1];
  constexpr auto primes = std::make_integer_sequence<int, SLICE_STAGE_END[Stage] - first>();
  if constexpr (Stage + 1 == static_cast<int>(SLICE_STAGE_END.size())) {
    int kept = 0;
    for (int k = 0; k < in.count; ++k) {
      const int row = in.row[k];
      const std::uint64_t mask =
          window_of(and_of_slices<Entry, first>(run, row, in.wide[k], primes), run.shift[row]);
      out[kept] = RunSurvivor{run.start(row), mask, row};
      kept += mask != 0;
    }
    return kept;
  } else {
    SliceSurvivors next;
    int kept = 0;
    for (int k = 0; k < in.count; ++k) {
      const std::uint8_t row = in.row[k];
      const Wide wide = and_of_slices<Entry, first>(run, row, in.wide[k], primes);
      next.row[kept] = row;
      next.wide[kept] = wide;
      kept += window_alive<Bytes>(wide, run.shift[row]);
    }
    next.count = kept;
    return later_slice_stages<Bytes, Entry, Stage + 1>(run, next, out);
  }
}

// Row Row of rows packed Entry bytes apart, from the two aligned 16-byte pieces that hold
// it: a 16-byte load across two of the wide stores just made could not take its data from
// them and would wait for both to reach the cache.
template <int Entry, int Row>
inline Wide packed_row(const std::uint8_t* packed) {
  constexpr int piece = Entry * Row / 16, skip = Entry * Row % 16;
  const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(packed) + piece);
  if constexpr (skip == 0) {
    return reinterpret_cast<Wide>(low);
  } else {
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(packed) + piece + 1);
    return reinterpret_cast<Wide>(_mm_or_si128(_mm_srli_si128(low, skip), _mm_slli_si128(high, 16 - skip)));
  }
}

// Entry is the table's entry_bytes (slice_run_sieve dispatches on it).
template <int Bytes, int Entry>
inline int slice_run_sieve_packed(std::int64_t start53, RunSurvivor* out) {
  using Rows = typename SliceVector<Bytes>::rows;
  using Lanes = typename SliceVector<Bytes>::lanes;
  using HalfLanes = typename SliceVector<Bytes>::half_lanes;
  using Words = typename SliceVector<Bytes>::words;
  // The 35 packed rows of a run in whole vectors, in passes of as many accumulators as the
  // registers hold; the bytes past the last row read the next entries, never used.
  constexpr int needed = (RUN_LENGTH * Entry + Bytes - 1) / Bytes;
  constexpr int passes = (needed + SLICE_STAGE1_ACCUMULATORS - 1) / SLICE_STAGE1_ACCUMULATORS;
  constexpr int chunk = (needed + passes - 1) / passes;
  constexpr int vectors = passes * chunk;
  static_assert(vectors * Bytes <= SLICE_ROWS * Entry + SLICE_PADDING - 16);
  const SliceTables& tables = slice_tables;

  RunGeometry run;
  alignas(32) std::uint16_t lane[SLICE_LANES];
  first_lanes<Bytes>(start53, lane);
  constexpr int width = Bytes / 2;
  constexpr int words = Bytes / 4;
#pragma GCC unroll 8
  for (int v = 0; v < SLICE_LANES / width; ++v) {
    const Lanes index = *reinterpret_cast<const Lanes*>(lane + width * v) +
                        *reinterpret_cast<const Lanes*>(tables.offset + width * v);
    for (int half = 0; half < 2; ++half) {
      HalfLanes part;
      __builtin_memcpy(&part, reinterpret_cast<const char*>(&index) + Bytes / 2 * half, sizeof part);
      *reinterpret_cast<Words*>(run.index + width * v + words * half) =
          __builtin_convertvector(part, Words) * Entry;
    }
  }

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

  // Stage 1 over all rows. As scalar code:
  //   for each row i, for k = 0..23: wide[i] &= the entry at slices + index[k] + Entry*i.
  // packed_row reads up to two 16-byte pieces past the vectors: zeros, above the last row.
  alignas(32) std::uint8_t wide[vectors * Bytes + 32];
  static_assert((Entry * (RUN_LENGTH - 1) / 16 + 2) * 16 <= vectors * Bytes + 32);
  _mm_store_si128(reinterpret_cast<__m128i*>(wide + vectors * Bytes), _mm_setzero_si128());
  _mm_store_si128(reinterpret_cast<__m128i*>(wide + vectors * Bytes + 16), _mm_setzero_si128());
  const std::uint8_t* base = tables.slices;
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
    for (int v = 0; v < chunk; ++v) *reinterpret_cast<Rows*>(&wide[(c + v) * Bytes]) = acc[v];
  }

  SliceSurvivors alive;
  int kept = 0;
  [&]<int... Row>(std::integer_sequence<int, Row...>) {
    ((alive.row[kept] = static_cast<std::uint8_t>(Row),
      alive.wide[kept] = packed_row<Entry, Row>(wide),
      kept += window_alive<Bytes>(alive.wide[kept], run.shift[Row])),
     ...);
  }(std::make_integer_sequence<int, RUN_LENGTH>());
  alive.count = kept;
  return later_slice_stages<Bytes, Entry, 2>(run, alive, out);
}

template <int Bytes>
inline int slice_run_sieve(std::int64_t start53, RunSurvivor* out) {
  static_assert(MIN_ENTRY_BYTES == 9 && MAX_ENTRY_BYTES == 13);
  switch (slice_tables.entry_bytes) {
    case 9: return slice_run_sieve_packed<Bytes, 9>(start53, out);
    case 10: return slice_run_sieve_packed<Bytes, 10>(start53, out);
    case 11: return slice_run_sieve_packed<Bytes, 11>(start53, out);
    case 12: return slice_run_sieve_packed<Bytes, 12>(start53, out);
    default: return slice_run_sieve_packed<Bytes, 13>(start53, out);
  }
}

// The run sieve of this instruction set, the entry of its row in the kernel registry.
int run_slice(std::int64_t start53, RunSurvivor* out) {
  return slice_run_sieve<VARN_SLICE_BYTES>(start53, out);
}

}  // namespace varn::VARN_SLICE_NAMESPACE
#pragma GCC pop_options
