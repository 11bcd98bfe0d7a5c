#pragma once
// Files unpacked from a Windows package carry no execute permission; where
// the system needs one to start a program, this grants it.

#include <filesystem>
#include <system_error>

namespace tvq::platform {

// Adds execute permission wherever the file grants read permission (POSIX);
// nothing to do on Windows.
std::error_code mark_executable(const std::filesystem::path& file);

}  // namespace tvq::platform
