// The byte-mask slice run sieve, compiled once per instruction set. Its first stage ANDs the
// first primes' slices (26 here) into all packed rows of a run at once; then,
// instead of taking the 35 rows out one by one to test them, it ANDs the packed rows with the
// bits their windows can cover, finds the non-zero bytes of whole vectors at once and reads
// each row's verdict from that bit string. Only the rows left are taken out, for the later
// stages, which test their exact windows. Each call also makes the first stage of the run
// expected next, before the later stages of its own run.
//
// An instruction set's file defines VARN_BYTEMASK_NAMESPACE (its namespace),
// VARN_BYTEMASK_TARGET (its target string on x86; empty on aarch64, whose baseline has NEON) and
// VARN_BYTEMASK_BYTES (its vector width) and includes this file; it may also define
// VARN_BYTEMASK_ACCUMULATORS (its first stage's accumulators, instead of
// BYTEMASK_STAGE1_ACCUMULATORS) and VARN_BYTEMASK_AND_SLICE (a function of its own for the
// ANDs of one prime's slice into them, instead of the generic loop). Everything the body
// needs is included first, under the file's own target; the body lies in the named
// namespace, so no inline function of one copy can stand in for another's at link time.
#if !defined(VARN_BYTEMASK_NAMESPACE) || !defined(VARN_BYTEMASK_TARGET) || \
    !defined(VARN_BYTEMASK_BYTES)
#error "an instruction set's file defines VARN_BYTEMASK_NAMESPACE, VARN_BYTEMASK_TARGET and VARN_BYTEMASK_BYTES"
#endif

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include <cstdint>
#include <type_traits>
#include <utility>

#include "base/constants.hpp"
#include "search/kernel.hpp"
#include "search/kernel_entries.hpp"
#include "search/kernel_bytemask_tables.hpp"
#include "search/kernel_slice_tables.hpp"
#include "search/sieve_primes.hpp"
#include "search/tuning.hpp"

#define VARN_BYTEMASK_PRAGMA(text) _Pragma(#text)
#define VARN_BYTEMASK_TARGET_PRAGMA(isa) VARN_BYTEMASK_PRAGMA(GCC target(isa))
#pragma GCC push_options
#if defined(__x86_64__)
VARN_BYTEMASK_TARGET_PRAGMA(VARN_BYTEMASK_TARGET)
#endif

namespace varn::VARN_BYTEMASK_NAMESPACE {

template <int Bytes>
struct ByteMaskVector;
template <>
struct ByteMaskVector<16> {
  typedef std::uint16_t lanes __attribute__((vector_size(16), may_alias));
  typedef std::uint64_t rows __attribute__((vector_size(16), may_alias, aligned(1)));
  // Bit i: byte i of v is not zero.
  static std::uint64_t nonzero_bytes(rows v) {
#if defined(__aarch64__)
    // NEON has no movemask: the bytes' test narrowed to a nibble each (one shrn), those
    // nibbles' low bits gathered into 16 in four shift-or steps.
    const uint8x16_t set = vtstq_u8(reinterpret_cast<uint8x16_t>(v), reinterpret_cast<uint8x16_t>(v));
    std::uint64_t x = vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(set), 4)), 0);
    x &= 0x1111111111111111ull;
    x = (x | (x >> 3)) & 0x0303030303030303ull;
    x = (x | (x >> 6)) & 0x000f000f000f000full;
    x = (x | (x >> 12)) & 0x000000ff000000ffull;
    return (x | (x >> 24)) & 0xffffu;
#else
    const __m128i zero = _mm_cmpeq_epi8(reinterpret_cast<__m128i>(v), _mm_setzero_si128());
    return ~static_cast<std::uint32_t>(_mm_movemask_epi8(zero)) & 0xffffu;
#endif
  }
};
#if defined(__x86_64__)
template <>
struct ByteMaskVector<32> {
  typedef std::uint16_t lanes __attribute__((vector_size(32), may_alias));
  typedef std::uint64_t rows __attribute__((vector_size(32), may_alias, aligned(1)));
  static std::uint64_t nonzero_bytes(rows v) {
    const __m256i zero =
        _mm256_cmpeq_epi8(reinterpret_cast<__m256i>(v), _mm256_setzero_si256());
    return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(zero));
  }
};
template <>
struct ByteMaskVector<64> {
  typedef std::uint16_t lanes __attribute__((vector_size(64), may_alias));
  typedef std::uint64_t rows __attribute__((vector_size(64), may_alias, aligned(1)));
  // One vptestmb straight into a mask register: no compare, no movemask, no inversion.
  static std::uint64_t nonzero_bytes(rows v) {
    const __m512i x = reinterpret_cast<__m512i>(v);
    return _mm512_test_epi8_mask(x, x);
  }
};

#endif

// The narrower vectors of the AVX-512 copy, for the last bytes of the first stage's rows.
template <int Bytes>
struct ByteMaskTail;
#if defined(__x86_64__)
template <>
struct ByteMaskTail<16> {
  typedef std::uint64_t rows __attribute__((vector_size(16), may_alias, aligned(1)));
  static std::uint64_t nonzero_bytes(rows v) {
    const __m128i x = reinterpret_cast<__m128i>(v);
    return _mm_test_epi8_mask(x, x);
  }
};
template <>
struct ByteMaskTail<32> {
  typedef std::uint64_t rows __attribute__((vector_size(32), may_alias, aligned(1)));
  static std::uint64_t nonzero_bytes(rows v) {
    const __m256i x = reinterpret_cast<__m256i>(v);
    return _mm256_test_epi8_mask(x, x);
  }
};
template <>
struct ByteMaskTail<64> : ByteMaskVector<64> {};
#endif

// Lane arithmetic modulo p*E: a lane plus a step stays below 2*331*13 < 2^15.
static_assert(2 * 331 * MAX_ENTRY_BYTES < (1 << 15));
// As scalar code: for each lane k, lane[k] = (from[k] + step[wrapped][k]) mod modulus[k],
// in whole vectors (narrower copies would stall the wide loads that follow them).
template <int Bytes>
inline void bytemask_step_lanes(const std::uint16_t* from, std::uint16_t* lane,
                                const LaneStep& steps, bool wrapped) {
  using Lanes = typename ByteMaskVector<Bytes>::lanes;
  constexpr int width = Bytes / 2;
  const std::uint16_t* step = steps.step[wrapped];
#pragma GCC unroll 8
  for (int v = 0; v < SLICE_LANES / width; ++v) {
    const Lanes sum = *reinterpret_cast<const Lanes*>(from + width * v) +
                      *reinterpret_cast<const Lanes*>(step + width * v);
    const Lanes reduced =
        sum - *reinterpret_cast<const Lanes*>(bytemask_tables.modulus + width * v);
    // Unsigned min: reduced wrapped around unless sum >= modulus.
    *reinterpret_cast<Lanes*>(lane + width * v) = reduced < sum ? reduced : sum;
  }
}

template <int Bytes>
inline void bytemask_copy_lanes(const std::uint16_t* from, std::uint16_t* to) {
  using Lanes = typename ByteMaskVector<Bytes>::lanes;
  constexpr int width = Bytes / 2;
#pragma GCC unroll 8
  for (int v = 0; v < SLICE_LANES / width; ++v)
    *reinterpret_cast<Lanes*>(to + width * v) = *reinterpret_cast<const Lanes*>(from + width * v);
}

// start + increment (both below CRT_MOD), reduced once; true when CRT_MOD was subtracted.
inline bool bytemask_advance(std::int64_t& start, std::int64_t increment) {
  start += increment;
  const bool wrapped = start >= CRT_MOD;
  start -= CRT_MOD & -static_cast<std::int64_t>(wrapped);
  return wrapped;
}

// Leaves the lanes of the run start53 in bytemask_tables.last: stepped in place from the
// remembered run that it follows by INC53 (same start47) or INC47 (next start47), or else
// from scratch.
template <int Bytes>
inline void bytemask_first_lanes(std::int64_t start53) {
  ByteMaskTables& memory = bytemask_tables;
  const SliceTables& tables = slice_tables;
  std::int64_t next = memory.last_start53;
  if (next >= 0 && (bytemask_advance(next, tables.INC53), next == start53)) {
    std::int64_t from = memory.last_start53;
    bytemask_step_lanes<Bytes>(memory.last, memory.last, memory.next_run,
                               bytemask_advance(from, tables.INC53));
  } else if (next = memory.first_start53;
             next >= 0 && (bytemask_advance(next, tables.INC47), next == start53)) {
    std::int64_t from = memory.first_start53;
    bytemask_step_lanes<Bytes>(memory.first, memory.first, memory.next_47,
                               bytemask_advance(from, tables.INC47));
    bytemask_copy_lanes<Bytes>(memory.first, memory.last);
    memory.first_start53 = start53;
  } else {
    [&]<int... Index>(std::integer_sequence<int, Index...>) {
      ((memory.first[Index] = static_cast<std::uint16_t>(
            static_cast<std::uint64_t>(start53) % SIEVE_PRIMES[Index] *
            tables.step_inverse[Index] % SIEVE_PRIMES[Index] * tables.entry_bytes)),
       ...);
    }(std::make_integer_sequence<int, MASKED_PRIME_COUNT>());
    for (int k = MASKED_PRIME_COUNT; k < SLICE_LANES; ++k) memory.first[k] = 0;
    bytemask_copy_lanes<Bytes>(memory.first, memory.last);
    memory.first_start53 = start53;
  }
  memory.last_start53 = start53;
}

// A wide mask in one 128-bit vector (low word in lane 0); from a packed entry, its bits from
// 8 * entry_bytes up belong to the next entry, and no window reaches them.
typedef std::uint64_t ByteMaskWide __attribute__((vector_size(16), may_alias));
typedef std::uint64_t ByteMaskPackedWide __attribute__((vector_size(16), may_alias, aligned(1)));
static_assert(WINDOW_SIZE + WIDE_OFFSET <= 8 * MAX_ENTRY_BYTES && MAX_ENTRY_BYTES <= 16);

// Bits shift .. shift + 63 of a wide mask; (high << 1) << (63 - shift) is high << (64 - shift)
// without an undefined shift by 64 at shift 0.
inline std::uint64_t bytemask_window(ByteMaskWide wide, int shift) {
  return (wide[0] >> shift) | ((wide[1] << 1) << (63 - shift));
}

// The bits of the window of a row whose wide mask is shifted by s (s = 0..D).
struct ByteMaskWindowBits {
  alignas(16) std::uint64_t bits[WIDE_OFFSET + 1][2];
};
inline constexpr ByteMaskWindowBits BYTEMASK_WINDOW_BITS = [] {
  ByteMaskWindowBits w{};
  for (int s = 0; s <= WIDE_OFFSET; ++s) {
    w.bits[s][0] = ~std::uint64_t{0} << s;
    w.bits[s][1] = s == 0 ? 0 : ~std::uint64_t{0} >> (64 - s);
  }
  return w;
}();

// The window of shift is not zero: one AND of the wide mask with its bits.
template <int Bytes>
inline bool bytemask_window_alive(ByteMaskWide wide, int shift) {
  const ByteMaskWide bits = *reinterpret_cast<const ByteMaskWide*>(BYTEMASK_WINDOW_BITS.bits[shift]);
#if defined(__x86_64__)
  if constexpr (Bytes >= 32) {
    // One ptest (SSE4.1, which every AVX2 CPU has); the SSE2 compilation never takes this.
    return !_mm_testz_si128(reinterpret_cast<__m128i>(wide), reinterpret_cast<__m128i>(bits));
  }
#endif
  const ByteMaskWide live = wide & bits;
  return (live[0] | live[1]) != 0;
}

// The rows after stage 1 (in run order) and after stage 2 (with their wide masks so far).
struct ByteMaskRows {
  std::uint8_t row[RUN_LENGTH + 16];  // room for the last store of bytemask_compact
  int count;
};
struct ByteMaskSurvivors {
  alignas(16) ByteMaskWide wide[RUN_LENGTH];
  std::uint8_t row[RUN_LENGTH];
  std::int8_t shift[RUN_LENGTH];
  int count;
};

// The D - w of a row (w its subtractions of CRT_MOD), as the slice tables define it.
inline int bytemask_shift(std::int64_t start53, int row) {
  const SliceTables& tables = slice_tables;
  return static_cast<int>(tables.row_shift[row]) - (start53 >= tables.row_threshold[row]);
}

// The byte where prime k's slice of a run starts in the table from base: its lane, plus the
// offset of its table, a constant of the instruction.
template <int Entry, int K>
inline const std::uint8_t* bytemask_slice(const std::uint8_t* base, const std::uint16_t* lane) {
  return base + Entry * SLICE_OFFSET[K] + lane[K];
}

template <int Entry, int First, int... Index>
inline ByteMaskWide bytemask_and(const std::uint16_t* lane, const std::uint8_t* base,
                                 ByteMaskWide wide, std::integer_sequence<int, Index...>) {
  return (wide & ... &
          *reinterpret_cast<const ByteMaskPackedWide*>(bytemask_slice<Entry, First + Index>(base, lane)));
}

// The rows of a run whose E-bit fields of the bit string word[] are not all zero, as bit i
// for row i. The fields are taken a whole number at a time from one 64-bit piece of the
// string; within it, the top bit of each field is set when the field is not zero
//   (((x & low) + low) | x) & top      (low: each field but its top bit; no carry leaves a field)
// and one multiplication gathers those top bits into the top bits of the product.
template <int Entry>
struct ByteMaskFields {
  static constexpr int per_word = 64 / Entry;  // 7 at 9 bytes .. 4 at 13
  static constexpr std::uint64_t low = [] {
    std::uint64_t m = 0;
    for (int k = 0; k < per_word; ++k) m |= ((std::uint64_t{1} << (Entry - 1)) - 1) << (k * Entry);
    return m;
  }();
  static constexpr std::uint64_t top = [] {
    std::uint64_t m = 0;
    for (int k = 0; k < per_word; ++k) m |= std::uint64_t{1} << (k * Entry + Entry - 1);
    return m;
  }();
  // Top bit of field k to bit 64 - per_word + k of the product.
  static constexpr std::uint64_t gather = [] {
    std::uint64_t m = 0;
    for (int k = 0; k < per_word; ++k) m |= std::uint64_t{1} << (64 - per_word + k - (k * Entry + Entry - 1));
    return m;
  }();
  static constexpr std::uint64_t flags(std::uint64_t x) {
    return (((x & low) + low) | x) & top;
  }
  static constexpr std::uint64_t gathered(std::uint64_t x) {
    return (flags(x) * gather) >> (64 - per_word);
  }
  // Every combination of non-zero fields (each as its lowest, its top and all its bits)
  // gathers to exactly its own bits.
  static constexpr bool exact() {
    for (std::uint64_t set = 0; set < (std::uint64_t{1} << per_word); ++set)
      for (int form = 0; form < 3; ++form) {
        std::uint64_t x = 0;
        for (int k = 0; k < per_word; ++k)
          if ((set >> k) & 1) {
            const std::uint64_t field = form == 0 ? 1 : form == 1 ? std::uint64_t{1} << (Entry - 1)
                                                                : (std::uint64_t{1} << Entry) - 1;
            x |= field << (k * Entry);
          }
        if (gathered(x) != set) return false;
      }
    return true;
  }
  static_assert(exact());
};

// Bits Bit .. Bit + 63 of the bit string word[] (zero past its end).
template <int Bit, std::size_t Words>
inline std::uint64_t bytemask_bits(const std::uint64_t (&word)[Words]) {
  constexpr int q = Bit / 64, s = Bit % 64;
  static_assert(q < static_cast<int>(Words));
  if constexpr (s == 0) {
    return word[q];
  } else if constexpr (q + 1 < static_cast<int>(Words)) {
    return (word[q] >> s) | (word[q + 1] << (64 - s));
  } else {
    return word[q] >> s;
  }
}

template <int Entry, std::size_t Words>
inline std::uint64_t bytemask_live_rows(const std::uint64_t (&word)[Words]) {
  using Fields = ByteMaskFields<Entry>;
  constexpr int per = Fields::per_word;
  return [&]<int... Piece>(std::integer_sequence<int, Piece...>) {
    return ((Fields::gathered(bytemask_bits<Piece * per * Entry>(word)) << (Piece * per)) | ...);
  }(std::make_integer_sequence<int, (RUN_LENGTH + per - 1) / per>()) &
         ((std::uint64_t{1} << RUN_LENGTH) - 1);
}

// The set bits of each byte value, as the ascending positions in bytes.
struct ByteMaskPositions {
  std::uint64_t of[256];
};
inline constexpr ByteMaskPositions BYTEMASK_POSITIONS = [] {
  ByteMaskPositions t{};
  for (int b = 0; b < 256; ++b) {
    int n = 0;
    for (int i = 0; i < 8; ++i)
      if ((b >> i) & 1) t.of[b] |= static_cast<std::uint64_t>(i) << (8 * n++);
  }
  return t;
}();

// The rows of the bit set live (below 2^35), ascending, written to row[]; returns how many.
// Eight rows at a time: their positions from the table, moved up by the first row's number
// (no byte carries: positions stay below 35), one 8-byte store, the count advanced by their
// number.
inline int bytemask_compact(std::uint64_t live, std::uint8_t* row) {
  int count = 0;
#pragma GCC unroll 5
  for (int first = 0; first < RUN_LENGTH; first += 8) {
    const unsigned byte = static_cast<unsigned>(live >> first) & 0xffu;
    const std::uint64_t positions = BYTEMASK_POSITIONS.of[byte] + 0x0101010101010101ull * first;
    __builtin_memcpy(row + count, &positions, sizeof positions);
    count += __builtin_popcount(byte);
  }
  return count;
}

#if defined(__x86_64__)
// bytemask_compact in AVX-512: the numbers of the rows 16 at a time, the live ones moved
// down in order (vpcompressd), narrowed to bytes and stored as 16.
inline int bytemask_compact_compress(std::uint64_t live, std::uint8_t* row) {
  static_assert(RUN_LENGTH <= 48);
  const __m512i numbers = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  int count = 0;
#pragma GCC unroll 3
  for (int first = 0; first < RUN_LENGTH; first += 16) {
    const auto part = static_cast<__mmask16>(live >> first);
    const __m512i kept = _mm512_maskz_compress_epi32(part, _mm512_add_epi32(numbers, _mm512_set1_epi32(first)));
    typedef std::int32_t numbers32 __attribute__((vector_size(64)));
    typedef std::uint8_t numbers8 __attribute__((vector_size(16)));
    const numbers8 narrow = __builtin_convertvector(reinterpret_cast<numbers32>(kept), numbers8);
    __builtin_memcpy(row + count, &narrow, sizeof narrow);
    count += __builtin_popcount(part);
  }
  return count;
}
#endif

// Row k of a later stage's input: its shift and the mask the stage starts from. Stage 2
// takes them from the run (the row's shift) and from stage 1's packed rows; later stages
// from what the stage before kept.
struct ByteMaskStageRow {
  int shift;
  ByteMaskWide from;
};
template <int Entry, int Stage, class In>
inline ByteMaskStageRow bytemask_stage_row(std::int64_t start53, const std::uint8_t* packed,
                                           const In& in, int k) {
  const int row = in.row[k];
  if constexpr (Stage == 2) {
    // One unaligned load (its top bytes belong to the next row; no window reaches them). The
    // first stage of the run expected next was made a call before, so its stores have left
    // for the cache; only a run that came otherwise waits here for the stores just made.
    return {bytemask_shift(start53, row), *reinterpret_cast<const ByteMaskPackedWide*>(packed + Entry * row)};
  } else {
    return {in.shift[k], in.wide[k]};
  }
}

// Stage Stage and the ones after it over the rows in, each keeping the rows whose exact
// window is still alive; the last writes the windows out, as survivors of the call's run
// run. After stage 2, rows carry their wide masks; stage 2 takes them from the packed rows
// of stage 1.
template <int Bytes, int Entry, int Stage, class In>
inline int bytemask_later_stages(std::int64_t start53, const std::uint16_t* lane,
                                 const std::uint8_t* packed, const In& in, int run,
                                 RunSurvivor* out) {
  constexpr int first = BYTEMASK_STAGE_END[Stage - 1];
  constexpr auto primes =
      std::make_integer_sequence<int, BYTEMASK_STAGE_END[Stage] - BYTEMASK_STAGE_END[Stage - 1]>();
  const SliceTables& tables = slice_tables;
  const std::uint8_t* base = tables.slices;
  int kept = 0;
  if constexpr (Stage + 1 == BYTEMASK_STAGES) {
    for (int k = 0; k < in.count; ++k) {
      const int row = in.row[k];
      const auto [shift, from] = bytemask_stage_row<Entry, Stage>(start53, packed, in, k);
      const std::uint64_t mask =
          bytemask_window(bytemask_and<Entry, first>(lane, base + Entry * row, from, primes), shift);
      const std::int64_t subtracted = tables.row_shift[row] - shift;
      out[kept] = RunSurvivor{start53 + tables.row_part[row] - (CRT_MOD & -subtracted), mask, row, run};
      kept += mask != 0;
    }
    return kept;
  } else {
    ByteMaskSurvivors next;
    for (int k = 0; k < in.count; ++k) {
      const int row = in.row[k];
      const auto [shift, from] = bytemask_stage_row<Entry, Stage>(start53, packed, in, k);
      const ByteMaskWide w = bytemask_and<Entry, first>(lane, base + Entry * row, from, primes);
      next.row[kept] = static_cast<std::uint8_t>(row);
      next.shift[kept] = static_cast<std::int8_t>(shift);
      next.wide[kept] = w;
      kept += bytemask_window_alive<Bytes>(w, shift);
    }
    next.count = kept;
    return bytemask_later_stages<Bytes, Entry, Stage + 1>(start53, lane, packed, next, run, out);
  }
}

inline constexpr int RUN_LENGTH_53 = 53 - SIEVE_TERMS;  // the runs of one start47

// The first stage of one run, kept for the call that takes the run's later stages: the lanes
// of its primes, its packed rows and the rows still alive.
template <int Bytes, int Entry>
struct ByteMaskFirstStage {
  // The 35 packed rows of a run, the bytes some window covers (from RUN_FIRST_BYTE to
  // RUN_END_BYTE), in whole vectors, in passes of as many accumulators as the registers hold
  // (BYTEMASK_STAGE1_ACCUMULATORS, or the instruction set's own); the bytes past the last row
  // read the next entries, and window_bits clears them.
  static constexpr int first = RUN_FIRST_BYTE<Entry>;
  static constexpr int needed = (RUN_END_BYTE<Entry> - first + Bytes - 1) / Bytes;
#if defined(VARN_BYTEMASK_ACCUMULATORS)
  static constexpr int acc_cap = VARN_BYTEMASK_ACCUMULATORS;
#else
  static constexpr int acc_cap = BYTEMASK_STAGE1_ACCUMULATORS[Bytes / 32];
#endif
  static constexpr int passes = (needed + acc_cap - 1) / acc_cap;
  static constexpr int chunk = (needed + passes - 1) / passes;
  static constexpr int vectors = passes * chunk;
  static constexpr int end = first + vectors * Bytes;  // the run's bytes the vectors reach
  static_assert(end <= SLICE_ROWS * Entry + SLICE_PADDING - 16);
  static_assert(vectors * Bytes <= BYTEMASK_BYTES);
  std::int64_t start53;
  std::uint32_t generation;  // bytemask_tables.generation it was made under (0: none)
  alignas(Bytes < 32 ? 32 : Bytes) std::uint16_t lane[SLICE_LANES];
  // Byte b of the run's packed rows, zero before the first stage's vectors and for 32 bytes
  // after them (the 16-byte loads of the first and the last rows reach there).
  alignas(Bytes < 32 ? 32 : Bytes) std::uint8_t wide[end + 32];
  static constexpr int words = (end + 63) / 64 + 1;  // of the non-zero bytes' bits
  ByteMaskRows alive;
};

// and_prime(slice) for the slices of the primes of the first stage, written out one after
// the other instead of a loop: the compiler then takes each vector through all 26 slices in
// turn, two ANDs at a time in one three-way operation where it has one (AVX-512), with no
// counter or branch; a whole pass measured about 8% faster so (pass 6 of K = 1, AVX-512).
// Both it and and_prime must be inlined: as a call of its own the accumulators live in memory,
// each AND a load and a store, and GCC stops inlining them once the first stage is made twice
// in one function at E >= 11 (pass 6 ran 2.3 times as long at E = 12).
template <int Entry, int Primes, class AndPrime>
[[gnu::always_inline]] inline void bytemask_each_first_prime(const std::uint8_t* base,
                                                             const std::uint16_t* lane,
                                                             const AndPrime& and_prime) {
  [&]<int... K>(std::integer_sequence<int, K...>) __attribute__((always_inline)) {
    (and_prime(bytemask_slice<Entry, K>(base, lane)), ...);
  }(std::make_integer_sequence<int, Primes>());
}

// The first stage of the run start53 into stage: the first Primes primes (the first stage's
// own, or fewer for a sparse stage after it). With an emit(v, vector, nonzero bytes) (64-byte
// vectors only), the vectors of the packed rows go to it from their registers instead of
// into stage, whose lanes alone are then made.
template <int Bytes, int Entry, int Primes = BYTEMASK_STAGE_END[1], class Emit = std::nullptr_t>
inline void bytemask_first_stage(std::int64_t start53, ByteMaskFirstStage<Bytes, Entry>& stage,
                                 const Emit& emit = nullptr) {
  constexpr bool emits = !std::is_same_v<Emit, std::nullptr_t>;
  static_assert(!emits || Bytes == 64);
  using Vec = ByteMaskVector<Bytes>;
  using Rows = typename Vec::rows;
  using Stage = ByteMaskFirstStage<Bytes, Entry>;
  constexpr int chunk = Stage::chunk;
  constexpr int vectors = Stage::vectors;
  const SliceTables& tables = slice_tables;
  stage.start53 = start53;
  stage.generation = bytemask_tables.generation;

  // The lanes of this run, kept for its later stages. The slices are found from them in
  // memory: one 16-bit load per prime, added to the table's offset in the load's address.
  // Without the barrier the compiler takes the 26 values out of the vector registers they
  // were made in, some 110 instructions (pass 6 of K = 1, AVX-512, measured about 5% slower).
  std::uint16_t* lane = stage.lane;
  bytemask_first_lanes<Bytes>(start53);
  bytemask_copy_lanes<Bytes>(bytemask_tables.last, lane);
  asm("" : "+m"(stage.lane));

  // Stage 1 over all rows. As scalar code:
  //   for each row i: wide[i] = AND over k = 0..25 of the entry at
  //                     slices + Entry*SLICE_OFFSET[k] + lane[k] + Entry*i,
  //                   ANDed with window_bits of row i;
  //   nonzero bit b: byte b of the packed rows is not zero.
  // The first stage's vectors begin at byte first of the run: of its slices, of the stored
  // rows, and of the bit string of non-zero bytes; window_bits begins there.
  constexpr int first = Stage::first;
  std::uint8_t* wide = stage.wide;
  typedef std::uint8_t Zeros __attribute__((vector_size(16), may_alias, aligned(1)));
  if constexpr (!emits) {
    if constexpr (first != 0) *reinterpret_cast<Zeros*>(wide) = Zeros{};
    *reinterpret_cast<Zeros*>(wide + Stage::end) = Zeros{};
    *reinterpret_cast<Zeros*>(wide + Stage::end + 16) = Zeros{};
  }
  std::uint64_t nonzero[Stage::words] = {};
  if constexpr (emits) (void)nonzero;
  // The non-zero bytes x of the vector at byte bit of the run into the bit string.
  const auto mark = [&](int bit, std::uint64_t x, int width) __attribute__((always_inline)) {
    nonzero[bit / 64] |= x << (bit % 64);
    if (bit % 64 + width > 64) nonzero[bit / 64 + 1] |= x >> (64 - bit % 64);
  };
  const std::uint8_t* base = tables.slices + first;
  const std::uint8_t* window_bits = bytemask_tables.window_bits;
  if constexpr (Bytes == 64) {
    // The rows' last bytes in the narrowest vector that holds them: a 64-byte load at a
    // random offset almost always crosses a line, a 16- or 32-byte one far less often.
    constexpr int bytes = RUN_END_BYTE<Entry> - first;
    constexpr int full = bytes / 64;
    constexpr int rest = bytes - 64 * full;
    constexpr int tail = rest == 0 ? 0 : rest <= 16 ? 16 : rest <= 32 ? 32 : 64;
    static_assert(64 * full + tail <= vectors * Bytes);
    using Tail = typename ByteMaskTail<tail == 0 ? 16 : tail>::rows;
    Rows acc[full];
    Tail last;
#pragma GCC unroll 16
    for (int v = 0; v < full; ++v) acc[v] = *reinterpret_cast<const Rows*>(window_bits + v * Bytes);
    if constexpr (tail != 0) last = *reinterpret_cast<const Tail*>(window_bits + full * Bytes);
    bytemask_each_first_prime<Entry, Primes>(base, lane, [&](const std::uint8_t* slice) __attribute__((always_inline)) {
#pragma GCC unroll 16
      for (int v = 0; v < full; ++v) acc[v] &= *reinterpret_cast<const Rows*>(slice + v * Bytes);
      if constexpr (tail != 0) last &= *reinterpret_cast<const Tail*>(slice + full * Bytes);
    });
    if constexpr (emits) {
#pragma GCC unroll 16
      for (int v = 0; v < full; ++v) emit(v, acc[v], Vec::nonzero_bytes(acc[v]));
    } else {
#pragma GCC unroll 16
      for (int v = 0; v < full; ++v) {
        *reinterpret_cast<Rows*>(&wide[first + v * Bytes]) = acc[v];
        mark(first + v * Bytes, Vec::nonzero_bytes(acc[v]), 64);
      }
    }
    if constexpr (tail != 0) {
      // Stored with zeros above it, as one whole vector widened in its register (through
      // memory, a narrow store read back whole, it waited for the store to complete).
      Rows widened;
      if constexpr (tail == 16) {
        const auto half = __builtin_shufflevector(last, Tail{}, 0, 1, 2, 3);
        widened = __builtin_shufflevector(half, decltype(half){}, 0, 1, 2, 3, 4, 5, 6, 7);
      } else if constexpr (tail == 32) {
        widened = __builtin_shufflevector(last, Tail{}, 0, 1, 2, 3, 4, 5, 6, 7);
      } else {
        widened = last;
      }
      if constexpr (emits) {
        emit(full, widened, ByteMaskTail<tail>::nonzero_bytes(last));
      } else {
        *reinterpret_cast<Rows*>(&wide[first + full * Bytes]) = widened;
        mark(first + full * Bytes, ByteMaskTail<tail>::nonzero_bytes(last), tail);
      }
    }
    if constexpr (emits) return;
  } else
#pragma GCC unroll 4
  for (int c = 0; c < vectors; c += chunk) {
    // Every loop over the accumulators unrolled whole: one that is not keeps them in memory.
    static_assert(chunk <= 32);
    Rows acc[chunk];
#pragma GCC unroll 32
    for (int v = 0; v < chunk; ++v) acc[v] = *reinterpret_cast<const Rows*>(window_bits + (c + v) * Bytes);
    bytemask_each_first_prime<Entry, Primes>(base, lane, [&](const std::uint8_t* start) __attribute__((always_inline)) {
#if defined(VARN_BYTEMASK_AND_SLICE)
      VARN_BYTEMASK_AND_SLICE(acc, start, c);
#else
      const Rows* slice = reinterpret_cast<const Rows*>(start) + c;
#pragma GCC unroll 32
      for (int v = 0; v < chunk; ++v) acc[v] &= slice[v];
#endif
    });
#pragma GCC unroll 32
    for (int v = 0; v < chunk; ++v) {
      *reinterpret_cast<Rows*>(&wide[first + (c + v) * Bytes]) = acc[v];
      mark(first + (c + v) * Bytes, Vec::nonzero_bytes(acc[v]), Bytes);
    }
  }

  // The rows whose covered bits are not all zero, in order. A row whose only live bit is the
  // one its actual window leaves out goes on to stage 2, which tests the exact window.
  const std::uint64_t live = bytemask_live_rows<Entry>(nonzero);
  if constexpr (Bytes == 64)
    stage.alive.count = bytemask_compact_compress(live, stage.alive.row);
  else
    stage.alive.count = bytemask_compact(live, stage.alive.row);
}

// Two first stages: the one of the run this call sieves, and the one made ahead for the run
// expected next. The run expected next follows by INC53 within a start47 (29 runs) and is
// the first of the next start47 after the last; a run that comes otherwise (the first of a
// block or of the next start43, or any run of a caller that skips) is sieved from the start.
template <int Bytes, int Entry>
struct ByteMaskAhead {
  ByteMaskFirstStage<Bytes, Entry> stage[2];
  int current;               // the stage that holds the run expected next
  std::int64_t first47;      // the first run of the start47 of the last call
  int runs47;                // the runs of that start47 so far
};
template <int Bytes, int Entry>
inline ByteMaskAhead<Bytes, Entry> bytemask_ahead{};

// Entry is the table's entry_bytes (run_bytemask dispatches on it). The first stage of
// the next run is made before the later stages of this one: it has no branch that depends on
// the data, so it runs in the shadow of the later stages' branches instead of after them.
template <int Bytes, int Entry>
inline int bytemask_run_sieve_packed(std::int64_t start53, RunSurvivor* out) {
  ByteMaskAhead<Bytes, Entry>& ahead = bytemask_ahead<Bytes, Entry>;
  const SliceTables& tables = slice_tables;
  ByteMaskFirstStage<Bytes, Entry>& now = ahead.stage[ahead.current];
  if (now.start53 == start53 && now.generation == bytemask_tables.generation) {
    if (++ahead.runs47 == RUN_LENGTH_53) ahead.first47 = start53, ahead.runs47 = 0;
  } else {
    bytemask_first_stage<Bytes, Entry>(start53, now);
    ahead.first47 = start53, ahead.runs47 = 0;
  }
  std::int64_t next = start53;
  if (ahead.runs47 + 1 == RUN_LENGTH_53) {
    next = ahead.first47;
    bytemask_advance(next, tables.INC47);
  } else {
    bytemask_advance(next, tables.INC53);
  }
  ahead.current ^= 1;
  bytemask_first_stage<Bytes, Entry>(next, ahead.stage[ahead.current]);
  return bytemask_later_stages<Bytes, Entry, 2>(start53, now.lane, now.wide, now.alive, 0, out);
}

// The runs start53[0 .. runs-1]: the first stage of each run is made before the later stages
// of the run before it, as the single-run form does across calls, here in two slots of its
// own and with no call per run (a whole pass measured about 3% faster so).
//
// The two slots lie 2 KiB into a page of their own, so that the first stage's stores into
// one never share their address bits 0..11 with the next first stage's loads of the window
// bits and lanes (the first 1.6 KiB of the byte-mask tables' page): a load 4 KiB from a
// store still in flight waits for it as if they overlapped. On the stack, where the frame
// happened to put them, pass 6 with the AVX-512 byte-mask kernel at E = 12 once ran 1.3
// times as long.
template <int Bytes, int Entry>
struct alignas(4096) ByteMaskRunsSlots {
  std::uint8_t below[2048];
  ByteMaskFirstStage<Bytes, Entry> stage[2];
};
template <int Bytes, int Entry>
inline ByteMaskRunsSlots<Bytes, Entry> bytemask_runs_slots;
static_assert(sizeof(ByteMaskRunsSlots<64, MAX_ENTRY_BYTES>) == 4096 &&
              sizeof(ByteMaskRunsSlots<32, MAX_ENTRY_BYTES>) == 4096 &&
              sizeof(ByteMaskRunsSlots<16, MAX_ENTRY_BYTES>) == 4096);
template <int Bytes, int Entry>
inline int bytemask_runs_packed(const std::int64_t* start53, int runs, RunSurvivor* out) {
  if (runs <= 0) return 0;
  ByteMaskFirstStage<Bytes, Entry>* stage = bytemask_runs_slots<Bytes, Entry>.stage;
  bytemask_first_stage<Bytes, Entry>(start53[0], stage[0]);
  int total = 0;
  for (int i = 0; i < runs; ++i) {
    ByteMaskFirstStage<Bytes, Entry>& now = stage[i & 1];
    if (i + 1 < runs) bytemask_first_stage<Bytes, Entry>(start53[i + 1], stage[(i + 1) & 1]);
    total += bytemask_later_stages<Bytes, Entry, 2>(start53[i], now.lane, now.wide, now.alive, i, out + total);
  }
  return total;
}

// body(entry) with the table's entry_bytes as a constant, entry::value.
template <class Body>
inline auto bytemask_on_entry_bytes(const Body& body) {
  static_assert(MIN_ENTRY_BYTES == 9 && MAX_ENTRY_BYTES == 13);
  switch (slice_tables.entry_bytes) {
    case 9: return body(std::integral_constant<int, 9>{});
    case 10: return body(std::integral_constant<int, 10>{});
    case 11: return body(std::integral_constant<int, 11>{});
    case 12: return body(std::integral_constant<int, 12>{});
    default: return body(std::integral_constant<int, 13>{});
  }
}

// The run sieve of this instruction set, the entries of its row in the kernel registry. The
// per-K values it needs are in its tables (prepare_bytemask_sieve).
int run_bytemask(const PerK&, std::int64_t start53, RunSurvivor* out) {
  return bytemask_on_entry_bytes([&](auto entry) {
    return bytemask_run_sieve_packed<VARN_BYTEMASK_BYTES, entry.value>(start53, out);
  });
}
int runs_bytemask(const PerK&, const std::int64_t* start53, int runs, RunSurvivor* out) {
  return bytemask_on_entry_bytes([&](auto entry) {
    return bytemask_runs_packed<VARN_BYTEMASK_BYTES, entry.value>(start53, runs, out);
  });
}

}  // namespace varn::VARN_BYTEMASK_NAMESPACE
#pragma GCC pop_options
