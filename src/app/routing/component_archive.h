#pragma once
// The routing component's downloaded files on disk: their digest, the names
// their temporary and staging siblings take, and unpacking the component
// package and the Node runtime archive. Entry names are outside input: a
// name that leaves the staging folder is refused, link entries are never
// created, and unpacking stops past a fixed number of entries and of bytes
// actually written.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

inline constexpr std::uint64_t max_unpacked_entries = 100'000;
inline constexpr std::uint64_t max_unpacked_bytes = 4ull * 1024 * 1024 * 1024;

// The SHA-256 of the file as 64 lower-case hexadecimal digits; internal
// failure "读取 Quorix 组件失败：{}".
std::expected<std::string, ManagerError> file_sha256_hex(const std::filesystem::path& path);

// The path with its extension replaced by "<word>-<pid>" (a name without
// one gets it): "a.zip" -> "a.download-42", "windows-x64" -> "windows-x64.tmp-42".
std::filesystem::path process_sibling(const std::filesystem::path& path, std::string_view word);

// The relative path an archive entry may be written to, split the way
// Windows splits paths ("/" and "\" both separate; a leading drive, UNC or
// device prefix and a leading separator are dropped; "." is skipped; ".."
// removes the name before it). Nothing for a NUL, a ".." with nothing
// before it, a prefix or root after a kept name, a ":" inside a later
// name (a drive-relative or stream name once joined on Windows), or a name
// Windows cannot hold (common/windows_names.h), on every platform. May be
// empty.
std::optional<std::filesystem::path> safe_entry_name(std::string_view name);

// The path without its first component (the Node archive's top folder);
// nothing for fewer than two components; engine failure
// "Node 运行时压缩包包含不安全路径" for a component that is not a plain name.
std::expected<std::optional<std::filesystem::path>, ManagerError> strip_archive_root(const std::filesystem::path& path);

// Unpacks the package into `<target>.tmp-<pid>`, then puts it in place of
// `target`.
std::expected<void, ManagerError> unpack_component(const std::filesystem::path& archive,
                                                   const std::filesystem::path& target);

// The same for the Node runtime archive, each entry without its top folder.
std::expected<void, ManagerError> install_node_runtime(const std::filesystem::path& archive,
                                                       const std::filesystem::path& runtime_dir);

}  // namespace tvq::app::routing
