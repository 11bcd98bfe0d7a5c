#pragma once
// The few file reads of the skin engine, with the operating system's error
// text: a whole file as bytes or as UTF-8 text, and an entry's kind and size
// following links.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace tvq::theme {

// A folder gives is_a_directory; nothing is thrown.
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

// As above; bytes that are not UTF-8 give the reader's own text.
std::expected<std::string, std::string> read_file_utf8(const std::filesystem::path& path);

struct EntryInfo {
  bool regular_file = false;
  std::uint64_t size = 0;  // regular files only
};

// Follows links; a missing entry or a loop is an error.
std::expected<EntryInfo, std::error_code> entry_info(const std::filesystem::path& path);

// A path as text for messages (never fails; bytes that are not UTF-8 are
// replaced).
std::string display_path(const std::filesystem::path& path);

}  // namespace tvq::theme
