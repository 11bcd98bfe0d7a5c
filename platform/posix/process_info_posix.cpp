#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/process_info.h"

namespace tvq::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<bool> process_runs_by_signal(std::uint32_t pid) {
  // Ids that do not fit pid_t would name a process group or every process.
  if (pid == 0 || pid > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno != ESRCH;
}

}  // namespace tvq::platform
