// The working-directory lock: the directory's own, held until the process ends.
#include "driver/run_lock.hpp"

#include "base/fatal.hpp"
#include "base/platform.hpp"

namespace varn {

void lock_working_directory() {
  if (lock_directory(".") == LockStatus::held_elsewhere) fatal(ANOTHER_RUN_MESSAGE);
}

}  // namespace varn
