// The byte-mask slice run sieve with the AVX-512 target (F, BW, VL): 64-byte vectors in the
// first stage, the last bytes of its rows in a 16- or 32-byte one where they fit, and their
// non-zero bytes tested straight into mask registers; its registry row runs it only where
// the CPU and the OS have all three.
#define VARN_BYTEMASK_NAMESPACE bytemask_avx512
#define VARN_BYTEMASK_TARGET "avx512f,avx512bw,avx512vl"
#define VARN_BYTEMASK_BYTES 64
#include "search/kernel_bytemask.hpp"
