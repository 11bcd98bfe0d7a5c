/*
 * Returns the process id from getpid as an unsigned 32-bit number.
 */
#include <unistd.h>

#include "src/platform/process_info.h"

namespace tvq::platform {

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace tvq::platform
