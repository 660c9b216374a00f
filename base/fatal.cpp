// Fatal exits: one message on standard error, exit status 1. Standard output is flushed first,
// so that a log holding both streams shows the lines printed before the message above it.
#include "base/fatal.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace varn {

void fatal(const char* text) {
  std::fflush(stdout);
  std::fputs(text, stderr);
  std::exit(1);
}

void fatal_file(const char* format, const char* file_name) {
  std::fflush(stdout);
  std::fprintf(stderr, format, file_name);
  std::exit(1);
}

void fatal_printf(const char* format, ...) {
  std::fflush(stdout);
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::exit(1);
}

}  // namespace varn
