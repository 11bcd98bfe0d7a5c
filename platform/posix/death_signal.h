#pragma once
// The one step of a child's start that differs between POSIX systems: having
// the kernel end the child when the manager ends.

#include <sys/types.h>

namespace tvq::platform::posix {

// Called in a new child between fork and exec (system calls only): the
// child is killed when the thread that forked it ends, which a killed
// manager's threads all do. False when `parent` had already gone before the
// request took effect: the child must end itself then. Where the system has
// no such request, nothing is asked and the answer is true.
bool die_with_forking_thread(pid_t parent) noexcept;

}  // namespace tvq::platform::posix
