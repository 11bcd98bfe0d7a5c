#pragma once
// Packages of the Sorvane community (a schema-1 theme.json naming one
// background image) become native skins in place, inside the import's private
// staging folder: the background re-encoded as a JPEG that fits the asset
// limits, written as the background asset and the preview, a native
// manifest, and a fixed style sheet that paints the window with them. The
// import then checks the result with load_theme like any skin.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/image.h"
#include "codex-theme-engine/src/theme_engine_error.h"

namespace tvq::theme {

// Tried in this order: each width with each quality.
inline constexpr std::array<std::uint32_t, 5> sorvane_background_widths{1920, 1600, 1366, 1280, 1024};
inline constexpr std::array<int, 5> sorvane_jpeg_qualities{82, 74, 66, 58, 50};
// Below both the asset and the preview limit, so one file serves as both.
inline constexpr std::uint64_t sorvane_background_max_bytes = 1'350'000;

// Writes assets/background.jpg, previews/home.jpg, theme.json and theme.css
// into `staging`; deletes nothing. `sorvane` is the package's parsed
// theme.json.
std::expected<void, ThemeEngineError> convert_sorvane_package(const std::filesystem::path& staging,
                                                              const nlohmann::json& sorvane,
                                                              const ImageCodec& codec = system_image_codec());

// The first encoding of at most the cap, in width-then-quality order; each
// width is scaled from the decoded image itself and never enlarged.
std::expected<std::string, ThemeEngineError> convert_sorvane_background(
    const std::filesystem::path& image, const ImageCodec& codec = system_image_codec());

// Source keys to native colour keys (camel case to hyphens, other characters
// dropped); only string values with a key of 1 to 64 bytes are kept. Never
// fails; absent or not an object gives an empty object.
nlohmann::json convert_sorvane_colors(const nlohmann::json* colors);

// The fixed style sheet written as theme.css.
std::string sorvane_theme_css();

// Height for `width` keeping the aspect ratio, halves away from zero, at
// least 1.
std::uint32_t scaled_height(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width);

}  // namespace tvq::theme
