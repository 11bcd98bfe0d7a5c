/*
 * Reports this process's id, and leaves the by-signal question unanswered with nullopt.
 */
#include <windows.h>

#include "platform/process_info.h"

namespace tvq::platform {

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

std::optional<bool> process_runs_by_signal(std::uint32_t) { return std::nullopt; }

}  // namespace tvq::platform
