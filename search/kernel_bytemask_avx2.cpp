// The byte-mask slice run sieve with the AVX2 target, two rows per vector and 32 bytes
// tested at once; its registry row runs it only where the CPU and the OS have AVX2.
#define VARN_BYTEMASK_NAMESPACE bytemask_avx2
#define VARN_BYTEMASK_TARGET "avx2"
#define VARN_BYTEMASK_BYTES 32
#include "search/kernel_bytemask.hpp"
