/*
 * Writes theme data as TOML text, one edit for each managed unit, ready for the merge. A typed
 * target always sets the theme and both chrome tables, while a snapshot of JSON values sets or
 * removes each unit by the type of its value. Both routes share the same quoting and build a table
 * as a list of lines joined at the end. Edits are placed by position, so their order must match
 * that of the unit names.
 */
#include "codex-theme-engine/src/native_render.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "records/json_writer.h"
#include "toml/document.h"

namespace tvq::theme {

namespace {

// TOML strings of either kind take no control character but tab.
bool holds_toml_control(std::string_view text) {
  for (char ch : text) {
    // Where char is signed, the bytes of non-ASCII UTF-8 are negative and would pass for control
    // characters without this cast.
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
  }
  return false;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The separator goes only between entries, so an empty entry becomes a blank line and the
    // result has no ending line break.
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string key_line(std::string_view key, std::string_view rendered) { return fmt::format("{} = {}", key, rendered); }

// Null, absent and non-string values all remove the key, so a snapshot without the setting takes
// its line out of the config.
UnitEdit text_key_edit(std::string_view key, const std::optional<nlohmann::json>& value) {
  if (!value || !value->is_string()) return UnitEdit::remove();
  return UnitEdit::set(key_line(key, quote_toml_text(value->get_ref<const std::string&>())));
}

// A sub-table of the chrome object: its header and its members in byte
// order of their names, or nothing when every member is null.
void append_json_sub_table(std::vector<std::string>& lines, std::string_view table_key, std::string_view name,
                           const nlohmann::json& object) {
  const auto member = object.find(std::string(name));
  if (member == object.end() || !member->is_object()) return;
  // An empty object counts as having no value too, so no bare header is written for it.
  const bool any_value = std::any_of(member->begin(), member->end(), [](const nlohmann::json& v) { return !v.is_null(); });
  if (!any_value) return;
  // The empty entry becomes the blank line that separates this header from the lines above.
  lines.emplace_back();
  lines.push_back(fmt::format("[desktop.{}.{}]", table_key, name));
  // nlohmann keeps object members in byte order of their names.
  for (const auto& [key, value] : member->items()) {
    // These names come from the JSON object and not from a fixed list, hence print_key. Members
    // that are null, arrays or objects give no line.
    if (auto rendered = render_json_scalar(value)) lines.push_back(key_line(toml::print_key(key), *rendered));
  }
}

}  // namespace

std::string_view chrome_table_key(ChromeTable table) {
  return table == ChromeTable::Dark ? "appearanceDarkChromeTheme" : "appearanceLightChromeTheme";
}

// Prefers the form that needs no escapes: plain text goes in double quotes, a"b becomes 'a"b', and
// text with both quote kinds goes to print_string. A backslash sends text there only when no
// double quote is present or a single quote is too, since a single-quoted TOML string takes
// backslashes literally.
std::string quote_toml_text(std::string_view text) {
  const bool carried = !holds_toml_control(text);
  if (text.find('"') == std::string_view::npos) {
    if (carried && text.find('\\') == std::string_view::npos) return fmt::format("\"{}\"", text);
  } else if (carried && text.find('\'') == std::string_view::npos) {
    return fmt::format("'{}'", text);
  }
  return toml::print_string(text);
}

std::optional<std::string> render_json_scalar(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::number_integer: return fmt::format("{}", value.get<std::int64_t>());
    // Unsigned numbers are read as such because a value above the signed 64-bit maximum would
    // otherwise come out negative.
    case nlohmann::json::value_t::number_unsigned: return fmt::format("{}", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: {
      const double number = value.get<double>();
      // No JSON text holds these, but a value built in memory may; TOML
      // has words for them.
      if (std::isnan(number)) return "nan";
      if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
      std::string out;
      records::append_json_double(out, number);
      return out;
    }
    case nlohmann::json::value_t::string: return quote_toml_text(value.get_ref<const std::string&>());
    default: return std::nullopt;
  }
}

// Slots 0 to 2 hold top-level keys, 3 and 4 the chrome tables. Slots 1 and 2 are filled together
// or both left as they were constructed.
UnitEdits render_target_units(const NativeThemeTarget& target) {
  UnitEdits edits;
  edits[0] = UnitEdit::set(key_line("appearanceTheme", quote_toml_text(appearance_theme_text(target.appearance_theme))));
  if (target.code_theme_ids) {
    edits[1] = UnitEdit::set(key_line("appearanceDarkCodeThemeId", quote_toml_text(target.code_theme_ids->dark)));
    edits[2] = UnitEdit::set(key_line("appearanceLightCodeThemeId", quote_toml_text(target.code_theme_ids->light)));
  }
  edits[3] = UnitEdit::set(render_chrome_theme_table(ChromeTable::Dark, target.dark));
  edits[4] = UnitEdit::set(render_chrome_theme_table(ChromeTable::Light, target.light));
  return edits;
}

std::string render_chrome_theme_table(ChromeTable table, const ChromeTheme& theme) {
  const std::string_view key = chrome_table_key(table);
  std::vector<std::string> lines{
      fmt::format("[desktop.{}]", key),
      key_line("accent", quote_toml_text(theme.accent)),
      key_line("contrast", fmt::format("{}", theme.contrast)),
      key_line("ink", quote_toml_text(theme.ink)),
      key_line("opaqueWindows", theme.opaque_windows ? "true" : "false"),
      key_line("surface", quote_toml_text(theme.surface)),
  };
  // The header appears once at least one font is set, and then only the fonts that are set get a
  // line.
  if (theme.fonts.code || theme.fonts.ui) {
    lines.emplace_back();
    lines.push_back(fmt::format("[desktop.{}.fonts]", key));
    if (theme.fonts.code) lines.push_back(key_line("code", quote_toml_text(*theme.fonts.code)));
    if (theme.fonts.ui) lines.push_back(key_line("ui", quote_toml_text(*theme.fonts.ui)));
  }
  // Unlike the fonts, the semantic colors are written for every theme.
  lines.emplace_back();
  lines.push_back(fmt::format("[desktop.{}.semanticColors]", key));
  lines.push_back(key_line("diffAdded", quote_toml_text(theme.semantic_colors.diff_added)));
  lines.push_back(key_line("diffRemoved", quote_toml_text(theme.semantic_colors.diff_removed)));
  lines.push_back(key_line("skill", quote_toml_text(theme.semantic_colors.skill)));
  return join_lines(lines);
}

UnitEdits render_snapshot_units(const records::NativeSettingsSnapshot& snapshot) {
  // Unit order, not the order of appearance_setting_keys: here the code theme ids come before the
  // chrome tables, there after them. Swapping entries would put a value under the wrong unit.
  return {text_key_edit("appearanceTheme", snapshot.appearance_theme),
          text_key_edit("appearanceDarkCodeThemeId", snapshot.dark_code_id),
          text_key_edit("appearanceLightCodeThemeId", snapshot.light_code_id),
          render_chrome_table_from_json(ChromeTable::Dark, snapshot.dark_chrome),
          render_chrome_table_from_json(ChromeTable::Light, snapshot.light_chrome)};
}

UnitEdit render_chrome_table_from_json(ChromeTable table, const std::optional<nlohmann::json>& value) {
  // Only a missing or non-object value removes the table; an empty object still sets it, as a
  // header with no members.
  if (!value || !value->is_object()) return UnitEdit::remove();
  const std::string_view key = chrome_table_key(table);
  std::vector<std::string> lines{fmt::format("[desktop.{}]", key)};
  // A fixed list: members outside these names and the two sub-tables below are not carried into
  // the text. Scalars must come before the sub-tables, since a key after a sub-table's header
  // would belong to that sub-table.
  for (std::string_view name : {"accent", "contrast", "ink", "opaqueWindows", "surface"}) {
    const auto member = value->find(std::string(name));
    if (member == value->end()) continue;
    if (auto rendered = render_json_scalar(*member)) lines.push_back(key_line(name, *rendered));
  }
  append_json_sub_table(lines, key, "fonts", *value);
  append_json_sub_table(lines, key, "semanticColors", *value);
  return UnitEdit::set(join_lines(lines));
}

}  // namespace tvq::theme
