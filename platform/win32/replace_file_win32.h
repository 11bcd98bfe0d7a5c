#pragma once
// replace_file with a chosen patience for a target that others hold open.

#include <chrono>
#include <filesystem>
#include <system_error>

namespace tvq::platform::win32 {

// How long replace_file waits for holders of the target to let go: far
// beyond a reader's moment on a loaded machine, short of a hung save.
inline constexpr std::chrono::milliseconds replace_patience{10'000};

std::error_code replace_file_within(const std::filesystem::path& from, const std::filesystem::path& to,
                                    std::chrono::milliseconds patience);

}  // namespace tvq::platform::win32
