/*
 * Holds the message texts as compile-time constants, most of them fmt templates whose {} slots are
 * filled by position. A slot that is added, dropped or moved therefore needs the same change in
 * the arguments of the call that formats it.
 */
#pragma once
// Problem texts of a codexTheme section and of share strings, word for word:
// their order and wording are part of the interface (the skin runtime shows
// the display text unchanged).

#include <string_view>

namespace tvq::theme::messages {

inline constexpr std::string_view codex_theme_not_object = "codexTheme must be an object";
inline constexpr std::string_view invalid_codex_theme = "invalid codexTheme: {}";
inline constexpr std::string_view appearance_theme = "codexTheme.appearanceTheme must be dark, light, or system";
inline constexpr std::string_view must_be_object = "{} must be an object";
// The slots are path and key: "codexTheme.dark" and "accent" give "codexTheme.dark.accent must be
// #RRGGBB".
inline constexpr std::string_view must_be_color = "{}.{} must be #RRGGBB";
inline constexpr std::string_view contrast = "{}.contrast must be an integer from 0 to 100";
inline constexpr std::string_view opaque_windows = "{}.opaqueWindows must be a boolean";
inline constexpr std::string_view fonts_object = "{}.fonts must be an object";
inline constexpr std::string_view font = "{}.fonts.{} must be null or a non-empty string up to {} characters";
inline constexpr std::string_view semantic_colors_object = "{}.semanticColors must be an object";
// The ratio is rounded to two decimals and the floor printed as it is: 3.456 against 4.5 reads
// "3.46:1 is below 4.5:1".
inline constexpr std::string_view contrast_floor = "{} ink/surface contrast {:.2f}:1 is below {}:1";
inline constexpr std::string_view code_theme_ids_object = "codexTheme.codeThemeIds must be an object";
inline constexpr std::string_view code_theme_id = "codexTheme.codeThemeIds.{} must be a valid Codex code theme id";

// The text after the colon says that the package lacks codexTheme.codeThemeIds.
inline constexpr std::string_view missing_code_theme_ids =
    "ThemePackageMissingNativeCodeThemeIds: 包缺少 codexTheme.codeThemeIds";
inline constexpr std::string_view share_serialize = "share serialize: {}";
inline constexpr std::string_view share_prefix = "share string prefix mismatch";
inline constexpr std::string_view share_parse = "share parse: {}";
inline constexpr std::string_view share_variant = "share variant mismatch";
inline constexpr std::string_view share_code_theme_id = "share codeThemeId invalid";
inline constexpr std::string_view share_round_trip = "share round-trip mismatch for {}";

}  // namespace tvq::theme::messages
