#pragma once
// What the hot path sends into the running Codex window: the probe that
// finds Codex's own settings functions in its modules, and the ordered
// settings it then writes through them.

#include <optional>
#include <string>
#include <string_view>

#include "codex-theme-engine/src/codex_theme.h"
#include "records/appearance_records.h"

namespace tvq::theme {

using records::SettingPair;
using records::SettingsList;

// The two generations of Codex's settings modules the probe knows.
inline constexpr std::string_view settings_adapter_707 = "26.707";
inline constexpr std::string_view settings_adapter_715 = "26.715";

// The adapter to try first for a Codex version such as "26.710.2": minor
// versions 707 to 714 are the older modules; anything else, including no or
// an unreadable version, the newer ones.
std::string_view preferred_settings_adapter(std::optional<std::string_view> version_hint);

// An expression whose value is a promise of the probe's answer:
// {ok, cached, adapter, url[, checked]} or {ok: false, error}.
std::string settings_adapter_script(std::optional<std::string_view> version_hint);

// Three pairs, or five with code theme ids: dark chrome, light chrome, the
// ids, the appearance mode last.
SettingsList codex_theme_native_settings(const NativeThemeTarget& target);

}  // namespace tvq::theme
