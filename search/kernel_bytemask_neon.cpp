// The byte-mask slice run sieve for aarch64 (Advanced SIMD, which every aarch64 Linux has):
// the shared body, 16 bytes tested at once.
#define VARN_BYTEMASK_NAMESPACE bytemask_neon
#define VARN_BYTEMASK_TARGET ""
#define VARN_BYTEMASK_BYTES 16
#include "search/kernel_bytemask.hpp"
