// The advisory lock that keeps a second varn out of a working directory where one is running:
// a lock on the directory itself (flock on POSIX, a handle without write sharing on Windows),
// so no lock file is needed and none is left behind; the system drops the lock when the process
// ends, however it ends (a SIGKILL included).
#pragma once

namespace varn {

inline constexpr const char* ANOTHER_RUN_MESSAGE =
    "Another varn is running in this directory (it holds the lock on the directory); "
    "this one stops without touching any file.\n";

// Takes the lock for the rest of the process, before any of the program's files is read or
// written; ends the process with ANOTHER_RUN_MESSAGE when another process holds it. A directory
// that cannot be locked at all (not readable, or a file system without locks) is run unlocked,
// as before: the lock only keeps out a second run, it never stops a first one.
void lock_working_directory();

}  // namespace varn
