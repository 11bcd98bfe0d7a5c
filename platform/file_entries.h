#pragma once
// What an entry of the file system is, read without following links, and
// the length its metadata gives, read with links followed.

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

// The length the file system reports for what `path` names, links
// followed, whatever it is: a file's size, a folder's as its system gives it
// (4096 on ext4, 0 on NTFS), a FIFO's 0. Nothing is opened for reading, so a
// FIFO or a device never blocks.
std::expected<std::uint64_t, std::error_code> metadata_length(const std::filesystem::path& path);

}  // namespace tvq::platform
