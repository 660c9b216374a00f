// Opening a file that must be a regular one without ever blocking: a FIFO under the name would
// hold an open for ever (a read end waits for a writer, a write end for a reader), so the file
// is opened with O_NONBLOCK and handed on only when it is a regular file.
#pragma once

#include <sys/stat.h>

namespace varn {

enum class OpenStatus {
  opened,
  cannot_open,  // open() failed; errno says why
  not_regular,  // something opened, but a FIFO, directory or device: closed again
};

struct RegularFile {
  OpenStatus status = OpenStatus::cannot_open;
  int descriptor = -1;  // open, blocking again, when status is opened
  struct stat facts {};  // of the opened file
};

// open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode), then fstat: only a regular file
// is kept, and its descriptor is switched back to blocking reads and writes.
RegularFile open_regular_file(const char* name, int flags, mode_t mode = 0644);

}  // namespace varn
