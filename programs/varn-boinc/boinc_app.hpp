// varn-boinc: the search of varn as an application of a volunteer grid (BOINC). It reads the
// run parameters from its input file, writes the records, one work summary per K and a closing
// line to its output file, checkpoints at every pass start in its own state file and cuts the
// output back to the checkpoint's length when it resumes, so that the output of a work unit is
// the same bytes however often the client stops and restarts it.
#pragma once

#include "driver/run_range.hpp"

namespace varn::boinc {

// The logical names of the work unit's files, resolved through the client's links.
inline constexpr const char* INPUT_NAME = "VARN-ini.txt";
inline constexpr const char* OUTPUT_NAME = "SOL-VARN.txt";

// The whole application with the per-K search given (search_k, or a test's scripted search,
// which reports to the sink it is handed as search_k does); never returns: every end goes
// through the runtime's finish, with status 0 after a finished work unit and 1 after any
// failure (its message in stderr.txt).
[[noreturn]] void run_boinc_app(int argc, char** argv, KSearch& search);

}  // namespace varn::boinc
