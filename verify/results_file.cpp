// The process-wide results-file handle.
#include "verify/results_file.hpp"

namespace varn {

std::FILE* results_file = nullptr;

}  // namespace varn
