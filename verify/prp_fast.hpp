// The fast base-2 strong probable-prime test: the same verdict as strong_prp(2, n), from
// exact Montgomery products on unsigned __int128, with squarings and doublings only.
#pragma once

#include <cstdint>

#include "verify/tuning.hpp"

namespace varn {

// strong_prp(2, n) for odd 3 <= n < 2^62 by Montgomery arithmetic; other n are handed to
// strong_prp itself, so the verdict is that of strong_prp(2, n) for every n.
int strong_prp2_montgomery(std::int64_t n);

// prp_base2 with the verdict of strong_prp2_montgomery: the same range guard (n of 2^62 or
// more, as unsigned, ends the process with the range message through prp_base2).
int prp_base2_fast(std::int64_t n);

// The verdicts of prp_base2_fast for n[0 .. count-1] that it can give without a side effect,
// computed together (the squarings of PRP_GROUP of them interleaved, each a chain of
// dependent products): verdict[i] is 1 or 0 for odd 3 <= n[i] < 2^62, and -1 for every
// other n[i], which is to be tested by prp_base2_fast in its turn.
void prp_base2_fast_verdicts(const std::int64_t* n, int count, int* verdict);

}  // namespace varn
