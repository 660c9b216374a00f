// The one way this program fails: a message on standard error, then the normal process
// exit with status 1, which flushes and closes every open stream (the results file too).
#pragma once

namespace varn {

// Writes the text as it stands to standard error and exits with status 1.
[[noreturn]] void fatal(const char* text);
// Writes format with the file name for its one %s ("Cannot open %s !!!\n") and exits 1.
[[noreturn]] void fatal_file(const char* format, const char* file_name);
// Writes the printf-formatted message (one line, at most a few hundred bytes) and exits 1.
[[noreturn]] void fatal_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// How the three end the process after their message: std::exit unless a program installs
// another way out (one that never returns), such as a volunteer-grid runtime's own finish.
using FatalExit = void (*)(int status);
void set_fatal_exit(FatalExit exit_function);

// For that way out: the message as it was written (empty before any fatal exit), and whether
// standard error took it whole, so that a program whose standard error is a file on a full
// disk can keep the message somewhere else.
struct FatalMessage {
  const char* text;
  bool written;
};
FatalMessage fatal_message();

}  // namespace varn
