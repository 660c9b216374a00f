// The working-directory lock. The descriptor is deliberately never closed: the lock belongs to
// the open directory and lasts exactly as long as the process.
#include "driver/run_lock.hpp"

#include "base/fatal.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace varn {

DirectoryLock try_lock_working_directory() {
  const int directory = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return DirectoryLock::unlockable;
  if (flock(directory, LOCK_EX | LOCK_NB) == 0) return DirectoryLock::taken;
  const bool held_elsewhere = errno == EWOULDBLOCK;
  close(directory);
  return held_elsewhere ? DirectoryLock::held_elsewhere : DirectoryLock::unlockable;
}

void lock_working_directory() {
  if (try_lock_working_directory() == DirectoryLock::held_elsewhere) fatal(ANOTHER_RUN_MESSAGE);
}

}  // namespace varn
