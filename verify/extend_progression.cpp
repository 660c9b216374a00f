// The program's extension: the scan logic of the header instantiated with the base-2 test of
// the registry (by default the Montgomery form, same verdicts and range guard) and the real
// confirmation.
#include "verify/extend_progression.hpp"

#include <array>

#include "verify/prime_q_x86.hpp"
#include "verify/prp_fast.hpp"
#include "verify/report_progression.hpp"

namespace varn {
namespace {

// The x87 test gives no verdict ahead: every term is tested in its turn.
void no_verdicts(const std::int64_t*, int count, int* verdict) {
  for (int i = 0; i < count; ++i) verdict[i] = -1;
}

constexpr std::array<Base2Kernel, 2> BASE2_KERNELS = {{
    {"x87 base-2 test", runs_anywhere, {prp_base2, no_verdicts}},
    {"montgomery base-2 test", runs_anywhere, {prp_base2_fast, prp_base2_fast_verdicts}},
}};

KernelChoice<Base2Test>& choice() {
  static KernelChoice<Base2Test> chosen{BASE2_KERNELS};
  return chosen;
}

}  // namespace

std::span<const Base2Kernel> base2_kernels() { return BASE2_KERNELS; }
const Base2Kernel& extension_kernel() { return choice().chosen(); }
bool set_extension_kernel(const Base2Kernel& kernel) { return choice().force(kernel); }

void extend_progression(std::int64_t n, std::int64_t STEP, std::int32_t K,
                        ResultsFile& results_file) {
  const auto report = [&results_file](std::int32_t length, std::int32_t K, std::int64_t first) {
    report_progression(length, K, first, results_file);
  };
  extend_progression_with(extension_kernel().entry.prp_base2, report, n, STEP, K);
}

void extend_progressions(const std::int64_t* n, int count, std::int64_t STEP, std::int32_t K,
                         ResultsFile& results_file) {
  const Base2Test& test = extension_kernel().entry;
  const auto report = [&results_file](std::int32_t length, std::int32_t K, std::int64_t first) {
    report_progression(length, K, first, results_file);
  };
  extend_progressions_with(test.verdicts, test.prp_base2, report, n, count, STEP, K);
}

}  // namespace varn
