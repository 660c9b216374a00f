// The working-directory lock: the directory's own, held until the process ends.
#include "driver/run_lock.hpp"

#include "base/fatal.hpp"
#include "base/platform.hpp"

namespace varn {

DirectoryLock try_lock_working_directory() {
  switch (lock_directory(".")) {
    case LockStatus::locked:
      return DirectoryLock::taken;
    case LockStatus::held_elsewhere:
      return DirectoryLock::held_elsewhere;
    case LockStatus::unlockable:
      break;
  }
  return DirectoryLock::unlockable;
}

void lock_working_directory() {
  if (try_lock_working_directory() == DirectoryLock::held_elsewhere) fatal(ANOTHER_RUN_MESSAGE);
}

}  // namespace varn
