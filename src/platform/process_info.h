#pragma once
// Facts about the running process.

#include <cstdint>

namespace tvq::platform {

std::uint32_t current_process_id();

}  // namespace tvq::platform
