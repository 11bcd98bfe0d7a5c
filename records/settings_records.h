#pragma once
// The manager's settings: `AppSettings` (what the program works with, the
// `set_settings` argument and the command results) and `RawAppSettings` (the
// lenient shape in which settings.json and its .bak are read back).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/json_writer.h"
#include "records/read_error.h"

namespace tvq::records {

enum class UpdateSource : std::uint8_t { Auto, Mirror, Official, Custom };
enum class ProxyMode : std::uint8_t { System, Direct, Custom };

std::string_view update_source_text(UpdateSource source);  // "auto", "mirror", ...
std::string_view proxy_mode_text(ProxyMode mode);          // "system", "direct", "custom"

// The Codex update that the user chose to skip.
struct SkippedCodexUpdate {
  std::string platform;
  std::string target;
  std::string version;
  std::uint64_t skipped_at = 0;  // milliseconds since the Unix epoch
  friend bool operator==(const SkippedCodexUpdate&, const SkippedCodexUpdate&) = default;
};

struct SkinGroup {
  std::string id;
  std::string name;
  std::vector<std::string> skin_ids;
  friend bool operator==(const SkinGroup&, const SkinGroup&) = default;
};

struct AppSettings {
  std::uint32_t schema_version = 1;
  UpdateSource source = UpdateSource::Auto;
  std::string custom_url;
  bool auto_check = true;
  bool check_on_startup = true;
  bool periodic_check = true;
  std::uint64_t periodic_check_interval_seconds = 900;
  bool ask_before = true;
  bool signed_only = true;
  bool confirm_close = true;
  std::string windows_install_mode = "msix";
  std::string install_root;
  ProxyMode proxy_mode = ProxyMode::System;
  std::string custom_proxy_url;
  bool disable_codex_self_updates = false;
  std::optional<SkippedCodexUpdate> skipped_codex_update;
  std::optional<std::string> codex_theme;
  std::optional<std::string> codex_theme_dir;
  std::optional<std::string> codex_theme_store_dir;
  std::vector<SkinGroup> skin_groups;

  // The default settings; `install_root` is `default_codex_location` for the host.
  static AppSettings defaults(std::string install_root);
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// settings.json as read back: free texts for the source, proxy and install
// modes, the four update-check fields absent when missing or null.
struct RawAppSettings {
  std::uint32_t schema_version = 1;
  std::string source = "auto";
  std::string custom_url;
  std::optional<bool> auto_check;
  std::optional<bool> check_on_startup;
  std::optional<bool> periodic_check;
  std::optional<std::uint64_t> periodic_check_interval_seconds;
  bool ask_before = true;
  bool signed_only = true;
  bool confirm_close = true;
  std::string windows_install_mode = "msix";
  std::string install_root;
  std::string proxy_mode = "system";
  std::string custom_proxy_url;
  bool disable_codex_self_updates = false;
  std::optional<SkippedCodexUpdate> skipped_codex_update;
  std::optional<std::string> codex_theme;
  std::optional<std::string> codex_theme_dir;
  std::optional<std::string> codex_theme_store_dir;
  std::vector<SkinGroup> skin_groups;
  friend bool operator==(const RawAppSettings&, const RawAppSettings&) = default;
};

// The `settings` argument of `set_settings` (object or positional form).
std::expected<AppSettings, RecordReadError> read_app_settings_value(const nlohmann::json& value,
                                                                    std::string_view default_install_root);
// settings.json or its .bak; refused text means a damaged file.
std::expected<RawAppSettings, RecordReadError> read_raw_app_settings_text(std::string_view text,
                                                                          std::string_view default_install_root);
std::expected<SkippedCodexUpdate, RecordReadError> read_skipped_codex_update_value(const nlohmann::json& value);
std::expected<SkinGroup, RecordReadError> read_skin_group_value(const nlohmann::json& value);

// Pretty for settings.json (no final line feed), compact for command results.
std::string write_app_settings(const AppSettings& settings, JsonStyle style);
void write_app_settings(JsonWriter& writer, const AppSettings& settings);
std::string write_raw_app_settings(const RawAppSettings& settings, JsonStyle style);

}  // namespace tvq::records
