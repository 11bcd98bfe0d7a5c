/*
 * Builds the two things sent into the Codex window: the probe script with a preferred adapter
 * filled in, and the ordered list of native settings. The version hint passes through trimming,
 * extraction of its second dotted part and a strict number reader, and whatever fails along the
 * way ends at the newer adapter instead of an error.
 */
#include "codex-theme-engine/src/renderer_settings.h"

#include <charconv>
#include <cstdint>

#include "codex-theme-engine/src/runtime_texts.h"
#include "common/utf8.h"

namespace tvq::theme {
namespace {

constexpr std::string_view adapter_placeholder = "__TVQ_PREFERRED_ADAPTER__";

// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> read_minor_version(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number beyond 32 bits, such as 4294967296, has only digits but is reported out of range
  // here, so it counts as unreadable.
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (;;) {
    // The search goes on behind each match, so inserted text is not searched again. The text in
    // from must not be empty: it would match at 0 forever.
    const std::size_t at = text.find(from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at));
    out.append(to);
    text.remove_prefix(at + from.size());
  }
  out.append(text);
  return out;
}

}  // namespace

std::string_view preferred_settings_adapter(std::optional<std::string_view> version_hint) {
  if (!version_hint) return settings_adapter_715;
  const std::string_view version = common::trim_unicode(*version_hint);
  const std::size_t first_dot = version.find('.');
  if (first_dot == std::string_view::npos) return settings_adapter_715;
  std::string_view minor = version.substr(first_dot + 1);
  // "26.710.2" gives "710.2" and then "710"; for "26.710" the second find returns npos, and substr
  // keeps the whole rest.
  minor = minor.substr(0, minor.find('.'));
  const auto number = read_minor_version(minor);
  if (number && *number >= 707 && *number <= 714) return settings_adapter_707;
  return settings_adapter_715;
}

std::string settings_adapter_script(std::optional<std::string_view> version_hint) {
  return replace_all(settings_probe_text(), adapter_placeholder, preferred_settings_adapter(version_hint));
}

SettingsList codex_theme_native_settings(const NativeThemeTarget& target) {
  SettingsList settings;
  settings.push_back({"appearanceDarkChromeTheme", chrome_theme_json(target.dark)});
  settings.push_back({"appearanceLightChromeTheme", chrome_theme_json(target.light)});
  // Without ids both pairs are left out, rather than sent with empty texts.
  if (target.code_theme_ids) {
    settings.push_back({"appearanceDarkCodeThemeId", target.code_theme_ids->dark});
    settings.push_back({"appearanceLightCodeThemeId", target.code_theme_ids->light});
  }
  settings.push_back({"appearanceTheme", std::string(appearance_theme_text(target.appearance_theme))});
  return settings;
}

}  // namespace tvq::theme
