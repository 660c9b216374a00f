// The byte-mask slice run sieve for aarch64 (Advanced SIMD, which every aarch64 Linux has):
// the shared body, 16 bytes tested at once, with the first stage's ANDs of a slice in a form
// of its own (bytemask_neon_and_slice) and as many accumulators as its 32 vector registers
// hold (BYTEMASK_NEON_ACCUMULATORS).
#include <cstdint>

#include "search/tuning.hpp"

#define VARN_BYTEMASK_NAMESPACE bytemask_neon
#define VARN_BYTEMASK_TARGET ""
#define VARN_BYTEMASK_BYTES 16
// A build may set another count to measure it.
#if !defined(VARN_BYTEMASK_ACCUMULATORS)
#define VARN_BYTEMASK_ACCUMULATORS BYTEMASK_NEON_ACCUMULATORS
#endif
#define VARN_BYTEMASK_AND_SLICE bytemask_neon_and_slice

namespace varn::bytemask_neon {

// acc[v] &= slice[v] for every accumulator (slice from the c-th vector at start), as the
// generic loop does, written so that GCC makes of it what the instruction set does best; the
// three empty asm statements emit nothing:
// - the slice's address is taken into a register of its own, so that the vectors' offsets
//   become the loads' immediates (otherwise GCC folds the table's offset of the prime and the
//   vector's into one constant per load, a mov and an add for each, and keeps the lane as the
//   index: three instructions a load instead of one);
// - two vectors are loaded together into two registers, which one ldp does;
// - each accumulator is handed on from prime to prime in the order of the source (volatile
//   asm statements keep their order), so that all accumulators advance by one prime at a
//   time: the ANDs of one prime are independent of each other, and the scheduler no longer
//   hoists the loads of later primes into registers that then spill (GCC's pre-allocation
//   scheduling, which aarch64 runs, did so for any count of accumulators).
template <int Chunk, class Rows>
[[gnu::always_inline]] inline void bytemask_neon_and_slice(Rows (&acc)[Chunk], const std::uint8_t* start, int c) {
  asm("" : "+r"(start));
  const Rows* slice = reinterpret_cast<const Rows*>(start) + c;
#pragma GCC unroll 32
  for (int v = 0; v + 1 < Chunk; v += 2) {
    Rows low = slice[v], high = slice[v + 1];
    asm("" : "+w"(low), "+w"(high));
    acc[v] &= low;
    acc[v + 1] &= high;
    asm volatile("" : "+w"(acc[v]), "+w"(acc[v + 1]));
  }
  if constexpr (Chunk % 2 != 0) {
    acc[Chunk - 1] &= slice[Chunk - 1];
    asm volatile("" : "+w"(acc[Chunk - 1]));
  }
}

}  // namespace varn::bytemask_neon

#include "search/kernel_bytemask.hpp"
