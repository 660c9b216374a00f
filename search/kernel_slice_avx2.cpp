// The slice run sieve with the AVX2 target, two rows per vector; its registry row runs it
// only where the CPU and the OS have AVX2.
#define VARN_SLICE_NAMESPACE slice_avx2
#define VARN_SLICE_TARGET "avx2"
#define VARN_SLICE_BYTES 32
#include "search/kernel_slice.hpp"
