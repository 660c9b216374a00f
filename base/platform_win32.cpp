// The file interface on Windows (MinGW-w64's C runtime and Win32). No FIFO can stand under a
// file name there, so an open never blocks; every descriptor and stream is in binary mode.
#include "base/platform.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace varn {

namespace {
int permissions(int mode) { return (mode & 0400 ? _S_IREAD : 0) | (mode & 0200 ? _S_IWRITE : 0); }
}  // namespace

RegularFile open_regular_file(const char* name, int flags, int mode) {
  RegularFile file;
  const int descriptor = _open(name, flags | _O_BINARY | _O_NOINHERIT, permissions(mode));
  if (descriptor < 0) return file;
  struct _stati64 facts;
  if (_fstati64(descriptor, &facts) != 0 || (facts.st_mode & _S_IFMT) != _S_IFREG) {
    const int error = errno;
    _close(descriptor);
    file.status = OpenStatus::not_regular;
    errno = error;
    return file;
  }
  file.status = OpenStatus::opened;
  file.descriptor = descriptor;
  file.size = facts.st_size;
  file.links = facts.st_nlink;
  return file;
}

// FlushFileBuffers through the runtime; a descriptor that is no disk file (a console, a pipe)
// cannot be synced.
bool sync_file(int descriptor) {
  if (_commit(descriptor) == 0) return true;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_DISK;
}

bool sync_directory(const char*) { return true; }

bool replace_file(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool remove_file(const char* name) {
  if (DeleteFileA(name) != 0) return true;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// CREATE_NEW fails on anything under the name; with FILE_FLAG_OPEN_REPARSE_POINT a link there
// is taken as itself, never followed, so it counts as something too.
int create_exclusive(const char* name, int mode) {
  const DWORD attributes = (mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  const HANDLE file = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST : EACCES;
    return -1;
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (descriptor < 0) CloseHandle(file);
  return descriptor;
}

std::FILE* open_stream(int descriptor, const char* mode) {
  char binary[4] = {};
  std::strncpy(binary, mode, 2);
  std::strcat(binary, "b");
  return _fdopen(descriptor, binary);
}

long read_some(int descriptor, void* buffer, std::size_t size) {
  const unsigned int count = size > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(size);
  return _read(descriptor, buffer, count);
}

bool read_byte_at(int descriptor, std::int64_t offset, char& byte) {
  const __int64 position = _telli64(descriptor);
  if (position < 0 || _lseeki64(descriptor, offset, SEEK_SET) != offset) return false;
  const bool got = _read(descriptor, &byte, 1) == 1;
  return _lseeki64(descriptor, position, SEEK_SET) == position && got;
}

std::int64_t file_size(int descriptor) { return _filelengthi64(descriptor); }

bool truncate_file(int descriptor, std::int64_t length) { return _chsize_s(descriptor, length) == 0; }

bool close_file(int descriptor) { return _close(descriptor) == 0; }

// A handle of the directory that may add files, shared for reading and deleting but not for
// writing: a second run's open of the same directory fails with a sharing violation, while a
// shell or a reader that opens it to list it is not stopped. The handle is never closed; the
// system closes it when the process ends, however it ends.
LockStatus lock_directory(const char* name) {
  const HANDLE directory =
      CreateFileA(name, FILE_LIST_DIRECTORY | FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (directory != INVALID_HANDLE_VALUE) return LockStatus::locked;
  return GetLastError() == ERROR_SHARING_VIOLATION ? LockStatus::held_elsewhere : LockStatus::unlockable;
}

int usable_cores() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0)
    return __builtin_popcountll(static_cast<unsigned long long>(process));
  return 1;
}

void binary_standard_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace varn
