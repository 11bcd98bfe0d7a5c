#pragma once
// The texts of skin-folder validation, listing and data URLs, word for word:
// the skin runtime and the front end show them unchanged. The `{}` of the
// reader and the operating system are theirs.

#include <string_view>

// not_utf8 is shared with the native settings texts.
#include "codex-theme-engine/src/native_messages.h"

namespace tvq::theme::messages {

inline constexpr std::string_view theme_json_unreadable = "theme.json unreadable: {}";
inline constexpr std::string_view theme_json_invalid = "theme.json invalid JSON: {}";
inline constexpr std::string_view schema_version = "theme.json schemaVersion must be 2 (got {})";
inline constexpr std::string_view theme_id = "theme id must match ^[a-z0-9][a-z0-9-]{{0,63}}$: {}";
inline constexpr std::string_view color_key = "invalid color key: {}";
inline constexpr std::string_view string_key = "invalid string key: {}";
inline constexpr std::string_view outside_dir = "{} must stay inside the theme directory: {}";
inline constexpr std::string_view css_unreadable = "css unreadable ({}): {}";
inline constexpr std::string_view chrome_unreadable = "chrome unreadable: {}";
inline constexpr std::string_view asset_key = "invalid asset key: {}";
inline constexpr std::string_view asset_path_type = "asset {} path must be a string";
inline constexpr std::string_view asset_format = "unsupported asset format for {}: {}";
inline constexpr std::string_view asset_unreadable = "asset {} unreadable: {}";
inline constexpr std::string_view asset_size =
    "asset {} must be a non-empty file up to {} bytes (base64 of anything larger exceeds Chromium's 2 MB data-URL cap)";
inline constexpr std::string_view asset_budget = "combined theme assets exceed the size budget";
inline constexpr std::string_view motion_key = "invalid motion asset key: {}";
inline constexpr std::string_view motion_key_unsupported = "unsupported motion asset key: {}";
inline constexpr std::string_view motion_collision = "motion asset {} collides with a static asset of the same name";
inline constexpr std::string_view motion_path_type = "motion asset {} path must be a string";
inline constexpr std::string_view motion_format = "unsupported motion asset format for {}: {}";
inline constexpr std::string_view motion_unreadable = "motion asset {} unreadable: {}";
inline constexpr std::string_view motion_size = "motion asset {} must be a non-empty file up to {} bytes";
inline constexpr std::string_view unknown_theme = "unknown theme: {}";

// The reader's text for bytes that are not UTF-8.

}  // namespace tvq::theme::messages
