// The varn-boinc entry: --help and --version answered before the BOINC runtime starts (it would
// make stderr.txt and boinc_finish_called), then the application with the real per-K search.
#include "driver/help.hpp"
#include "driver/run_range.hpp"
#include "programs/varn-boinc/boinc_app.hpp"

namespace {

constexpr const char* HELP =
    "Usage: varn-boinc\n"
    "       varn-boinc --help | --version\n"
    "  The search of varn as a BOINC application. Started by the BOINC client in a slot\n"
    "  directory, or by hand in a directory of its own, it reads KMIN KMAX SHIFT [LINEAR]\n"
    "  from its input file VARN-ini.txt, writes the records, one work line per K and a\n"
    "  closing \"Done:\" line to its output file SOL-VARN.txt, and checkpoints in\n"
    "  VARN-boinc-state.txt, so that a restarted task writes the same output.\n"
    "  Exit status 0 after a finished work unit, 1 after any failure (its message in\n"
    "  stderr.txt, where the BOINC runtime puts standard error).\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and the commit it was built from, and exit\n"
    "The parameters are described in man varn, this program in man varn-boinc.\n";

}  // namespace

int main(int argc, char** argv) {
  if (varn::answered_help_or_version(argc, argv, "varn-boinc", HELP)) return 0;
  varn::CpuSearch search;
  varn::boinc::run_boinc_app(argc, argv, search);
}
