#pragma once
// What machine the program runs on. The operating system is the build
// target's; the processor is the machine's native one.

#include <cstdint>

namespace tvq::platform {

enum class OsFamily : std::uint8_t { Windows, Macos, Linux, Other };
enum class CpuArch : std::uint8_t { X64, Arm64, Other };

OsFamily current_os();
CpuArch native_cpu_arch();

}  // namespace tvq::platform
