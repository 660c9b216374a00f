// The program's extension: the scan logic of the header instantiated with the real base-2
// test (and its range guard) and the real confirmation.
#include "verify/extend_progression.hpp"

#include "verify/prime_q_x86.hpp"
#include "verify/report_progression.hpp"

namespace varn {

void extend_progression(std::int64_t n, std::int64_t STEP, std::int32_t K) {
  extend_progression_with(prp_base2, report_progression, n, STEP, K);
}

}  // namespace varn
