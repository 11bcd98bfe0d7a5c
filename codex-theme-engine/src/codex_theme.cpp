/*
 * Turns the raw JSON of a skin's theme section into a checked target, and one checked variant back
 * into JSON. Each failed check adds its text to one shared list and checking goes on, so a single
 * error can name everything that is wrong. The target is built only when that list is empty, which
 * is what allows its optionals to be dereferenced there. Nothing is kept between calls.
 */
#include "codex-theme-engine/src/codex_theme.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "codex-theme-engine/src/codex_theme_messages.h"
#include "common/utf8.h"

namespace tvq::theme {

using nlohmann::json;

namespace {

constexpr std::size_t max_font_chars = 240;

using Problems = std::vector<std::string>;

// Callers check is_object first, because get_ref throws on a value of another type. The pointer
// refers into the document and is valid only as long as it is. An absent key gives nullptr, while
// a key that holds null gives a pointer to a null value.
const json* member(const json& object, std::string_view key) {
  const auto& map = object.get_ref<const json::object_t&>();
  const auto found = map.find(std::string(key));
  return found == map.end() ? nullptr : &found->second;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_chrome_color(const json* value) {
  if (!value || !value->is_string()) return false;
  const auto& text = value->get_ref<const std::string&>();
  if (text.size() != 7 || text[0] != '#') return false;
  for (std::size_t i = 1; i < 7; ++i) {
    if (!is_hex_digit(text[i])) return false;
  }
  return true;
}

// Takes the key rather than the value so that a missing key, a wrong type and a malformed colour
// all end in the same single problem.
std::optional<std::string> validate_hex_color(const json& object, std::string_view path, std::string_view key,
                                              Problems& problems) {
  const json* value = member(object, key);
  if (!is_chrome_color(value)) {
    problems.push_back(fmt::format(messages::must_be_color, path, key));
    return std::nullopt;
  }
  return value->get_ref<const std::string&>();
}

// Absent or null: no font and no problem. A wrong value: no font and one
// problem. The font kept is the text as written, untrimmed.
std::optional<std::string> validate_font_value(const json& fonts, std::string_view path, std::string_view key, Problems& problems) {
  const json* value = member(fonts, key);
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string()) {
    const auto& text = value->get_ref<const std::string&>();
    std::size_t chars = 0;
    // next_code_point moves pos forward, so the limit counts code points, not bytes: 240
    // characters of three bytes each are 720 bytes and still pass.
    for (std::size_t pos = 0; pos < text.size(); ++chars) common::next_code_point(text, pos);
    // Trimming only decides whether there is anything but white space; spaces at the ends still
    // count towards the limit.
    if (!common::trim_unicode(text).empty() && chars <= max_font_chars) return text;
  }
  problems.push_back(fmt::format(messages::font, path, key, max_font_chars));
  return std::nullopt;
}

// The range is checked before the cast, since 300 would otherwise wrap to 44. A number written as
// 50.0 is refused although it is whole, because the parser stores it as floating point.
// is_number_integer also holds for unsigned values, so the unsigned test comes first.
std::optional<std::uint8_t> validate_contrast(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get_ref<const json::number_unsigned_t&>();
    if (n <= 100) return static_cast<std::uint8_t>(n);
  } else if (value->is_number_integer()) {
    const auto n = value->get_ref<const json::number_integer_t&>();
    if (n >= 0 && n <= 100) return static_cast<std::uint8_t>(n);
  }
  return std::nullopt;
}

// The WCAG contrast ratio, the same whichever colour is lighter. Black on white gives (1 + 0.05) /
// (0 + 0.05) = 21, equal colours give 1. Both arguments must already have passed is_chrome_color.
double contrast_ratio(std::string_view ink, std::string_view surface) {
  const double a = relative_luminance(ink);
  const double b = relative_luminance(surface);
  const double lighter = std::max(a, b);
  const double darker = std::min(a, b);
  return (lighter + 0.05) / (darker + 0.05);
}

std::optional<ChromeTheme> validate_variant(const json* value, std::string_view path, double min_contrast,
                                            Problems& problems) {
  if (!value || !value->is_object()) {
    problems.push_back(fmt::format(messages::must_be_object, path));
    return std::nullopt;
  }
  // The list may already hold problems from earlier checks, so this variant is judged by whether
  // the list has grown, not by whether it is empty.
  const std::size_t before = problems.size();
  ChromeTheme theme;
  const auto accent = validate_hex_color(*value, path, "accent", problems);
  const auto ink = validate_hex_color(*value, path, "ink", problems);
  const auto surface = validate_hex_color(*value, path, "surface", problems);

  const auto contrast = validate_contrast(member(*value, "contrast"));
  if (!contrast) problems.push_back(fmt::format(messages::contrast, path));

  const json* opaque = member(*value, "opaqueWindows");
  if (opaque && opaque->is_boolean()) {
    theme.opaque_windows = opaque->get_ref<const json::boolean_t&>();
  } else {
    problems.push_back(fmt::format(messages::opaque_windows, path));
  }

  if (const json* fonts = member(*value, "fonts"); fonts && fonts->is_object()) {
    // The path goes in without ".fonts" because the message template adds that part itself; the
    // colour template does not, hence the longer semantic_path below.
    theme.fonts.code = validate_font_value(*fonts, path, "code", problems);
    theme.fonts.ui = validate_font_value(*fonts, path, "ui", problems);
  } else {
    problems.push_back(fmt::format(messages::fonts_object, path));
  }

  if (const json* semantic = member(*value, "semanticColors"); semantic && semantic->is_object()) {
    const std::string semantic_path = fmt::format("{}.semanticColors", path);
    // The fallback only fills the field: whenever it is used, a problem has been added and the
    // whole variant is dropped below.
    theme.semantic_colors.diff_added = validate_hex_color(*semantic, semantic_path, "diffAdded", problems).value_or("");
    theme.semantic_colors.diff_removed =
        validate_hex_color(*semantic, semantic_path, "diffRemoved", problems).value_or("");
    theme.semantic_colors.skill = validate_hex_color(*semantic, semantic_path, "skill", problems).value_or("");
  } else {
    problems.push_back(fmt::format(messages::semantic_colors_object, path));
  }

  // A malformed colour is reported once, for its format; its luminance cannot be computed. The
  // unrounded ratio is compared, so 4.496 fails a floor of 4.5 although the message prints it as
  // 4.50.
  if (ink && surface) {
    const double ratio = contrast_ratio(*ink, *surface);
    if (ratio < min_contrast) problems.push_back(fmt::format(messages::contrast_floor, path, ratio, min_contrast));
  }
  if (problems.size() != before) return std::nullopt;
  // These four are set here, since an empty one would have added a problem and returned above.
  theme.accent = *accent;
  theme.contrast = *contrast;
  theme.ink = *ink;
  theme.surface = *surface;
  return theme;
}

std::optional<std::string> validate_code_theme_id(const json& ids, std::string_view key, Problems& problems) {
  const json* value = member(ids, key);
  if (value && value->is_string() && is_code_theme_id(value->get_ref<const std::string&>())) {
    return value->get_ref<const std::string&>();
  }
  problems.push_back(fmt::format(messages::code_theme_id, key));
  return std::nullopt;
}

// The match is exact, so "Dark" is refused. The caller reports the problem.
std::optional<AppearanceTheme> appearance_of(const json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text == "dark") return AppearanceTheme::Dark;
  if (text == "light") return AppearanceTheme::Light;
  if (text == "system") return AppearanceTheme::System;
  return std::nullopt;
}

std::string joined(const Problems& problems) {
  std::string out;
  for (const auto& problem : problems) {
    if (!out.empty()) out += "; ";
    out += problem;
  }
  return out;
}

// Expects exactly two valid hex digits. Digits sort before letters in ASCII, and `| 0x20` lowers a
// capital, so "fF" is 15 * 16 + 15 = 255, or 1.0. The result undoes the sRGB curve: 0x0a (0.039)
// takes the linear branch, 0x0b (0.043) the power branch.
double linear_channel(std::string_view hex) {
  const auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  const double c = (digit(hex[0]) * 16 + digit(hex[1])) / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

std::string_view appearance_theme_text(AppearanceTheme theme) {
  switch (theme) {
    case AppearanceTheme::Dark: return "dark";
    case AppearanceTheme::Light: return "light";
    case AppearanceTheme::System: break;
  }
  return "system";
}

// The empty check has to precede front(). Plain ranges are used instead of isalnum, whose answer
// depends on the locale.
bool is_code_theme_id(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!alnum(text.front())) return false;
  for (const char c : text.substr(1)) {
    if (!alnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// The offsets skip the '#'. The weights add up to 1, so white gives 1 and black 0.
double relative_luminance(std::string_view color) {
  return 0.2126 * linear_channel(color.substr(1, 2)) + 0.7152 * linear_channel(color.substr(3, 2)) +
         0.0722 * linear_channel(color.substr(5, 2));
}

std::expected<NativeThemeTarget, ThemeEngineError> validate_codex_theme(const json& raw, double min_contrast,
                                                                        bool require_code_theme_ids) {
  if (!raw.is_object()) return std::unexpected(ThemeEngineError::theme_package(std::string(messages::codex_theme_not_object)));
  Problems problems;
  const auto appearance = appearance_of(member(raw, "appearanceTheme"));
  if (!appearance) problems.emplace_back(messages::appearance_theme);
  auto dark = validate_variant(member(raw, "dark"), "codexTheme.dark", min_contrast, problems);
  auto light = validate_variant(member(raw, "light"), "codexTheme.light", min_contrast, problems);

  std::optional<CodeThemeIds> ids;
  if (const json* raw_ids = member(raw, "codeThemeIds"); raw_ids && raw_ids->is_object()) {
    auto dark_id = validate_code_theme_id(*raw_ids, "dark", problems);
    auto light_id = validate_code_theme_id(*raw_ids, "light", problems);
    if (dark_id && light_id) ids = CodeThemeIds{std::move(*dark_id), std::move(*light_id)};
  } else if (require_code_theme_ids) {
    problems.emplace_back(messages::code_theme_ids_object);
  }

  if (!problems.empty()) {
    return std::unexpected(ThemeEngineError::theme_package(fmt::format(messages::invalid_codex_theme, joined(problems))));
  }
  return NativeThemeTarget{std::move(*dark), std::move(*light), std::move(ids), *appearance};
}

// For a validated theme, the result passes validate_variant again with the same floor, as a null
// font reads as no font.
json chrome_theme_json(const ChromeTheme& theme) {
  const auto font = [](const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); };
  return json::object({
      {"accent", theme.accent},
      {"contrast", theme.contrast},
      {"fonts", json::object({{"code", font(theme.fonts.code)}, {"ui", font(theme.fonts.ui)}})},
      {"ink", theme.ink},
      {"opaqueWindows", theme.opaque_windows},
      {"semanticColors", json::object({{"diffAdded", theme.semantic_colors.diff_added},
                                       {"diffRemoved", theme.semantic_colors.diff_removed},
                                       {"skill", theme.semantic_colors.skill}})},
      {"surface", theme.surface},
  });
}

}  // namespace tvq::theme
