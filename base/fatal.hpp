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

}  // namespace varn
