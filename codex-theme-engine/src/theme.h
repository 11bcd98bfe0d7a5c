#pragma once
// A skin is a folder whose `theme.json` (schema version 2) names its colours,
// texts, style sheet, chrome fragment, image assets, intro video, previews and
// an optional native appearance section. `load_theme` is the gate every skin
// passes before use: it reads the manifest, the CSS and the chrome, only
// measures the assets, and stops at the first failing check. It never writes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/theme_engine_error.h"
#include "records/skin_store_records.h"

namespace tvq::theme {

using records::ThemeMeta;

// Limits of a skin, in bytes.
inline constexpr std::uint64_t max_asset_bytes = 1'400'000;  // Base64 stays under the 2 MB data-URL cap
inline constexpr std::uint64_t max_motion_bytes = 25'165'824;
inline constexpr std::uint64_t max_total_asset_bytes = 25'165'824;
inline constexpr std::uint64_t max_preview_bytes = 2'097'152;

struct ThemeManifest {
  std::string id;
  std::string name;
  std::string description;
  std::map<std::string, std::string> colors;
  std::map<std::string, std::string> strings;
  std::uint32_t schema_version = 2;

  // Compact: schemaVersion, id, name, description, colors, strings.
  std::string serialize() const;
  friend bool operator==(const ThemeManifest&, const ThemeManifest&) = default;
};

struct ThemeAsset {
  std::filesystem::path path;  // the folder joined with the manifest's text
  std::string_view mime;       // from mime_for_path
  std::uint64_t bytes = 0;
  friend bool operator==(const ThemeAsset&, const ThemeAsset&) = default;
};

struct LoadedTheme {
  std::filesystem::path dir;  // as the caller gave it
  ThemeManifest manifest;
  ThemeMeta meta;
  std::string css;
  std::optional<std::string> chrome;
  std::optional<nlohmann::json> codex_theme;  // unvalidated copy of `codexTheme`
  std::map<std::string, ThemeAsset> assets;
  std::map<std::string, ThemeAsset> motion_assets;  // at most "intro-video"
};

std::expected<LoadedTheme, ThemeEngineError> load_theme(const std::filesystem::path& dir);

// Metadata of a parsed manifest; drops what it cannot use, never fails.
ThemeMeta read_theme_meta(const nlohmann::json& manifest, const std::filesystem::path& dir);

// `dir` joined with `relative` when that is a plain relative path, else
// "{label} must stay inside the theme directory: {relative}". Purely
// textual: links inside the folder are not resolved.
std::expected<std::filesystem::path, ThemeEngineError> ensure_inside_theme_dir(
    const std::filesystem::path& dir, std::string_view relative, std::string_view label);

// By the extension of the last component only: png, jpg/jpeg, webp, mp4,
// webm (ASCII case ignored).
std::optional<std::string_view> mime_for_path(const std::filesystem::path& path);

// ^[a-z0-9][a-z0-9-]{0,63}$
bool is_valid_theme_id(std::string_view text);

// A JSON string that is not blank after trimming Unicode white space gives
// its trimmed text cut to `limit` characters; anything else the default,
// uncut.
std::string text_or_default(const nlohmann::json* value, std::string_view fallback, std::size_t limit);

// The first `limit` Unicode scalar values of a valid UTF-8 text.
std::string_view cut_to_chars(std::string_view text, std::size_t limit);

// `#` and 3 to 8 hex digits, or rgb(...) / rgba(...) of digits, spaces,
// commas, full stops and percent signs.
bool is_theme_color(std::string_view trimmed);

}  // namespace tvq::theme
