/*
 * Converts a Sorvane package, in place in its staging folder, into a native skin: two copies of
 * one JPEG, theme.json and theme.css. convert_sorvane_package drives the work and takes its data
 * from two sources, the sorvane JSON passed in and an optional manifest.json on disk. The image is
 * the one input that must be present and usable; texts that are missing or of the wrong type fall
 * back to defaults, and unusable colours are dropped. The stylesheet is the same for every package
 * and gets its colours and picture through CSS variables.
 */
#include "codex-theme-engine/src/sorvane.h"

#include <span>
#include <system_error>

#include <fmt/format.h>

#include "codex-theme-engine/src/relative_path.h"
#include "codex-theme-engine/src/sorvane_messages.h"
#include "codex-theme-engine/src/theme_files.h"
#include "codex-theme-engine/src/theme_messages.h"
#include "common/utf8.h"
#include "records/json_text_reader.h"
#include "records/json_writer.h"
#include "platform/durable_files.h"

namespace tvq::theme {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

ThemeEngineError sorvane_error(std::string message) { return ThemeEngineError::theme_package(std::move(message)); }

// Gives null both for a missing key and for a parent that is not an object, so lookups also work
// on a null manifest. The pointer refers into the given object and is valid only while that object
// lives unchanged.
const json* sorvane_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A value of another type counts as missing, but an empty string is kept as it is.
std::string string_or(const json* value, std::string_view fallback) {
  return value && value->is_string() ? value->get_ref<const std::string&>() : std::string(fallback);
}

// manifest.json counts only when it is readable JSON.
json read_sorvane_manifest(const fs::path& staging) {
  const auto bytes = read_file_bytes(staging / "manifest.json");
  // JSON null stands for no manifest; lookups in it find nothing, so author, license and version
  // take their defaults.
  if (!bytes) return nullptr;
  auto parsed = records::parse_json_text(*bytes);
  return parsed ? std::move(*parsed) : json(nullptr);
}

// Only the exact lower-case words count; "Dark", a number or a missing value all give "dual".
std::string_view native_appearance(const json* appearance) {
  if (appearance && appearance->is_string()) {
    const auto& text = appearance->get_ref<const std::string&>();
    if (text == "dark") return "dark";
    if (text == "light") return "light";
  }
  return "dual";
}

// One rule of the stylesheet. With block set, each declaration gets its own line; otherwise the
// whole rule stands on a single line.
struct CssRule {
  std::string_view selector;  // after the root-class selector; empty: the root alone
  bool block;
  std::initializer_list<std::string_view> declarations;
};

// The renderer runtime marks the root with `codex-vellumry` and defines
// --cvy-color-{key} and --cvy-asset-{key} for the skin's colours and assets.
constexpr std::string_view css_root = "html.codex-vellumry";
// Rules are written out in this order. Adjacent literals without a comma join into one
// declaration, as in the body background, while a comma starts the next. The variables used need
// the colour keys background, text, panel, line and accent, and an asset named background, which
// native_manifest_text declares.
const CssRule css_rules[] = {
    {"", false, {"color-scheme: dark;"}},
    {"body",
     true,
     {"background: linear-gradient(90deg, color-mix(in srgb, var(--cvy-color-background) 86%, transparent), "
      "color-mix(in srgb, var(--cvy-color-background) 48%, transparent)), var(--cvy-asset-background) center / "
      "cover no-repeat fixed, var(--cvy-color-background) !important;",
      "color: var(--cvy-color-text) !important;"}},
    {".app-theme", false, {"background: transparent !important;"}},
    {".app-shell-left-panel",
     true,
     {"background: color-mix(in srgb, var(--cvy-color-panel) 90%, transparent) !important;",
      "border-right: 1px solid var(--cvy-color-line) !important;", "backdrop-filter: blur(18px) saturate(1.08);"}},
    {":is(main.main-surface, div.main-surface)",
     true,
     {"background: color-mix(in srgb, var(--cvy-color-background) 38%, transparent) !important;"}},
    {":is(input, textarea, [contenteditable=\"true\"], [role=\"dialog\"])",
     true,
     {"background-color: color-mix(in srgb, var(--cvy-color-panel) 86%, transparent) !important;",
      "border-color: var(--cvy-color-line) !important;", "color: var(--cvy-color-text) !important;"}},
    {":is(button, [role=\"button\"]):hover",
     true,
     {"background-color: color-mix(in srgb, var(--cvy-color-accent) 16%, transparent) !important;"}},
    {":is(button, input, textarea, [contenteditable=\"true\"]):focus-visible",
     true,
     {"outline: 2px solid var(--cvy-color-accent) !important;", "outline-offset: 2px;"}},
};

std::string native_manifest_text(const json& sorvane, const json& manifest) {
  const std::string id = string_or(sorvane_member(sorvane, "id"), messages::sorvane_default_id);
  // Defaults cascade: without a name, the id, given or default, serves as the name and so also
  // appears in the description.
  const std::string name = string_or(sorvane_member(sorvane, "name"), id);
  const json* publisher = sorvane_member(manifest, "publisher");
  // The asset and preview paths must match the files convert_sorvane_package writes. json::array
  // fixes a value as a list, where bare braces would leave its shape to the library's deduction.
  json native = {
      {"appearance", native_appearance(sorvane_member(sorvane, "appearance"))},
      {"assets", {{"background", "assets/background.jpg"}}},
      {"author", string_or(publisher ? sorvane_member(*publisher, "displayName") : nullptr,
                           messages::sorvane_default_author)},
      {"category", "sorvane-community"},
      {"colors", convert_sorvane_colors(sorvane_member(sorvane, "colors"))},
      {"description", fmt::format(messages::sorvane_description, name)},
      {"id", id},
      {"license", string_or(sorvane_member(manifest, "license"), messages::sorvane_default_license)},
      {"name", name},
      {"previews", json::array({"previews/home.jpg"})},
      {"schemaVersion", 2},
      {"tags", json::array({"sorvane", "community"})},
      {"version", string_or(sorvane_member(manifest, "version"), messages::sorvane_default_version)},
  };
  std::string text;
  records::JsonWriter writer(text, records::JsonStyle::pretty);
  writer.json_value(native);
  return text;
}

std::expected<void, ThemeEngineError> write_file(const fs::path& path, std::string_view bytes,
                                                 std::string_view message) {
  // The message is a format text that receives the system's reason; it arrives at run time, so
  // fmt::runtime is needed in place of the compile-time check.
  if (const auto ec = platform::write_new_file(path, bytes, platform::FileAccess::Normal)) {
    return std::unexpected(sorvane_error(fmt::format(fmt::runtime(message), ec.message())));
  }
  return {};
}

std::expected<void, ThemeEngineError> make_folder(const fs::path& path, std::string_view message) {
  std::error_code ec;
  // A folder that already exists is not an error.
  fs::create_directories(path, ec);
  if (ec) return std::unexpected(sorvane_error(fmt::format(fmt::runtime(message), ec.message())));
  return {};
}

}  // namespace

std::uint32_t scaled_height(std::uint32_t source_width, std::uint32_t source_height, std::uint32_t width) {
  // Keeps the division below from dividing by zero.
  if (source_width == 0) return 1;
  // h * W / w, halves away from zero, in integers.
  const std::uint64_t twice = 2 * std::uint64_t{source_height} * width;
  // Adding source_width, half of the divisor, rounds to the nearest row: 1000 x 333 at width 500
  // gives 333000, then 334000 / 2000 = 167 for an exact 166.5.
  const std::uint64_t rounded = (twice + source_width) / (2 * std::uint64_t{source_width});
  // A very flat picture still keeps one row: 5000 x 1 at width 1000 rounds to 0 and is raised to
  // 1.
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(rounded, 1));
}

std::expected<std::string, ThemeEngineError> convert_sorvane_background(const fs::path& image,
                                                                        const ImageCodec& codec) {
  const auto bytes = read_file_bytes(image);
  if (!bytes) {
    return std::unexpected(sorvane_error(fmt::format(messages::sorvane_background_unreadable, bytes.error().message())));
  }
  const auto decoded = codec.decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (!decoded) {
    return std::unexpected(sorvane_error(fmt::format(messages::sorvane_background_undecodable, decoded.error())));
  }
  // Every quality is tried at one width before the next width is taken, both in table order, and
  // the first JPEG within the size limit wins.
  for (const std::uint32_t width : sorvane_background_widths) {
    // Always from the decoded picture, never from an earlier scaled copy.
    Image scaled;
    // A picture no wider than this step is encoded at its own size; it is never enlarged.
    const bool shrink = decoded->width > width;
    if (shrink) scaled = resize_lanczos3(*decoded, width, scaled_height(decoded->width, decoded->height, width));
    const Image& candidate = shrink ? scaled : *decoded;
    for (const int quality : sorvane_jpeg_qualities) {
      auto jpeg = codec.encode_jpeg(candidate, quality);
      // An encoder failure ends the conversion at once; only a JPEG that is too large leads to the
      // next attempt.
      if (!jpeg) {
        return std::unexpected(sorvane_error(fmt::format(messages::sorvane_background_encoder, jpeg.error())));
      }
      if (jpeg->size() <= sorvane_background_max_bytes) return std::move(*jpeg);
    }
  }
  return std::unexpected(sorvane_error(std::string(messages::sorvane_background_too_large)));
}

json convert_sorvane_colors(const json* colors) {
  json out = json::object();
  if (!colors || !colors->is_object()) return out;
  // nlohmann keeps object keys in byte order, so a later source key giving
  // the same native key replaces an earlier one.
  for (const auto& [source, value] : colors->items()) {
    std::string key;
    // "panelAlt" becomes "panel-alt" and "Panel" becomes "panel"; bytes other than ASCII letters,
    // digits and hyphens are dropped, so "text_2" gives "text2".
    for (std::size_t i = 0; i < source.size(); ++i) {
      const char c = source[i];
      if (c >= 'A' && c <= 'Z') {
        if (i != 0) key += '-';  // byte 0 is the first character; later ones are never first
        key += static_cast<char>(c - 'A' + 'a');
      } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
        key += c;
      }
    }
    // The length is that of the converted key, added hyphens included. A skipped entry leaves an
    // earlier one under the same key in place.
    if (key.empty() || key.size() > 64 || !value.is_string()) continue;
    // With both "panel-alt" and "panelAlt" in the source, '-' sorts before 'A', so the value of
    // "panelAlt" is the one that stays.
    out[key] = value;
  }
  return out;
}

std::string sorvane_theme_css() {
  std::string css;
  for (const CssRule& rule : css_rules) {
    css += css_root;
    // The space makes a descendant selector, "html.codex-vellumry body"; an empty selector leaves
    // the rule on the root itself.
    if (!rule.selector.empty()) css.append(" ").append(rule.selector);
    if (rule.block) {
      css += " {\n";
      for (const auto declaration : rule.declarations) css.append("  ").append(declaration) += '\n';
      css += "}\n";
    } else {
      css += " { ";
      // Nothing is put between the declarations of a single-line rule; the two such rules in the
      // table have one declaration each.
      for (const auto declaration : rule.declarations) css += declaration;
      css += " }\n";
    }
  }
  return css;
}

// The image checks and the conversion run before anything is written, so a package refused for its
// image leaves staging as it was. A later failure returns at once and does not remove files
// already written.
std::expected<void, ThemeEngineError> convert_sorvane_package(const fs::path& staging, const json& sorvane,
                                                              const ImageCodec& codec) {
  const json manifest = read_sorvane_manifest(staging);
  const json* image = sorvane_member(sorvane, "image");
  if (!image || !image->is_string()) return std::unexpected(sorvane_error(std::string(messages::sorvane_image_missing)));
  // The path comes from the package's own JSON, so it has to pass safe_relative_path before it is
  // joined to staging and read.
  const auto relative = safe_relative_path(image->get_ref<const std::string&>());
  if (!relative) return std::unexpected(sorvane_error(std::string(messages::sorvane_image_unsafe)));

  auto jpeg = convert_sorvane_background(join_relative(staging, *relative), codec);
  if (!jpeg) return std::unexpected(std::move(jpeg.error()));

  if (auto made = make_folder(staging / "assets", messages::sorvane_assets_folder); !made) return made;
  if (auto made = make_folder(staging / "previews", messages::sorvane_previews_folder); !made) return made;
  if (auto written = write_file(staging / "assets" / "background.jpg", *jpeg, messages::sorvane_background_write);
      !written) {
    return written;
  }
  // The preview is the background JPEG again, byte for byte, not a smaller picture.
  if (auto written = write_file(staging / "previews" / "home.jpg", *jpeg, messages::sorvane_preview_write);
      !written) {
    return written;
  }

  const std::string text = native_manifest_text(sorvane, manifest);
  // Texts of a value built in memory need not be UTF-8; the skin reader
  // would refuse such a file, so it is not written.
  if (!common::is_valid_utf8(text)) {
    return std::unexpected(sorvane_error(fmt::format(messages::sorvane_manifest_serialise, messages::not_utf8)));
  }
  if (auto written = write_file(staging / "theme.json", text, messages::sorvane_manifest_write); !written) {
    return written;
  }
  // The stylesheet comes last and its result is that of the whole conversion: success means that
  // all four files were written.
  return write_file(staging / "theme.css", sorvane_theme_css(), messages::sorvane_css_write);
}

}  // namespace tvq::theme
