// The process-wide results-file handle, shared by the confirmation and the checkpoint writer.
#include "verify/report_progression.hpp"

namespace varn {

std::FILE* results_file = nullptr;

}  // namespace varn
