// The slice run sieve for any x86-64 (SSE2 only): the shared body, one row per vector.
#define VARN_SLICE_NAMESPACE slice_sse2
#define VARN_SLICE_TARGET "sse2"
#define VARN_SLICE_BYTES 16
#include "search/kernel_slice.hpp"
