// The tunable constants of the extension, each with the measurement that chose it. Every value
// here changes only the speed: the reports, their order and the range guard stay the same.
#pragma once

namespace varn {

// prp_base2_fast_verdicts interleaves the squarings of this many moduli: each test is one chain
// of dependent products, so one chain alone leaves most of the multipliers idle.
inline constexpr int PRP_GROUP = 4;

// extend_progressions tests the first terms of this many survivors together (in groups of
// PRP_GROUP), then scans each survivor on in turn.
inline constexpr int FIRST_TERMS_AT_ONCE = 16;
static_assert(FIRST_TERMS_AT_ONCE % PRP_GROUP == 0);

}  // namespace varn
