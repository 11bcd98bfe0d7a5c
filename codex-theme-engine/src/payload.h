#pragma once
// The renderer payload: the one expression the skin runtime evaluates in every
// Codex page to put a skin on screen, and its stamp, which the runtime reads
// back from the page to tell whether the page still carries this payload.
// The stamp changes exactly when the script's inputs change: the runtime
// texts, the skin's CSS, asset bytes and types, chrome HTML, manifest fields
// and motion assets. Pure computation; any thread, several at once.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "codex-theme-engine/src/theme.h"
#include "codex-theme-engine/src/theme_engine_error.h"

namespace tvq::theme {

// The renderer runtime's own version (not the program's); the first part of
// every stamp.
inline constexpr std::string_view renderer_runtime_version = "0.1.0";

struct ThemePayload {
  std::string script;
  ThemeManifest manifest;
  std::string stamp;             // "0.1.0:{id}:{12 upper-case hex digits}"
  std::size_t script_bytes = 0;  // UTF-8 bytes of `script`
  std::size_t asset_count = 0;   // static plus motion assets
};

// The fixed texts a payload is made from; the build embeds them
// (runtime_texts.h), tests vary them.
struct RuntimeTexts {
  std::string_view runtime_template;   // holds each of the seven placeholders once
  std::string_view composer_helpers;   // the helpers module
  std::string_view composer_hardening;  // the sheet after the skin's CSS
};
RuntimeTexts embedded_runtime_texts();

// `load_theme` then `build_theme_payload`; the loader's failure unchanged.
std::expected<ThemePayload, ThemeEngineError> build_payload_for_theme_dir(const std::filesystem::path& dir);

// Reads the assets as they are now; the theme's `dir`, `meta` and
// `codex_theme` take no part.
std::expected<ThemePayload, ThemeEngineError> build_theme_payload(LoadedTheme theme);
std::expected<ThemePayload, ThemeEngineError> build_theme_payload(LoadedTheme theme, const RuntimeTexts& runtime);

// The composer helpers module as one expression yielding both its functions:
// each "export function " becomes "function " inside an arrow function
// called at once.
std::string composer_helpers_iife();
std::string composer_helpers_iife(std::string_view helpers_module);

// The text as a JSON string literal; text that is not UTF-8 gives
// "payload serialize: {}" (it could not travel in a DevTools text frame).
std::expected<std::string, ThemeEngineError> payload_json(std::string_view text);

}  // namespace tvq::theme
