// Fatal exits: one message on standard error, exit status 1.
#include "driver/fatal.hpp"

#include <cstdio>
#include <cstdlib>

namespace varn {

void fatal(const char* text) {
  std::fputs(text, stderr);
  std::exit(1);
}

void fatal_file(const char* format, const char* file_name) {
  std::fprintf(stderr, format, file_name);
  std::exit(1);
}

}  // namespace varn
