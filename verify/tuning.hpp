// The tunable constants of the extension, each with the measurement that chose it. Every value
// here changes only the speed: the reports, their order and the range guard stay the same.
// Measured on 3 Jan 2027 on the AMD EPYC Zen 5 of docs/PERFORMANCE.md, one pinned core, builds
// that differ in the one constant: the verdicts benchmark (BM_prp_base2_montgomery_verdicts,
// odd 62-bit numbers, medians of five runs) and pass 6 of K = 1, 1000003 and 2 (E = 10, 11,
// 12), six pairs each against the chosen values, outputs identical. Between two builds of the
// same source, pass medians differ by up to 0.75%.
#pragma once

namespace varn {

// prp_base2_fast_verdicts interleaves the squarings of this many moduli: each test is one chain
// of dependent products, so one chain alone leaves most of the multipliers idle. Base-2 tests
// per second: 4.68 M one at a time, 8.56 M with 2 chains, 14.94 M with 4, 12.86 M with 8. A
// whole pass: 2 chains 2% slower at K = 1 (0.3% over the three K), 8 chains no different.
inline constexpr int PRP_GROUP = 4;

// extend_progressions tests the first terms of this many survivors together (in groups of
// PRP_GROUP), then scans each survivor on in turn. 8, 16 and 32 at once give 14.72 M, 14.94 M
// and 14.88 M tests per second, and whole passes within 0.3% of each other (with
// SURVIVORS_AT_ONCE the same).
inline constexpr int FIRST_TERMS_AT_ONCE = 16;
static_assert(FIRST_TERMS_AT_ONCE % PRP_GROUP == 0);

}  // namespace varn
