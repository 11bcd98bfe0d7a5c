/*
 * Answers the process id straight from the Win32 call.
 */
#include <windows.h>

#include "src/platform/process_info.h"

namespace tvq::platform {

std::uint32_t current_process_id() { return GetCurrentProcessId(); }

}  // namespace tvq::platform
