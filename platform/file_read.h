#pragma once
// Reading a whole file the manager owns. Anything that is not a regular
// file (a folder, a device, a pipe, a link loop, a dangling link), a name
// the system refuses and a folder that denies access all come back as an
// error, never as an exception and never as a read that waits forever.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace tvq::platform {

// Links are followed. On Windows an open refused because a save is
// replacing the file at that moment is retried for about half a second.
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path);

// The same, reading no more than `max_bytes` of it (a larger file gives
// its first `max_bytes` bytes).
std::expected<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t max_bytes);

}  // namespace tvq::platform
