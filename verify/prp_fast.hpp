// The probable-prime tests in Montgomery form, from exact products on unsigned __int128: the
// general-base test (a row of strong_prp's registry, and its only row where there is no x87
// unit) and the fast base-2 test, the same verdict as strong_prp(2, n) with squarings and
// doublings only.
#pragma once

#include <cstdint>

#include "verify/tuning.hpp"

namespace varn {

// The x87 test's verdict for 1 <= n < 2^62 and 0 <= base < n: Montgomery products for odd
// n >= 3, the definition over exact remainders for n = 1 and even n. A larger base is
// reduced first, except that, as in the x87 test, the base itself is compared with 1 and
// n - 1 when n - 1 is a power of two.
int strong_prp_montgomery(std::int64_t base, std::int64_t n);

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
