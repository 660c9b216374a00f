// The program's extension: the scan logic of the header instantiated with the real base-2
// test (the Montgomery form of it, same verdicts and range guard) and the real confirmation.
#include "verify/extend_progression.hpp"

#include "verify/prp_fast.hpp"
#include "verify/report_progression.hpp"

namespace varn {

void extend_progression(std::int64_t n, std::int64_t STEP, std::int32_t K) {
  extend_progression_with(prp_base2_fast, report_progression, n, STEP, K);
}

}  // namespace varn
