// The loop nest of one batch of blocks (ITER, c37, c41, c3, c5) and the whole filter, one
// work item per run of 59 (the 35 start values of one (c43, c47, c53)). Integer arithmetic
// only; every residue is taken in 32 bits.
//
// The filter of a modulus M (a prime, or the product of two) prime to CRT_MOD. Candidate j of
// start value x is n = x + (SHIFT + j)*CRT_MOD, and with C = CRT_MOD mod M and u = C^-1 mod M,
//     n = C*(x*u + SHIFT + j)  (mod M).
// So with the bit string B[t] = ok(t*C mod M), t = 0 .. M + 62 (periodic with period M),
// the 64 verdicts of the window are the bits t0 .. t0 + 63 of B, t0 = (x*u + SHIFT) mod M:
// one residue and three 32-bit words per modulus and start value, for all 64 positions. ok
// holds the verdicts of M's primes: the window masks of 61 .. 331, the tests for 7 .. 23
// (r != 0) and the byte tables of 337 .. 541 all become this one step.
//
// x < 2^48 is taken as three 16-bit limbs a, b, c and t0 = (a*w0 + b*w1 + c*w2 + s) mod M
// with w0 = u, w1 = 2^16*u, w2 = 2^32*u and s = SHIFT, all reduced mod M: products of 24-bit
// operands, and with M at most 131*137 = 17947 the sum stays below 3*65535*17946 + 17946 <
// 2^32 (the host checks every modulus). The remainder is a multiply-high by
// m = floor(2^32/M), which gives the quotient or one less, and one correction.

#define CRT_MOD 258559632607830UL
#define RUN43 19
#define RUN47 23
#define RUN53 29
#define RUN59 35
#define RUNS_PER_BLOCK (RUN43 * RUN47 * RUN53)

// One modulus of the filter (named p): p, m = floor(2^32/p), the weights w0, w1, w2, s and
// the offset of its bit string (in 32-bit words) in the bit block.
typedef struct {
  uint p, m, w0, w1, w2, s, offset, unused;
} FilterPrime;

// The per-K values: the multiples of the increments of 43, 47 and 53 reduced mod CRT_MOD,
// and INC59.
typedef struct {
  ulong off43[RUN43];
  ulong off47[RUN47];
  ulong off53[RUN53];
  ulong inc59;
} RunOffsets;

inline ulong reduce_below_crt(ulong x) {  // x < 4*CRT_MOD
  if (x >= CRT_MOD) x -= CRT_MOD;
  if (x >= CRT_MOD) x -= CRT_MOD;
  if (x >= CRT_MOD) x -= CRT_MOD;
  return x;
}

// Bits t .. t + 31 of the bit string at words.
inline uint window_word(__local const uint* words, uint t) {
  const uint k = t >> 5, shift = t & 31;
  const ulong pair = ((ulong)words[k + 1] << 32) | words[k];
  return (uint)(pair >> shift);
}

// The loop over the 35 start values and the loop over the primes of one start value are one
// loop: each step tries one prime, and a start value whose window is empty or complete makes
// way for the next one at once. A lane thus never waits for the slowest lane of its group on
// every start value (the steps a window needs vary from 4 to 81, 10 on average), only once
// for all 35, which keeps the lanes of a SIMD group busy on a GPU.
__kernel void sieve_runs(__global const FilterPrime* primes, uint prime_count,
                         __global const uint* bits, uint bit_words,
                         __constant const RunOffsets* offsets,
                         __global const ulong* start43, uint run_count,
                         __global uint* counter, __global uint4* out, uint capacity,
                         __local FilterPrime* local_primes, __local uint* local_bits) {
  // The tables of all primes, a few KiB, copied into local memory by the group: lanes read
  // different primes' entries at the same time.
  for (uint i = get_local_id(0); i < bit_words; i += get_local_size(0)) local_bits[i] = bits[i];
  for (uint i = get_local_id(0); i < prime_count; i += get_local_size(0)) local_primes[i] = primes[i];
  barrier(CLK_LOCAL_MEM_FENCE);

  const uint id = get_global_id(0);
  if (id >= run_count) return;
  const uint block = id / RUNS_PER_BLOCK, run = id % RUNS_PER_BLOCK;
  const uint c43 = run / (RUN47 * RUN53), c47 = run / RUN53 % RUN47, c53 = run % RUN53;
  // The same start53 as the nest's running sums: each term is already below CRT_MOD.
  ulong x = reduce_below_crt(start43[block] + offsets->off43[c43] + offsets->off47[c47] +
                             offsets->off53[c53]);
  const ulong inc59 = offsets->inc59;

  uint c59 = 0, i = 0;
  uint a = (uint)x & 0xffff, b = (uint)x >> 16, c = (uint)(x >> 32);
  uint mask_low = 0xffffffffu, mask_high = 0xffffffffu;
  for (;;) {
    const FilterPrime q = local_primes[i];
    const uint sum = mad24(a, q.w0, mul24(b, q.w1)) + mad24(c, q.w2, q.s);  // two short chains
    uint t = sum - (uint)(((ulong)sum * q.m) >> 32) * q.p;  // the high half: mul_hi
    if (t >= q.p) t -= q.p;
    __local const uint* words = local_bits + q.offset;
    mask_low &= window_word(words, t);
    mask_high &= window_word(words, t + 32);
    ++i;
    const bool empty = (mask_low | mask_high) == 0;
    if (empty || i == prime_count) {
      if (!empty) {
        const uint slot = atomic_inc(counter);
        if (slot < capacity)
          out[slot] = (uint4)(id, c59, mask_low, mask_high);
        else
          counter[1] = 1;  // overflow: the host runs the batch again with room for counter[0]
      }
      if (++c59 == RUN59) break;
      x += inc59;
      if (x >= CRT_MOD) x -= CRT_MOD;
      a = (uint)x & 0xffff, b = (uint)x >> 16, c = (uint)(x >> 32);
      mask_low = mask_high = 0xffffffffu;
      i = 0;
    }
  }
}
