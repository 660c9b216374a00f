// --help and --version of the programs on top of the driver.
#include "driver/help.hpp"

#include "base/build_info.hpp"

#include <cstdio>
#include <cstring>

namespace varn {

void print_version(const char* name) {
  std::printf("%s %s (commit %s)\n", name, program_version(), build_commit());
  std::fflush(stdout);
}

bool answered_help_or_version(int argc, char** argv, const char* name, const char* help) {
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(help, stdout);
    std::fflush(stdout);
    return true;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    print_version(name);
    return true;
  }
  return false;
}

}  // namespace varn
