// The tunable constants of the sieve kernels, each with the measurement that chose it. Every
// value here changes only the speed: the kernels hand on the same candidates for any of them.
#pragma once

#include <array>

#include "search/sieve_primes.hpp"

namespace varn {

// The byte-mask slice kernels: stage 1 (primes 0..25) runs over all rows of a run; later
// stage s over the rows still alive, with the primes BYTEMASK_STAGE_END[s-1] ..
// BYTEMASK_STAGE_END[s]-1. Their rows leave stage 1 for a few operations per vector instead
// of per row, so a prime more in stage 1 costs about what the later stages save on the rows
// it removes. Measured on K = 1
// (AVX2, 32 KiB first-level cache): in the fixed slice of the benchmark 26 about 5% faster
// than 24 or 28 and 20 slower, a fourth stage (24/30/38, 26/32/40) no faster; in pass 6, side
// by side, stage ends 24/32, 25/33, 26/38 and 27/35 within 1% of 26/34, and 26/30 4% slower.
// On the AMD EPYC Zen 5 (AVX2 forced, pass 6 of five K of every entry width): 22/30, 24/32,
// 26/30 and 28/36 within 2% of 26/34.
inline constexpr std::array<int, 4> BYTEMASK_STAGE_END = {0, 26, 34, 50};
inline constexpr int BYTEMASK_STAGES = static_cast<int>(BYTEMASK_STAGE_END.size());
static_assert(BYTEMASK_STAGE_END.back() == MASKED_PRIME_COUNT);

// The byte-mask kernels' first stage in 16-, 32- and 64-byte vectors (indexed by the width / 32):
// as many accumulators as one pass over the slices keeps. The 64-byte stage needs at most 8
// vectors for a run, so its entry only has to be 8 or more to hold every row at once.
// SSE2 keeps 14 of its 16 registers; AVX2 15, so that every entry width takes one pass (15
// vectors at 13 bytes): E = 13 measured 4% faster so than in two passes of 8 (pass 6 of K = 5,
// 23 and 220232350), the other widths unchanged.
inline constexpr std::array<int, 3> BYTEMASK_STAGE1_ACCUMULATORS = {14, 15, 14};
// The NEON copy (aarch64, 32 vector registers) keeps 28, every entry width in one pass (28
// vectors at E = 13) with two registers left for the loads of an ldp. Chosen by the dynamic
// counts of instructions and memory operations of the kernel under emulation (qemu-user with
// an instruction-counting plugin, pass 6 of K = 3, 1, 4, 2, 5: E = 9 … 13), not by time on a
// real aarch64 core, which there was none to measure on: with its own ANDs of a slice
// (kernel_bytemask_neon.cpp), 28 gave the fewest at every E, each E 2 to 5% fewer
// instructions than 14 from the count on that makes it one pass, 0.964 times 14's over the
// five; 20, 24 and 26 lie between. 28 with the generic loop still spilled (the first stage at
// E = 13 4236 instructions, 841 of them to and from the stack, against 1800 and 34).
inline constexpr int BYTEMASK_NEON_ACCUMULATORS = 28;

// The sparse kernel: its first stage ANDs the first SPARSE_FIRST_PRIMES primes into all
// packed rows; the rest are applied to the list of non-zero bytes, SPARSE_GROUP at a time
// between compactions of the list. Pass 6 of five K of every entry width against 14 primes:
// 10 primes 10% slower, 12 3% slower, 16, 18 and 20 within 2%, 22 4% slower; groups of 2 8%
// slower, 3 2% slower, 6 alike.
inline constexpr int SPARSE_FIRST_PRIMES = 16;
inline constexpr int SPARSE_GROUP = 4;

// The candidate tests over a batch (keep_passing_candidates): the byte tables' primes tried
// between two compactions, and the room of the loop nest's batch (the candidates of one
// start43, about 200, are tested together; a fuller batch is tested early). Pass 6 of five K
// of every entry width, sparse kernel, against groups of 4: 2 within 0.3%, 8 0.8% slower.
inline constexpr int CANDIDATE_GROUP = 4;
inline constexpr int NEST_BATCH = 1024;

// The survivors search_k gathers before it hands them to the sink in one call, so that the
// extension can test their first terms together (FIRST_TERMS_AT_ONCE in verify/tuning.hpp; a
// group larger than that is split there). A pass start, and for a sink that follows blocks a
// block start, hands on a group that is not full: pass 6 of K = 1 hands on 448 781 survivors
// in 1 320 blocks, so such groups are rare. Measured with FIRST_TERMS_AT_ONCE the same (3 Jan
// 2027, AMD EPYC Zen 5, pass 6 of K = 1, 1000003 and 2, six pairs each): 8 and 32 within 0.3%
// of 16 over the three K, inside the 0.75% by which two builds of one source differ.
inline constexpr int SURVIVORS_AT_ONCE = 16;

}  // namespace varn

