#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "platform/posix/death_signal.h"

namespace tvq::platform::posix {

bool die_with_forking_thread(pid_t parent) noexcept {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return false;
  // A parent that died before the request was made sends nothing: the child
  // has been handed to another process already.
  return ::getppid() == parent;
}

}  // namespace tvq::platform::posix
