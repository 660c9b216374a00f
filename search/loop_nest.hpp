// The per-K search as one template: set-up, the passes of the loop nest and the candidate
// pipeline, over a sieve kernel (a row of the registry, or a filter type that tests supply) and
// a Consumer (checkpoints, survivors and the slice to run). search_k runs it with the sink of
// the program; tests and benchmarks pass their own consumer.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>

#include "search/candidate_tests.hpp"
#include "base/constants.hpp"
#include "search/filter_sse2.hpp"
#include "search/kernel.hpp"
#include "search/per_k.hpp"
#include "search/residue_ok.hpp"
#include "search/window_mask.hpp"

namespace varn {

// Where the nest stands. ITER is the class index - 1 of 31, cP the class index - 1 of P
// (cP = 0..P-25), c3 and c5 the residues - 1 modulo 3 and 5, j the window position.
struct LoopPosition {
  std::int32_t ITER, c37, c41, c3, c5, c43, c47, c53, c59, j;
  bool operator==(const LoopPosition&) const = default;
};

// The start values of one kept (c37, c41, c3, c5): 19*23*29 runs of 35.
inline constexpr std::int64_t START_VALUES_PER_BLOCK =
    std::int64_t{43 - SIEVE_TERMS} * (47 - SIEVE_TERMS) * (53 - SIEVE_TERMS) * RUN_LENGTH;
static_assert(START_VALUES_PER_BLOCK == 19 * 23 * 29 * 35);

enum class Visit { examine, skip, stop };

// A Consumer provides (the product's versions return examine and compile away):
//   Visit pass(K, ITER)                 at the start of each pass, before any start value;
//   Visit block(position)               for each kept (c37, c41, c3, c5), inner indices 0;
//   Visit run(position)                 for each (c43, c47, c53): the 35 start values of 59;
//   Visit candidate(position, n, STEP)  for each survivor, in order (skip acts as examine).
// skip leaves out that part of the nest, stop ends the passes (the rounding is restored).
// A Consumer whose run() examines every run says so with
//   static constexpr bool examines_every_run = true;
// the nest then asks it for no run and sieves the runs of each start47 in one call.
//
// A filter kernel provides static std::uint64_t filter(mask, x): mask AND the vector-set masks
// of x, one start value at a time. The registry's literal kernel is this one; tests wrap it.
struct Sse2LiteralKernel {
  static std::uint64_t filter(std::uint64_t mask, std::int64_t x) { return vector_filter(mask, x); }
};

// The pruning of (c37, c41). With class indices j31 = iter + 1, j37 = c37 + 1, j41 = c41 + 1,
// the run of 26 terms n + s*STEP, ..., n + (s + 25)*STEP avoids a prime p of class index j
// exactly when 1 - j <= s <= p - 26 - j. The pair is kept when these intervals of s intersect
// pairwise for 31, 37 and 41, that is when one s in {-2, -1, 0} gives a run of 26 terms (which
// holds the 24 sieved ones) free of 29, 31, 37 and 41 together. The intervals of p and q meet
// when 1 - j_p <= q - 26 - j_q and 1 - j_q <= p - 26 - j_p, that is j_q - j_p <= q - 27 and
// j_p - j_q <= p - 27; with j - 1 = iter, c37, c41:
//   c37 - iter <= 37 - 27 = 10,  iter - c37 <= 31 - 27 = 4,
//   c41 - iter <= 41 - 27 = 14,  iter - c41 <= 31 - 27 = 4,
//   c41 - c37  <= 41 - 27 = 14,  c37 - c41  <= 37 - 27 = 10.
constexpr bool keeps_pair(std::int32_t iter, std::int32_t c37, std::int32_t c41) {
  constexpr std::int32_t reach31 = 31 - 27, reach37 = 37 - 27, reach41 = 41 - 27;
  return !(c37 - iter > reach37 || iter - c37 > reach31 || c41 - iter > reach41 ||
           c41 - c37 > reach41 || iter - c41 > reach31 || c37 - c41 > reach37);
}
static_assert(31 - 27 == 4 && 37 - 27 == 10 && 41 - 27 == 14);

// start59 mod 61, 67, ..., 97, kept without division as start59 advances.
struct ScalarResidues {
  std::array<std::int32_t, 8> r;
};

namespace detail {
struct ScalarPrimeConstants {
  std::array<std::int32_t, 8> pow30;        // 2^30 mod p
  std::array<std::int32_t, 8> crt_residue;  // CRT_MOD mod p
};
inline constexpr ScalarPrimeConstants SCALAR_CONSTANTS = [] {
  ScalarPrimeConstants c{};
  for (int i = 0; i < 8; ++i) {
    c.pow30[i] = static_cast<std::int32_t>((std::int64_t{1} << 30) % SCALAR_PRIMES[i]);
    c.crt_residue[i] = static_cast<std::int32_t>(CRT_MOD % SCALAR_PRIMES[i]);
  }
  return c;
}();
// low30 + (2^30 mod p)*high18 < 2^30 + 96*2^18 for start values below 2^48.
static_assert((std::int64_t{1} << 30) + 96 * (std::int64_t{1} << 18) < (std::int64_t{1} << 31));
static_assert(SCALAR_CONSTANTS.pow30[0] == 60 && SCALAR_CONSTANTS.crt_residue[7] == 13);
static_assert(SIEVE_PRIMES[SCALAR_SET_COUNT - 1] == SCALAR_PRIMES[SCALAR_SET_COUNT - 1]);
}  // namespace detail

inline ScalarResidues scalar_residues(std::int64_t start59) {
  const auto low30 = static_cast<std::uint32_t>(start59 & ((1 << 30) - 1));
  const auto high18 = static_cast<std::uint32_t>(start59 >> 30);
  ScalarResidues s;
  for (int i = 0; i < 8; ++i)
    s.r[i] = static_cast<std::int32_t>(
        (low30 + static_cast<std::uint32_t>(detail::SCALAR_CONSTANTS.pow30[i]) * high18) %
        static_cast<std::uint32_t>(SCALAR_PRIMES[i]));
  return s;
}

// After start59 += INC59 (and -= CRT_MOD when wrapped): one addition, at most two fixes.
inline void step_scalar_residues(ScalarResidues& s, const std::array<std::int32_t, 8>& inc,
                                 bool wrapped) {
  for (int i = 0; i < 8; ++i) {
    std::int32_t r = s.r[i] + inc[i];
    if (wrapped) {
      r -= detail::SCALAR_CONSTANTS.crt_residue[i];
      if (r < 0) r += SCALAR_PRIMES[i];
    }
    if (r >= SCALAR_PRIMES[i]) r -= SCALAR_PRIMES[i];
    s.r[i] = r;
  }
}

// Adds an increment below CRT_MOD to a running start value in 0..CRT_MOD-1; true on wrap.
inline bool advance_start(std::int64_t& start, std::int64_t inc) {
  start += inc;
  if (start < CRT_MOD) return false;
  start -= CRT_MOD;
  return true;
}

// The AND of the scalar-set window masks at the residues of start59.
inline std::uint64_t scalar_mask(const ScalarResidues& s) {
  std::uint64_t mask = window_mask(0)[s.r[0]];
  for (int i = 1; i < SCALAR_SET_COUNT; ++i) mask &= window_mask(i)[s.r[i]];
  return mask;
}

// The candidates of the start values of one start43, gathered before they are tested: each
// survivor's positions in ascending order, with c47, c53, c59 and j packed into one word.
using NestBatch = CandidateBatch<NEST_BATCH>;

inline std::uint32_t pack_where(std::int32_t c47, std::int32_t c53, std::int32_t c59) {
  return static_cast<std::uint32_t>(c47) << 18 | static_cast<std::uint32_t>(c53) << 12 |
         static_cast<std::uint32_t>(c59) << 6;
}

// Adds the positions of a sieved window to the batch (which has room for 64 more).
inline void gather_window(NestBatch& batch, std::int64_t start59, std::uint64_t mask,
                          std::int32_t SHIFT, std::uint32_t where) {
  // SHIFT + j <= SHIFT_LIMIT + 63, so n < (SHIFT_LIMIT + 64)*CRT_MOD < 2^63.
  const std::int64_t first = start59 + static_cast<std::int64_t>(SHIFT) * CRT_MOD;
  int count = batch.count;
  while (mask != 0) {
    const int j = __builtin_ctzll(mask);
    mask &= mask - 1;
    batch.n[count] = first + static_cast<std::int64_t>(j) * CRT_MOD;
    batch.where[count] = where | static_cast<std::uint32_t>(j);
    ++count;
  }
  batch.count = count;
}

// Tests the batch and hands on its survivors in order, then empties it. Returns false when
// the consumer stops.
template <class Consumer>
inline bool hand_on_batch(NestBatch& batch, std::int64_t STEP, LoopPosition& position,
                          Consumer& consumer) {
  keep_passing_candidates(batch);
  const int count = batch.count;
  batch.count = 0;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t where = batch.where[i];
    position.c47 = static_cast<std::int32_t>(where >> 18);
    position.c53 = static_cast<std::int32_t>((where >> 12) & 63);
    position.c59 = static_cast<std::int32_t>((where >> 6) & 63);
    position.j = static_cast<std::int32_t>(where & 63);
    if (consumer.candidate(position, batch.n[i], STEP) == Visit::stop) return false;
  }
  return true;
}

// A filter kernel's run: the 35 start values one by one, each through the eight scalar masks
// (kept incrementally) and the kernel's filter; the survivors as a run kernel hands them on.
template <class FilterKernel>
int sieve_run_by_filter(const PerK& v, std::int64_t start53, RunSurvivor* out) {
  int count = 0;
  std::int64_t start59 = start53;
  ScalarResidues residues = scalar_residues(start59);
  for (std::int32_t c59 = 0;; ++c59) {
    std::uint64_t mask = scalar_mask(residues);
    if (mask != 0) mask = FilterKernel::filter(mask, start59);
    if (mask != 0) out[count++] = {start59, mask, c59, 0};
    if (c59 == RUN_LENGTH - 1) break;  // the last value would be discarded
    const bool wrapped = advance_start(start59, v.INC59);
    step_scalar_residues(residues, v.INC59_RES, wrapped);
  }
  return count;
}

template <class Consumer>
concept ExaminesEveryRun = Consumer::examines_every_run;

// One pass: every kept (c37, c41), c3, c5 and the four inner levels; sieve.run(v, start53,
// out) is the run sieve and sieve.runs(v, start53, runs, out) the same over several runs, in
// one list.
// False when stopped.
template <class Sieve, class Consumer>
bool run_pass(const PerK& v, std::int32_t SHIFT, std::int32_t iter, const Sieve& sieve,
              Consumer& consumer) {
  constexpr std::int32_t RUN43 = 43 - SIEVE_TERMS, RUN47 = 47 - SIEVE_TERMS,
                         RUN53 = 53 - SIEVE_TERMS;
  // The sum that forms start43 has at most 1 + 6 + 12 + 16 + 1 + 3 terms below CRT_MOD.
  static_assert(40 * CRT_MOD < (std::int64_t{1} << 62));
  LoopPosition pos{};
  pos.ITER = iter;
  NestBatch batch;
  batch.count = 0;
  for (std::int32_t c37 = 0; c37 < 37 - SIEVE_TERMS; ++c37) {
    for (std::int32_t c41 = 0; c41 < 41 - SIEVE_TERMS; ++c41) {
      if (!keeps_pair(iter, c37, c41)) continue;
      for (std::int32_t c3 = 0; c3 < 2; ++c3) {
        for (std::int32_t c5 = 0; c5 < 4; ++c5) {
          pos = {iter, c37, c41, c3, c5, 0, 0, 0, 0, 0};
          const Visit block = consumer.block(pos);
          if (block == Visit::stop) return false;
          if (block == Visit::skip) continue;
          std::int64_t start43 = (v.START_BASE + iter * v.INC31 + c37 * v.INC37 +
                                  c41 * v.INC41 + c3 * UNIT3 + c5 * UNIT5) %
                                 CRT_MOD;
          for (std::int32_t c43 = 0; c43 < RUN43; ++c43) {
            std::int64_t start47 = start43;
            pos.c43 = c43;
            for (std::int32_t c47 = 0; c47 < RUN47; ++c47) {
              if constexpr (ExaminesEveryRun<Consumer>) {
                // The running value in a register: stored and read back, each step
                // would wait for the store before.
                std::int64_t start53[RUN53];
                std::int64_t next = start47;
                for (std::int32_t c53 = 0; c53 < RUN53; ++c53) {
                  start53[c53] = next;
                  advance_start(next, v.INC53);
                }
                // The survivors of all 29 runs in one list: no branch per run on whether
                // it kept any (about one run in four does).
                RunSurvivor survivors[RUN53 * RUN_LENGTH];
                const int count = sieve.runs(v, start53, RUN53, survivors);
                for (int i = 0; i < count; ++i) {
                  if (batch.count > NEST_BATCH - 64 && !hand_on_batch(batch, v.STEP, pos, consumer))
                    return false;
                  const RunSurvivor& s = survivors[i];
                  gather_window(batch, s.start59, s.mask, SHIFT, pack_where(c47, s.run, s.c59));
                }
              } else {
                std::int64_t start53 = start47;
                for (std::int32_t c53 = 0; c53 < RUN53; ++c53) {
                  pos.c47 = c47, pos.c53 = c53, pos.c59 = 0, pos.j = 0;
                  const Visit run = consumer.run(pos);
                  if (run == Visit::stop) return false;
                  if (run == Visit::examine) {
                    RunSurvivor survivors[RUN_LENGTH];
                    const int count = sieve.run(v, start53, survivors);
                    for (int i = 0; i < count; ++i) {
                      if (batch.count > NEST_BATCH - 64 && !hand_on_batch(batch, v.STEP, pos, consumer))
                        return false;
                      gather_window(batch, survivors[i].start59, survivors[i].mask, SHIFT,
                                    pack_where(c47, c53, survivors[i].c59));
                    }
                    if (!hand_on_batch(batch, v.STEP, pos, consumer)) return false;
                  }
                  advance_start(start53, v.INC53);
                }
              }
              advance_start(start47, v.INC47);
            }
            if (!hand_on_batch(batch, v.STEP, pos, consumer)) return false;
            advance_start(start43, v.INC43);
          }
        }
      }
    }
  }
  return true;
}

namespace detail {
// The whole per-K search: set-up of the tables (prepare(v) after the window masks), passes
// ITER..6, rounding restored. ITER >= ITER_COUNT builds the tables and runs nothing. sieve
// is a run sieve as run_pass takes it.
template <class Prepare, class Sieve, class Consumer>
void search_passes_with(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER,
                        const Prepare& prepare, const Sieve& sieve, Consumer& consumer) {
  const PerK v = prepare_k(K);
  build_residue_ok(v.STEP);
  build_window_masks(SHIFT);
  prepare(v);
  const VectorControl caller_control = init_reciprocals();
  for (std::int32_t iter = ITER; iter < ITER_COUNT; ++iter) {
    const Visit pass = consumer.pass(K, iter);
    if (pass == Visit::stop) break;
    if (pass == Visit::skip) continue;
    if (!run_pass(v, SHIFT, iter, sieve, consumer)) break;
  }
  restore_rounding(caller_control);
}
}  // namespace detail

// The per-K search with a kernel of the registry.
template <class Consumer>
void search_passes(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER,
                   const SieveKernel& kernel, Consumer& consumer) {
  struct Sieve {
    const RunSieve& entry;
    int run(const PerK& v, std::int64_t start53, RunSurvivor* out) const {
      return entry.sieve_run(v, start53, out);
    }
    int runs(const PerK& v, const std::int64_t* start53, int runs, RunSurvivor* out) const {
      return entry.sieve_runs(v, start53, runs, out);
    }
  };
  detail::search_passes_with(
      K, SHIFT, ITER, [&](const PerK& v) { kernel.entry.prepare(v); }, Sieve{kernel.entry},
      consumer);
}

// The per-K search with a filter kernel type (Sse2LiteralKernel, or a test's wrapper of it).
template <class FilterKernel, class Consumer>
void search_passes(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER, Consumer& consumer) {
  struct Sieve {
    int run(const PerK& v, std::int64_t start53, RunSurvivor* out) const {
      return sieve_run_by_filter<FilterKernel>(v, start53, out);
    }
    int runs(const PerK& v, const std::int64_t* start53, int runs, RunSurvivor* out) const {
      return sieve_runs_one_by_one<sieve_run_by_filter<FilterKernel>>(v, start53, runs, out);
    }
  };
  detail::search_passes_with(K, SHIFT, ITER, [](const PerK&) {}, Sieve{}, consumer);
}

}  // namespace varn
