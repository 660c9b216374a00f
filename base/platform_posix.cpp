// The file interface on POSIX systems (Linux on x86-64 and aarch64).
#include "base/platform.hpp"

#include <cerrno>
#include <thread>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varn {

// The type is checked on the descriptor already open, not on the name, so the file cannot be
// exchanged between check and use. When the open itself fails, the result goes back as
// constructed, with errno from open.
RegularFile open_regular_file(const char* name, int flags, int mode, SymbolicLink link) {
  RegularFile file;
  if (link == SymbolicLink::refuse) flags |= O_NOFOLLOW;
  // Without O_NONBLOCK, opening a FIFO for reading would wait until a writer came; O_NOCTTY keeps
  // a terminal from becoming the controlling one.
  const int descriptor = open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode));
  if (descriptor < 0) return file;
  struct stat facts;
  const int status_flags = fcntl(descriptor, F_GETFL);
  // Only a regular file gets past this test, and O_NONBLOCK, needed just for the open, is taken
  // off again.
  if (fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode) || status_flags < 0 ||
      fcntl(descriptor, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    // close may change errno, so it is saved first.
    const int error = errno;
    close(descriptor);
    file.status = OpenStatus::not_regular;
    errno = error;
    return file;
  }
  file.status = OpenStatus::opened;
  file.descriptor = descriptor;
  file.size = facts.st_size;
  file.links = static_cast<std::int64_t>(facts.st_nlink);
  return file;
}

// fsync, where EINVAL and EROFS only say that the file (a device, a pipe) cannot be synced.
bool sync_file(int descriptor) { return fsync(descriptor) == 0 || errno == EINVAL || errno == EROFS; }

bool sync_directory(const char* name) {
  const int directory = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return true;
  // A file system that answers EINVAL to syncing a directory counts as synced too.
  const bool synced = sync_file(directory);
  close(directory);
  return synced;
}

bool replace_file(const char* from, const char* to) { return std::rename(from, to) == 0; }

bool remove_file(const char* name) { return unlink(name) == 0 || errno == ENOENT; }

int create_exclusive(const char* name, int mode) {
  return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

// On success the stream owns the descriptor, and fclose closes it.
std::FILE* open_stream(int descriptor, const char* mode) { return fdopen(descriptor, mode); }

long read_some(int descriptor, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = read(descriptor, buffer, size);
    // A short count is returned as it is; only an interrupted read is repeated.
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

bool read_at(int descriptor, std::int64_t offset, void* buffer, std::size_t size) {
  // pread leaves the file position alone. With 20 bytes asked at offset 90 of a 100-byte file it
  // returns 10, so the result is false.
  return pread(descriptor, buffer, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

bool write_all(int descriptor, const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = write(descriptor, next, size);
    if (written < 0 && errno == EINTR) continue;
    // Zero counts as refusal, since going on without progress could loop forever.
    if (written <= 0) return false;
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::int64_t file_size(int descriptor) {
  struct stat facts;
  return fstat(descriptor, &facts) == 0 ? static_cast<std::int64_t>(facts.st_size) : -1;
}

bool truncate_file(int descriptor, std::int64_t length) {
  return ftruncate(descriptor, static_cast<off_t>(length)) == 0;
}

bool close_file(int descriptor) { return close(descriptor) == 0; }

int stream_descriptor(std::FILE* stream) { return fileno(stream); }

// access follows links, so a dangling link counts as absent.
bool name_exists(const char* name) { return access(name, F_OK) == 0; }

// The 3 asks for the lowest free descriptor from 3 up, even when one of the standard three is
// closed.
int duplicate_standard_error() { return fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3); }

// The descriptor is deliberately never closed: the lock belongs to the open directory and
// lasts exactly as long as the process; the kernel drops it when the process ends.
LockStatus lock_directory(const char* name) {
  const int directory = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return LockStatus::unlockable;
  if (flock(directory, LOCK_EX | LOCK_NB) == 0) return LockStatus::locked;
  // Read before close, which may change errno.
  const bool held_elsewhere = errno == EWOULDBLOCK;
  close(directory);
  return held_elsewhere ? LockStatus::held_elsewhere : LockStatus::unlockable;
}

int usable_cores() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // A process bound to 4 of 16 cores gets 4; if the mask cannot be read, the count below stands
  // in.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) return CPU_COUNT(&allowed);
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the number is unknown.
  return cores > 0 ? static_cast<int>(cores) : 1;
}

void binary_standard_streams() {}

}  // namespace varn
