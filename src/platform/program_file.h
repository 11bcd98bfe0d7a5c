#pragma once
// The running program's own file, and putting a new one in its place. On
// Linux a manager update package is the program file itself: it replaces
// the running file atomically and runs from the next start. The Windows
// hand-over (start the downloaded installer, then end this process) belongs
// behind the same seam and is not built yet.

#include <filesystem>
#include <optional>
#include <system_error>

namespace tvq::platform {

std::optional<std::filesystem::path> running_program_path();

// Copies `package` beside `program` under a temporary name with the
// program's permissions, flushes it, renames it over `program` and flushes
// the folder. `program` is unchanged on failure.
std::error_code replace_program_file(const std::filesystem::path& package,
                                     const std::filesystem::path& program);

}  // namespace tvq::platform
