// The fast base-2 strong probable-prime test: the same verdict as strong_prp(2, n), from
// exact Montgomery products on unsigned __int128, with squarings and doublings only.
#pragma once

#include <cstdint>

namespace varn {

// strong_prp(2, n) for odd 3 <= n < 2^62 by Montgomery arithmetic; other n are handed to
// strong_prp itself, so the verdict is that of strong_prp(2, n) for every n.
int strong_prp2_montgomery(std::int64_t n);

// prp_base2 with the verdict of strong_prp2_montgomery: the same range guard (n of 2^62 or
// more, as unsigned, ends the process with the range message through prp_base2).
int prp_base2_fast(std::int64_t n);

}  // namespace varn
