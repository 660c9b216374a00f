// The programs' only calls of the operating system's file interface, on POSIX systems
// (platform_posix.cpp) and on Windows (platform_win32.cpp): durable writes, the atomic
// replacement of a record, exclusive creation, reads and writes of descriptors, the
// working-directory lock and binary standard streams. Descriptors are the C runtime's (int)
// on both. Opening a regular file by name is in regular_file.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/regular_file.hpp"

namespace varn {

// Everything written to the file is on the disk. True also where the file is of a kind that
// cannot be synced (a device, a pipe).
bool sync_file(int descriptor);

// The entries of the directory (a rename into it) are on the disk: POSIX syncs the directory;
// Windows, where MoveFileEx with write-through makes the rename durable, has nothing to do. A
// directory that cannot be opened is left unsynced and counts as done: the rename has been
// made either way. False only when a sync was tried and failed.
bool sync_directory(const char* name);

// `to` replaced by `from` in one step: a reader sees the old file or the new one, never none
// (rename; on Windows MoveFileEx replacing an existing file, written through).
bool replace_file(const char* from, const char* to);

// Removes the name (a file or a link, never what a link points to). True when it is gone,
// also when there was nothing to remove.
bool remove_file(const char* name);

// Creates `name` as a new file for writing, only when nothing stands under the name (a link
// is not followed, and counts as something): the descriptor, or -1 with errno set.
int create_exclusive(const char* name, int mode = 0644);

// A stream over the descriptor ("a" or "w"), in binary mode, so that a line end is the one
// byte "\n" on every platform. Null on failure (the descriptor stays open).
std::FILE* open_stream(int descriptor, const char* mode);

// Reads up to `size` bytes (a signal's interruption is retried): the count, 0 at the end, -1
// on an error.
long read_some(int descriptor, void* buffer, std::size_t size);
// The `size` bytes at `offset`, without regard to the file position: false unless all of them
// were read.
bool read_at(int descriptor, std::int64_t offset, void* buffer, std::size_t size);
// Writes all `size` bytes (after a short write or a signal's interruption it goes on): false
// when the system refused some of them.
bool write_all(int descriptor, const void* data, std::size_t size);
std::int64_t file_size(int descriptor);  // -1 on an error
bool truncate_file(int descriptor, std::int64_t length);
bool close_file(int descriptor);
// The descriptor a stream writes to or reads from.
int stream_descriptor(std::FILE* stream);

// Whether something stands under the name (a link counts as the file it names).
bool name_exists(const char* name);

// Another descriptor of standard error as it is now, above the standard three and not handed
// to the programs this one starts, so that it still reaches the same place after standard
// error has been sent elsewhere; -1 when there is none.
int duplicate_standard_error();

enum class LockStatus {
  locked,          // held by this process until it ends, however it ends
  held_elsewhere,  // another process holds it
  unlockable,      // the directory cannot be locked here (not readable, no locks)
};
// The advisory lock of a directory, without a lock file: flock on the open directory on POSIX;
// on Windows a handle of the directory that lets no one else open it for adding files.
LockStatus lock_directory(const char* name);

// The cores this process may run on (its affinity mask on Linux), at least 1.
int usable_cores();

// Standard input, output and error in binary mode (Windows would write "\r\n" for every "\n"
// of a text stream); nothing to do on POSIX.
void binary_standard_streams();

}  // namespace varn
