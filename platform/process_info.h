#pragma once
// Facts about the running process.

#include <cstdint>
#include <optional>

namespace tvq::platform {

std::uint32_t current_process_id();

// Whether a process with this id exists, as a signal check tells it (POSIX
// kill(pid, 0): ESRCH is gone; EPERM and anything else count as running,
// since only ESRCH proves the id free). Nothing where the system has no such
// check (Windows asks its process list instead).
std::optional<bool> process_runs_by_signal(std::uint32_t pid);

}  // namespace tvq::platform
