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

// The open of the runtime's _open with the same access, creation and sharing, but with
// FILE_FLAG_OPEN_REPARSE_POINT: a link under the name is opened as itself, never what it
// names, and then refused as O_NOFOLLOW refuses one (ELOOP).
int open_not_following(const char* name, int flags, int mode) {
  const int access_flags = flags & (_O_RDONLY | _O_WRONLY | _O_RDWR);
  const DWORD access = access_flags == _O_RDWR     ? GENERIC_READ | GENERIC_WRITE
                       : access_flags == _O_WRONLY ? GENERIC_WRITE
                                                   : GENERIC_READ;
  DWORD disposition = (flags & _O_TRUNC) != 0 ? TRUNCATE_EXISTING : OPEN_EXISTING;
  if ((flags & _O_CREAT) != 0)
    disposition = (flags & _O_EXCL) != 0 ? CREATE_NEW : (flags & _O_TRUNC) != 0 ? CREATE_ALWAYS : OPEN_ALWAYS;
  const DWORD attributes = (mode & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  const HANDLE handle = CreateFileA(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                                    attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    errno = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ENOENT
            : error == ERROR_FILE_EXISTS                                   ? EEXIST
                                                                           : EACCES;
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION facts;
  if (GetFileInformationByHandle(handle, &facts) == 0 ||
      (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(handle);
    errno = ELOOP;
    return -1;
  }
  const int descriptor =
      _open_osfhandle(reinterpret_cast<intptr_t>(handle), (flags & (access_flags | _O_APPEND)) | _O_BINARY);
  if (descriptor < 0) CloseHandle(handle);
  return descriptor;
}
}  // namespace

RegularFile open_regular_file(const char* name, int flags, int mode, SymbolicLink link) {
  RegularFile file;
  const int descriptor = link == SymbolicLink::refuse
                             ? open_not_following(name, flags, mode)
                             : _open(name, flags | _O_BINARY | _O_NOINHERIT, permissions(mode));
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

bool read_at(int descriptor, std::int64_t offset, void* buffer, std::size_t size) {
  const __int64 position = _telli64(descriptor);
  if (position < 0 || _lseeki64(descriptor, offset, SEEK_SET) != offset) return false;
  bool got = true;
  for (char* next = static_cast<char*>(buffer); got && size > 0;) {
    const long count = read_some(descriptor, next, size);
    got = count > 0;
    if (got) next += count, size -= static_cast<std::size_t>(count);
  }
  return _lseeki64(descriptor, position, SEEK_SET) == position && got;
}

bool write_all(int descriptor, const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const unsigned int count = size > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(size);
    const int written = _write(descriptor, next, count);
    if (written <= 0) return false;
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::int64_t file_size(int descriptor) { return _filelengthi64(descriptor); }

bool truncate_file(int descriptor, std::int64_t length) { return _chsize_s(descriptor, length) == 0; }

bool close_file(int descriptor) { return _close(descriptor) == 0; }

int stream_descriptor(std::FILE* stream) { return _fileno(stream); }

// An open that asks for no access follows a link to what it names, which GetFileAttributes
// would not; the backup semantics let it open a directory too. A file that another process
// keeps from being opened is there all the same.
bool name_exists(const char* name) {
  const HANDLE handle = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return true;
  }
  const DWORD error = GetLastError();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// A handle of the process's own, not inheritable, in a descriptor of the runtime.
int duplicate_standard_error() {
  const HANDLE error = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr)));
  HANDLE copy = nullptr;
  if (error == INVALID_HANDLE_VALUE ||
      DuplicateHandle(GetCurrentProcess(), error, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS) == 0)
    return -1;
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_WRONLY | _O_BINARY);
  if (descriptor < 0) CloseHandle(copy);
  return descriptor;
}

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
