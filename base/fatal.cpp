// Fatal exits: one message on standard error, exit status 1. Standard output is flushed first,
// so that a log holding both streams shows the lines printed before the message above it.
#include "base/fatal.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace varn {

namespace {

FatalExit fatal_exit = std::exit;

// The installed function must not return; should it, the process ends here all the same.
[[noreturn]] void end_process() {
  fatal_exit(1);
  end_process();
}

}  // namespace

void set_fatal_exit(FatalExit exit_function) { fatal_exit = exit_function; }

void fatal(const char* text) {
  std::fflush(stdout);
  std::fputs(text, stderr);
  end_process();
}

void fatal_file(const char* format, const char* file_name) {
  std::fflush(stdout);
  std::fprintf(stderr, format, file_name);
  end_process();
}

void fatal_printf(const char* format, ...) {
  std::fflush(stdout);
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  end_process();
}

}  // namespace varn
