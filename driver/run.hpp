// A run as a value: its range, its SHIFT and its progress. The program's top owns it; the K
// loop advances the progress, the checkpoints record it.
#pragma once

#include <cstdint>

namespace varn {

struct Run {
  std::int32_t KMIN = 0;  // first K of the range, after the LINEAR transform
  std::int32_t KMAX = 0;  // last K of the range, inclusive
  std::int32_t SHIFT = 0;
  std::int32_t K_TOTAL = 0;  // the admissible K of KMIN..KMAX
  std::int32_t K_DONE = 0;   // those of them searched to the end
};

}  // namespace varn
