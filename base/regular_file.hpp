// Opening a file that must be a regular one without ever blocking: a FIFO under the name would
// hold an open for ever (a read end waits for a writer, a write end for a reader), so on POSIX
// the file is opened with O_NONBLOCK and handed on only when it is a regular file. On Windows,
// where no FIFO can stand under a file name, the open is an ordinary one in binary mode, and
// the same check refuses a directory or device. A caller that writes a file only when it is its
// own refuses a link under the name instead of following it. (platform_posix.cpp,
// platform_win32.cpp)
#pragma once

#include <cstdint>
#include <fcntl.h>

namespace varn {

enum class OpenStatus {
  opened,
  cannot_open,  // the open failed; errno says why
  not_regular,  // something opened, but a FIFO, directory or device: closed again
};

struct RegularFile {
  OpenStatus status = OpenStatus::cannot_open;
  int descriptor = -1;    // open, blocking again, when status is opened
  std::int64_t size = 0;  // of the opened file
  std::int64_t links = 0;  // its names (hard links)
};

// A symbolic link under the name (on Windows any reparse point: a symbolic link, a junction):
// followed to the file it names, or refused (the open fails, errno ELOOP, as O_NOFOLLOW).
enum class SymbolicLink { follow, refuse };

// The file `name` opened with `flags` (O_RDONLY, O_WRONLY or O_RDWR, and O_APPEND, O_CREAT,
// O_TRUNC as needed; the platform adds what keeps the open from blocking, from being inherited
// and from taking a terminal, and binary mode) and `mode` for a file it creates: only a regular
// file is kept, and its descriptor does blocking reads and writes.
RegularFile open_regular_file(const char* name, int flags, int mode = 0644,
                              SymbolicLink link = SymbolicLink::follow);

}  // namespace varn
