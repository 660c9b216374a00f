// The answers of the programs built on the driver (varn itself aside, whose command line is
// only its parameters) to --help and --version: on standard output, status 0, before the
// program does anything else.
#pragma once

namespace varn {

// "NAME VERSION (commit COMMIT)" and a line end.
void print_version(const char* name);

// When the command line is exactly NAME --help or NAME --version: prints the help text or the
// version line and returns true, and the caller ends with status 0.
bool answered_help_or_version(int argc, char** argv, const char* name, const char* help);

}  // namespace varn
