// The non-blocking open of a regular file behind every file the programs read or write by name.
#include "base/regular_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace varn {

RegularFile open_regular_file(const char* name, int flags, mode_t mode) {
  RegularFile file;
  const int descriptor = open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (descriptor < 0) return file;
  const int status_flags = fcntl(descriptor, F_GETFL);
  if (fstat(descriptor, &file.facts) != 0 || !S_ISREG(file.facts.st_mode) || status_flags < 0 ||
      fcntl(descriptor, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    close(descriptor);
    file.status = OpenStatus::not_regular;
    errno = error;
    return file;
  }
  file.status = OpenStatus::opened;
  file.descriptor = descriptor;
  return file;
}

}  // namespace varn
