#pragma once
// Putting a store's ".bak" copy back in place of a damaged file, without
// ever losing the current file when a step fails half-way.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tvq::app {

// The two stores the repair commands name, as their `which` texts.
enum class ConfigStore : std::uint8_t { Settings, Provenance };

// Exactly "settings" or "provenance": case-sensitive, not trimmed.
std::optional<ConfigStore> parse_config_store(std::string_view which);
std::string_view config_store_text(ConfigStore store);
std::string_view config_store_file_name(ConfigStore store);

using RenameFile = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

// "settings.json" with the process id 42 -> "settings.restore-current-42".
std::filesystem::path restore_aside_path(const std::filesystem::path& target, std::uint32_t process_id);

// Moves the current file (when there is one) to the aside name, the ".bak"
// copy onto the target, then deletes the aside file. When the backup cannot
// be moved the current file goes back. The error is the user text:
// "找不到 {which} 的 .bak 备份", "create data dir: {}",
// "move current config aside: {}" or "restore config backup: {}".
std::expected<void, std::string> restore_backup_file(const std::filesystem::path& target, std::string_view which,
                                                     std::uint32_t process_id, const RenameFile& rename);

}  // namespace tvq::app
