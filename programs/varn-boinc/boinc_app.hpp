// varn-boinc: the search of varn as an application of a volunteer grid (BOINC). It reads the
// run parameters from its input file, writes the records, one work summary per K and a closing
// line to its output file, checkpoints at every pass start in its own state file and cuts the
// output back to the checkpoint's length when it resumes, so that the output of a work unit is
// the same bytes however often the client stops and restarts it.
#pragma once

#include <cstdint>

namespace varn::boinc {

// The logical names of the work unit's files, resolved through the client's links.
inline constexpr const char* INPUT_NAME = "VARN-ini.txt";
inline constexpr const char* OUTPUT_NAME = "SOL-VARN.txt";

// The per-K search the K loop calls; the program passes search_k, tests a scripted search.
using SearchFunction = void (*)(std::int32_t K, std::int32_t SHIFT, std::int32_t ITER);

// What search_k calls (installed as its sink); a scripted search calls them itself.
void pass_start(std::int32_t SHIFT, std::int32_t K, std::int32_t ITER);
void survivor(std::int64_t n, std::int64_t STEP, std::int32_t K);
void block_start(std::int32_t ITER, std::int32_t done, std::int32_t total);

// The whole application; never returns: every end goes through the runtime's finish, with
// status 0 after a finished work unit and 1 after any failure (its message in stderr.txt).
[[noreturn]] void run_boinc_app(int argc, char** argv, SearchFunction search);

}  // namespace varn::boinc
