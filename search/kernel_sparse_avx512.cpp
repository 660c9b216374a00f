// The byte-mask kernel with a sparse later stage, for AVX-512 F, BW, VL and VBMI2. The first
// stage ANDs only the first SPARSE_FIRST_PRIMES primes into the packed rows of each run of a
// start47; a row then keeps about one candidate bit. Instead of taking rows out, the non-zero
// bytes of all 29 runs' packed rows are listed (vpcompressb), each with its run, row and place
// in the row, and every remaining prime is applied to that list 32 bytes at a time: the 8
// verdicts of a byte are 8 consecutive bits of the prime's verdict string, read from two
// registers (vpermi2w) and aligned by a funnel shift (vpshrdvw). The list is compacted after
// each group of primes; what is left becomes the runs' survivors, in run and row order.
//
// The verdict string of p: bit t is the window mask bit 0 of residue t*C mod p (C = CRT_MOD),
// that is whether n = t*C + SHIFT*C (mod p) keeps its 24 terms free of p. A candidate of row
// i of a run, at bit b of its wide mask, is n = X + (SHIFT + b - D)*C with X = start53 +
// i*INC59 unwrapped, so its bit is t = X/C + b - D (mod p), with 1/C the inverse of C mod p:
//   t = R[run] + T[i] + b,  R[run] = start53/C - D,  T[i] = i*INC59/C   (mod p).
// R of a start47's runs follows from R of start47: run c adds c*INC53/C and takes one off for
// each CRT_MOD subtracted on the way (C/C = 1).
#define VARN_BYTEMASK_NAMESPACE sparse_avx512
#define VARN_BYTEMASK_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi2"
#define VARN_BYTEMASK_BYTES 64
#include "search/kernel_bytemask.hpp"

#include <array>
#include <cstddef>

#include "search/window_mask.hpp"

#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vbmi2")

namespace varn::sparse_avx512 {
namespace {

constexpr int FIRST = SPARSE_FIRST_PRIMES;
constexpr int SPARSE = MASKED_PRIME_COUNT - FIRST;  // the primes of the sparse stage
constexpr int GROUP = SPARSE_GROUP;                 // primes applied between compactions
constexpr int RUNS = RUN_LENGTH_53;  // 29 runs per start47
static_assert(RUNS <= 32 && RUN_LENGTH <= 64);
// Every byte of every run's packed rows, and one vector of room.
constexpr int MAX_ITEMS = RUNS * RUN_LENGTH * MAX_ENTRY_BYTES + 64;

// 1/C mod p, C = CRT_MOD; no sparse prime divides it.
template <int K>
constexpr std::int64_t CRT_INVERSE = inverse_mod(CRT_MOD, SIEVE_PRIMES[K]);

struct SparseTables {
  // Prime FIRST + k: the verdict string (1024 bits, period p), T[i] for rows i < 35, and
  // c*INC53/C for runs c < 32, all mod p.
  alignas(64) std::uint16_t verdicts[SPARSE][64];
  alignas(64) std::uint16_t row_term[SPARSE][64];
  alignas(64) std::uint16_t run_term[SPARSE][32];
  std::uint16_t minus_d[SPARSE];  // -D mod p
  // start47/C - D of the start47 stepped by INC47 or INC43, for each CRT_MOD subtracted
  // (0 or 1): INC/C - wrapped, mod p; lanes past the primes step by 0 modulo 1 and stay 0.
  alignas(64) std::uint16_t next_47[2][64];
  alignas(64) std::uint16_t next_43[2][64];
  alignas(64) std::uint16_t modulus[64];
  std::int64_t INC43;
};
SparseTables sparse_tables;

// The call's working memory, laid out within its 4 KiB pages so that the listing's stores
// (the first few hundred bytes of each list) never share their address bits 0..11 with the
// loads of the next run's first stage: the byte-mask tables' window bits and lanes (that
// struct begins a page, its hot part is below 1.6 KiB) and the run's own lanes here. A store
// and a later load 4 KiB apart wait on each other as if they overlapped; with the lists where
// the linker happened to put them, a whole pass measured 7% slower.
constexpr int PAGE = 4096;
constexpr int LIST_BYTES = (MAX_ITEMS + PAGE - 1) / PAGE * PAGE;  // each list a whole number of pages
union StageOfEntry {
  ByteMaskFirstStage<64, 9> e9;
  ByteMaskFirstStage<64, 10> e10;
  ByteMaskFirstStage<64, 11> e11;
  ByteMaskFirstStage<64, 12> e12;
  ByteMaskFirstStage<64, 13> e13;
};
struct alignas(PAGE) SparseItems {
  alignas(64) std::uint16_t base[SPARSE][32];  // R of each run for this call
  StageOfEntry stage;                         // the lanes of the run in its first stage
  // The list as first made, a byte each: the byte, its place in its 64-byte vector, and its
  // run and vector (8*run + vector).
  alignas(64) std::uint8_t listed[LIST_BYTES];
  alignas(64) std::uint8_t place[LIST_BYTES];
  alignas(64) std::uint8_t run_vector[LIST_BYTES];
  // Then in 16-bit words, each byte with its run, row and 8 * its byte in the row.
  alignas(64) std::uint16_t value[LIST_BYTES];
  alignas(64) std::uint16_t run[LIST_BYTES];
  alignas(64) std::uint16_t row[LIST_BYTES];
  alignas(64) std::uint16_t bit[LIST_BYTES];
};
SparseItems items;
// The hot part of every list from 2 KiB into its page on, past the byte-mask tables' first
// 1.6 KiB; the first stage's lanes below it.
static_assert(offsetof(SparseItems, listed) % PAGE >= 2048 && offsetof(SparseItems, listed) % PAGE <= 3072);
static_assert(offsetof(SparseItems, value) % PAGE == offsetof(SparseItems, listed) % PAGE);
static_assert(offsetof(SparseItems, stage) % PAGE >= 1600 && offsetof(SparseItems, listed) >= offsetof(SparseItems, stage) + sizeof(StageOfEntry));

// Dividing a byte's place (below 35*E) by E: (place * magic) >> 16.
template <int Entry>
constexpr std::uint32_t DIVIDE_MAGIC = (65536 + Entry - 1) / Entry;
template <int Entry>
constexpr bool divides_exactly() {
  for (std::uint32_t place = 0; place < RUN_LENGTH * Entry; ++place)
    if ((place * DIVIDE_MAGIC<Entry>) >> 16 != place / Entry) return false;
  return true;
}
static_assert(divides_exactly<9>() && divides_exactly<10>() && divides_exactly<11>() &&
              divides_exactly<12>() && divides_exactly<13>());

// The registers of one prime: its runs' R, T in two, the verdict string in two, p.
struct PrimeRegisters {
  __m512i base, row0, row1, verdict0, verdict1, p;
};
template <int K>
inline PrimeRegisters prime_registers() {
  const SparseTables& t = sparse_tables;
  return {_mm512_load_si512(items.base[K]), _mm512_load_si512(t.row_term[K]),
          _mm512_load_si512(t.row_term[K] + 32), _mm512_load_si512(t.verdicts[K]),
          _mm512_load_si512(t.verdicts[K] + 32),
          _mm512_set1_epi16(static_cast<short>(SIEVE_PRIMES[FIRST + K]))};
}

// The 8 verdicts of each byte ANDed into it.
inline __m512i apply_prime(__m512i value, __m512i run, __m512i row, __m512i bit,
                           const PrimeRegisters& q) {
  __m512i t = _mm512_add_epi16(_mm512_permutexvar_epi16(run, q.base),
                               _mm512_permutex2var_epi16(q.row0, row, q.row1));
  t = _mm512_min_epu16(t, _mm512_sub_epi16(t, q.p));  // below p
  t = _mm512_add_epi16(t, bit);                       // below p + 97: word 41 at most
  const __m512i word = _mm512_srli_epi16(t, 4);
  const __m512i low = _mm512_permutex2var_epi16(q.verdict0, word, q.verdict1);
  const __m512i high = _mm512_permutex2var_epi16(q.verdict0, _mm512_add_epi16(word, _mm512_set1_epi16(1)),
                                                 q.verdict1);
  return _mm512_and_si512(value, _mm512_shrdv_epi16(low, high, t));
}

// Primes FIRST + First .. FIRST + First + Count - 1 over the list, which is then compacted to
// the bytes still not zero; returns their number.
template <int First, int Count>
inline int apply_group(int count) {
  const std::array<PrimeRegisters, Count> q = [&]<int... G>(std::integer_sequence<int, G...>) {
    return std::array<PrimeRegisters, Count>{prime_registers<First + G>()...};
  }(std::make_integer_sequence<int, Count>());
  int kept = 0;
  for (int i = 0; i < count; i += 32) {
    const __mmask32 valid = count - i >= 32 ? ~__mmask32{0} : (__mmask32{1} << (count - i)) - 1;
    __m512i value = _mm512_maskz_loadu_epi16(valid, items.value + i);
    const __m512i run = _mm512_loadu_si512(items.run + i);
    const __m512i row = _mm512_loadu_si512(items.row + i);
    const __m512i bit = _mm512_loadu_si512(items.bit + i);
#pragma GCC unroll 8
    for (int g = 0; g < Count; ++g) value = apply_prime(value, run, row, bit, q[g]);
    const __mmask32 live = _mm512_test_epi16_mask(value, value);
    // In place: kept <= i, and each store ends before the next unread vector.
    _mm512_storeu_si512(items.value + kept, _mm512_maskz_compress_epi16(live, value));
    _mm512_storeu_si512(items.run + kept, _mm512_maskz_compress_epi16(live, run));
    _mm512_storeu_si512(items.row + kept, _mm512_maskz_compress_epi16(live, row));
    _mm512_storeu_si512(items.bit + kept, _mm512_maskz_compress_epi16(live, bit));
    kept += __builtin_popcount(live);
  }
  return kept;
}

template <int... Group>
inline int apply_sparse_primes(int count, std::integer_sequence<int, Group...>) {
  ((count = count == 0 ? 0
                       : apply_group<Group * GROUP, (SPARSE - Group * GROUP < GROUP ? SPARSE - Group * GROUP : GROUP)>(count)),
   ...);
  return count;
}

// start47/C - D mod each p, for the start47 of the last call and the first start47 of its
// start43, from which the next ones are stepped as the loop nest walks them.
struct StartMemory {
  std::int64_t last47 = -1, first43 = -1;  // -1: none (a new set-up)
  alignas(64) std::uint16_t last[64];
  alignas(64) std::uint16_t first[64];
};
StartMemory start_memory;

// to = (from + step[wrapped]) mod p, lane by lane.
inline void step_starts(const std::uint16_t* from, std::uint16_t* to, const std::uint16_t (&step)[2][64],
                        bool wrapped) {
  const SparseTables& t = sparse_tables;
  for (int v = 0; v < 2; ++v) {
    const __m512i sum = _mm512_add_epi16(_mm512_load_si512(from + 32 * v), _mm512_load_si512(step[wrapped] + 32 * v));
    _mm512_store_si512(to + 32 * v, _mm512_min_epu16(sum, _mm512_sub_epi16(sum, _mm512_load_si512(t.modulus + 32 * v))));
  }
}

// Leaves start47/C - D mod each p in start_memory.last: stepped from the last start47 (next
// in its start43) or from the first of its start43 (the next start43), else from scratch.
template <int... K>
inline void start_residues(std::int64_t start47, std::integer_sequence<int, K...>) {
  StartMemory& m = start_memory;
  const SparseTables& t = sparse_tables;
  std::int64_t next = m.last47, from = m.last47;
  if (next >= 0 && (bytemask_advance(next, slice_tables.INC47), next == start47)) {
    step_starts(m.last, m.last, t.next_47, bytemask_advance(from, slice_tables.INC47));
  } else if (next = from = m.first43; next >= 0 && (bytemask_advance(next, t.INC43), next == start47)) {
    step_starts(m.first, m.first, t.next_43, bytemask_advance(from, t.INC43));
    for (int k = 0; k < 64; ++k) m.last[k] = m.first[k];
    m.first43 = start47;
  } else {
    ((m.first[K] = static_cast<std::uint16_t>(
          (static_cast<std::uint64_t>(start47) % SIEVE_PRIMES[FIRST + K] * CRT_INVERSE<FIRST + K> + t.minus_d[K]) %
          SIEVE_PRIMES[FIRST + K])),
     ...);
    for (int k = SPARSE; k < 64; ++k) m.first[k] = 0;
    for (int k = 0; k < 64; ++k) m.last[k] = m.first[k];
    m.first43 = start47;
  }
  m.last47 = start47;
}

// R of every run of the call: start53[0]/C - D, then c*INC53/C minus the CRT_MOD
// subtractions before run c (wraps[c] < 29 < p), all mod p.
template <int... K>
inline void call_bases(std::int64_t start47, const __m512i wraps, std::integer_sequence<int, K...> primes) {
  const SparseTables& t = sparse_tables;
  start_residues(start47, primes);
  (
      [&] {
        constexpr std::int64_t p = SIEVE_PRIMES[FIRST + K];
        const __m512i P = _mm512_set1_epi16(static_cast<short>(p));
        __m512i b = _mm512_add_epi16(_mm512_set1_epi16(static_cast<short>(start_memory.last[K])),
                                     _mm512_load_si512(t.run_term[K]));
        b = _mm512_add_epi16(b, _mm512_sub_epi16(P, wraps));  // below 3p
        b = _mm512_min_epu16(b, _mm512_sub_epi16(b, P));
        b = _mm512_min_epu16(b, _mm512_sub_epi16(b, P));
        _mm512_store_si512(items.base[K], b);
      }(),
      ...);
}

// Runs start53[0..28] that follow each other by INC53, as the loop nest hands them.
template <int Entry>
inline int sparse_runs(const std::int64_t* start53, RunSurvivor* out) {
  using Stage = ByteMaskFirstStage<64, Entry>;
  constexpr int vectors = (RUN_END_BYTE<Entry> - Stage::first + 63) / 64;
  Stage& stage = *reinterpret_cast<Stage*>(&items.stage);
  static_assert(RUNS * 8 < 256 && vectors <= 8);
  alignas(64) std::uint16_t wraps[32] = {};
  int n = 0;
  const __m512i places = _mm512_set_epi8(
      63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42, 41, 40, 39,
      38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
      13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  for (int c = 0; c < RUNS; ++c) {
    if (c > 0) wraps[c] = static_cast<std::uint16_t>(wraps[c - 1] + (start53[c] < start53[c - 1]));
    bytemask_first_stage<64, Entry, FIRST>(start53[c], stage, [&](int v, auto vector, std::uint64_t nonzero)
                                                                  __attribute__((always_inline)) {
      const __mmask64 live = nonzero;
      const __m512i bytes = reinterpret_cast<__m512i>(vector);
      _mm512_storeu_si512(items.listed + n, _mm512_maskz_compress_epi8(live, bytes));
      _mm512_storeu_si512(items.place + n, _mm512_maskz_compress_epi8(live, places));
      _mm512_storeu_si512(items.run_vector + n, _mm512_set1_epi8(static_cast<char>(8 * c + v)));
      n += static_cast<int>(__builtin_popcountll(live));
    });
  }
  // Each byte in words, with its run, row and bit from its place.
  const __m512i magic = _mm512_set1_epi16(static_cast<short>(DIVIDE_MAGIC<Entry>));
  const __m512i entry = _mm512_set1_epi16(Entry);
  for (int i = 0; i < n; i += 32) {
    const auto bytes = [&](const std::uint8_t* list) {
      return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(list + i)));
    };
    const __m512i run_vector = bytes(items.run_vector);
    // The first stage's vectors begin at byte Stage::first of the run.
    const __m512i place = _mm512_add_epi16(
        _mm512_add_epi16(bytes(items.place), _mm512_set1_epi16(Stage::first)),
        _mm512_slli_epi16(_mm512_and_si512(run_vector, _mm512_set1_epi16(7)), 6));
    const __m512i row = _mm512_mulhi_epu16(place, magic);
    const __m512i byte = _mm512_sub_epi16(place, _mm512_mullo_epi16(row, entry));
    _mm512_storeu_si512(items.value + i, bytes(items.listed));
    _mm512_storeu_si512(items.run + i, _mm512_srli_epi16(run_vector, 3));
    _mm512_storeu_si512(items.row + i, row);
    _mm512_storeu_si512(items.bit + i, _mm512_slli_epi16(byte, 3));
  }
  call_bases(start53[0], _mm512_load_si512(wraps), std::make_integer_sequence<int, SPARSE>());
  n = apply_sparse_primes(n, std::make_integer_sequence<int, (SPARSE + GROUP - 1) / GROUP>());

  // The bytes left, in run, row and byte order, back into the rows' wide masks.
  int total = 0;
  const SliceTables& tables = slice_tables;
  for (int i = 0; i < n;) {
    const int c = items.run[i], row = items.row[i];
    std::uint64_t word[2] = {0, 0};
    do {
      const int bit = items.bit[i];
      word[bit >> 6] |= static_cast<std::uint64_t>(items.value[i]) << (bit & 63);
      ++i;
    } while (i < n && items.run[i] == c && items.row[i] == row);
    const int shift = bytemask_shift(start53[c], row);
    const std::uint64_t mask = bytemask_window(ByteMaskWide{word[0], word[1]}, shift);
    if (mask == 0) continue;
    const std::int64_t subtracted = tables.row_shift[row] - shift;
    out[total++] = RunSurvivor{start53[c] + tables.row_part[row] - (CRT_MOD & -subtracted), mask, row, c};
  }
  return total;
}

}  // namespace

void prepare_sparse(const PerK& v) {
  prepare_bytemask_sieve(v);
  const SliceTables& tables = slice_tables;
  const std::int64_t D = tables.row_shift[0];
  SparseTables& t = sparse_tables;
  for (int k = 0; k < SPARSE; ++k) {
    const std::int64_t p = SIEVE_PRIMES[FIRST + k];
    const std::int64_t inverse = inverse_mod(CRT_MOD, p);
    const std::uint64_t* window = window_mask(FIRST + k);
    for (int w = 0; w < 64; ++w) {
      std::uint16_t bits = 0;
      for (int b = 0; b < 16; ++b) {
        const std::int64_t g = (16 * w + b) % p * (CRT_MOD % p) % p;
        bits |= static_cast<std::uint16_t>((window[g] & 1) << b);
      }
      t.verdicts[k][w] = bits;
    }
    const std::int64_t row_step = v.INC59 % p * inverse % p;
    for (int i = 0; i < 64; ++i) t.row_term[k][i] = static_cast<std::uint16_t>(i * row_step % p);
    const std::int64_t run_step = v.INC53 % p * inverse % p;
    for (int c = 0; c < 32; ++c) t.run_term[k][c] = static_cast<std::uint16_t>(c * run_step % p);
    t.minus_d[k] = static_cast<std::uint16_t>((p - D % p) % p);
    for (int wrapped = 0; wrapped < 2; ++wrapped) {
      t.next_47[wrapped][k] = static_cast<std::uint16_t>((v.INC47 % p * inverse + p - wrapped) % p);
      t.next_43[wrapped][k] = static_cast<std::uint16_t>((v.INC43 % p * inverse + p - wrapped) % p);
    }
    t.modulus[k] = static_cast<std::uint16_t>(p);
  }
  for (int k = SPARSE; k < 64; ++k) {
    t.next_47[0][k] = t.next_47[1][k] = t.next_43[0][k] = t.next_43[1][k] = 0;
    t.modulus[k] = 1;
  }
  t.INC43 = v.INC43;
  start_memory.last47 = start_memory.first43 = -1;
}

int runs_sparse(const PerK& v, const std::int64_t* start53, int runs, RunSurvivor* out) {
  // The runs of one start47, as the loop nest hands them; any others run by run.
  bool nest = runs == RUNS;
  for (int c = 1; nest && c < runs; ++c) {
    std::int64_t next = start53[c - 1];
    bytemask_advance(next, slice_tables.INC53);
    nest = next == start53[c];
  }
  if (!nest) return sieve_runs_one_by_one<run_bytemask>(v, start53, runs, out);
  return bytemask_on_entry_bytes([&](auto entry) { return sparse_runs<entry.value>(start53, out); });
}

}  // namespace varn::sparse_avx512
#pragma GCC pop_options
