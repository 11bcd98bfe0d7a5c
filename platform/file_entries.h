#pragma once
// What an entry of the file system is, read without following links.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <system_error>

namespace tvq::platform {

// Link covers symbolic links and, on Windows, directory junctions and other
// name-surrogate reparse points; a reparse point that is not a name
// surrogate counts as what it is (directory or file).
enum class EntryKind : std::uint8_t { Missing, Directory, File, Link, Other };

std::expected<EntryKind, std::error_code> entry_kind(const std::filesystem::path& path);

}  // namespace tvq::platform
