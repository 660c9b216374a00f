// The byte-mask slice run sieve for any x86-64 (SSE2 only): the shared body, 16 bytes
// tested at once.
#define VARN_BYTEMASK_NAMESPACE bytemask_sse2
#define VARN_BYTEMASK_TARGET "sse2"
#define VARN_BYTEMASK_BYTES 16
#include "search/kernel_bytemask.hpp"
