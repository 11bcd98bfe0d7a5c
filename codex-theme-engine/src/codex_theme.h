#pragma once
// A skin's `codexTheme` section: Codex's appearance mode, the chrome of its
// dark and light variants and their code-highlighting themes. Validation
// turns the raw section into a NativeThemeTarget or reports every problem in
// one message; every value of a target is valid, so the hot path and the
// config.toml writer take it as it is. Pure functions throughout.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/theme_engine_error.h"

namespace tvq::theme {

struct VariantFonts {
  std::optional<std::string> code;
  std::optional<std::string> ui;
  friend bool operator==(const VariantFonts&, const VariantFonts&) = default;
};

struct SemanticColors {
  std::string diff_added;
  std::string diff_removed;
  std::string skill;
  friend bool operator==(const SemanticColors&, const SemanticColors&) = default;
};

// One variant's chrome, colours as "#RRGGBB" exactly as written.
struct ChromeTheme {
  std::string accent;
  std::uint8_t contrast = 0;  // 0..100
  VariantFonts fonts;
  std::string ink;
  bool opaque_windows = false;
  SemanticColors semantic_colors;
  std::string surface;
  friend bool operator==(const ChromeTheme&, const ChromeTheme&) = default;
};

enum class AppearanceTheme : std::uint8_t { Dark, Light, System };

struct CodeThemeIds {
  std::string dark;
  std::string light;
  friend bool operator==(const CodeThemeIds&, const CodeThemeIds&) = default;
};

struct NativeThemeTarget {
  ChromeTheme dark;
  ChromeTheme light;
  std::optional<CodeThemeIds> code_theme_ids;  // both ids or none
  AppearanceTheme appearance_theme = AppearanceTheme::System;
  friend bool operator==(const NativeThemeTarget&, const NativeThemeTarget&) = default;
};

std::string_view appearance_theme_text(AppearanceTheme theme);  // "dark", "light", "system"

// "codexTheme must be an object", or "invalid codexTheme: " and every
// problem in check order (appearance, dark, light, code theme ids) joined by
// "; ". The skin runtime asks for 4.5, with ids before an apply and without
// before a try-on.
std::expected<NativeThemeTarget, ThemeEngineError> validate_codex_theme(const nlohmann::json& raw,
                                                                        double min_contrast,
                                                                        bool require_code_theme_ids);

// The value Codex keeps under appearanceDarkChromeTheme /
// appearanceLightChromeTheme: seven keys, fonts as null when absent.
nlohmann::json chrome_theme_json(const ChromeTheme& theme);

// The WCAG relative luminance of a valid "#RRGGBB".
double relative_luminance(std::string_view color);

// 1 to 128 ASCII characters: a letter or digit, then letters, digits, `-`,
// `.` or `_`.
bool is_code_theme_id(std::string_view text);

}  // namespace tvq::theme
