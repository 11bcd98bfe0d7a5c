#pragma once
// New text for the managed units of config.toml: from a skin's validated
// target, or from the settings Codex held before a try-on. Every value is
// written so that TOML reads it back unchanged.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/codex_theme.h"
#include "codex-theme-engine/src/native_units.h"
#include "records/appearance_records.h"

namespace tvq::theme {

// `appearanceDarkChromeTheme` or `appearanceLightChromeTheme`.
enum class ChromeTable : std::uint8_t { Dark, Light };
std::string_view chrome_table_key(ChromeTable table);

// Between double quotes, or single quotes when the text holds a double
// quote; a text neither form carries unchanged (a backslash, a control
// character, both quote kinds) becomes a basic string with escapes.
std::string quote_toml_text(std::string_view text);

// A scalar as TOML writes it; null, arrays and objects do not render.
std::optional<std::string> render_json_scalar(const nlohmann::json& value);

// The code theme ids are kept when the target has none.
UnitEdits render_target_units(const NativeThemeTarget& target);

// The table block, its fonts only when one is set, lines joined with LF and
// no line ending after the last.
std::string render_chrome_theme_table(ChromeTable table, const ChromeTheme& theme);

// A value that is no text (or no object, for a table) removes the unit.
UnitEdits render_snapshot_units(const records::NativeSettingsSnapshot& snapshot);
UnitEdit render_chrome_table_from_json(ChromeTable table, const std::optional<nlohmann::json>& value);

}  // namespace tvq::theme
