// Fatal exits: one message on standard error, exit status 1. Standard output is flushed first,
// so that a log holding both streams shows the lines printed before the message above it. The
// message is formatted into a static buffer first and written in one piece, so that the way out
// can still find it when standard error could not take it.
#include "base/fatal.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace varn {

namespace {

FatalExit fatal_exit = std::exit;

// Every message is one line of at most a few hundred bytes; a longer one is cut here.
char message[1024];
bool message_written = false;

// The installed function must not return; should it, the process ends here all the same.
[[noreturn]] void end_process() {
  fatal_exit(1);
  end_process();
}

[[noreturn]] void write_and_end() {
  const std::size_t length = std::strlen(message);
  message_written = std::fwrite(message, 1, length, stderr) == length && std::fflush(stderr) == 0;
  end_process();
}

}  // namespace

void set_fatal_exit(FatalExit exit_function) { fatal_exit = exit_function; }

FatalMessage fatal_message() { return {message, message_written}; }

void fatal(const char* text) {
  std::fflush(stdout);
  std::snprintf(message, sizeof message, "%s", text);
  write_and_end();
}

void fatal_file(const char* format, const char* file_name) {
  std::fflush(stdout);
  std::snprintf(message, sizeof message, format, file_name);
  write_and_end();
}

void fatal_printf(const char* format, ...) {
  std::fflush(stdout);
  std::va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  write_and_end();
}

}  // namespace varn
