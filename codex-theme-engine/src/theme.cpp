/*
 * Turns a skin folder into a LoadedTheme, or into the error of the first check that fails.
 * load_theme drives the steps in a fixed order: manifest text, schema version, id, colours,
 * strings, CSS, chrome, static assets, motion assets, and last the metadata, which cannot fail.
 * Paths named by the manifest pass ensure_inside_theme_dir before the disk is asked about them.
 * One byte counter runs through both asset passes, so images and video share a budget. Bad keys
 * and unusable assets reject the skin, while unusable colour values, tags and previews are
 * dropped.
 */
#include "codex-theme-engine/src/theme.h"

#include <fmt/format.h>

#include "codex-theme-engine/src/relative_path.h"
#include "codex-theme-engine/src/theme_files.h"
#include "codex-theme-engine/src/theme_messages.h"
#include "common/utf8.h"
#include "records/json_text_reader.h"
#include "records/json_writer.h"
#include "platform/path_text.h"

namespace tvq::theme {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The one key read_motion_assets accepts, which keeps LoadedTheme::motion_assets to a single entry
// at most.
constexpr std::string_view intro_video_key = "intro-video";

ThemeEngineError theme_package_error(std::string message) { return ThemeEngineError::theme_package(std::move(message)); }

// The member of an object, or nothing (also when `value` is no object).
const json* theme_member(const json& value, std::string_view key) {
  // The result points into `value`, so it is valid only while the manifest lives and stays
  // unchanged. find is used because operator[] on a const object needs the key to exist.
  if (!value.is_object()) return nullptr;
  const auto& object = value.get_ref<const json::object_t&>();
  const auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &found->second;
}

// Null stands for both an absent member and one of another type; callers cannot tell the two
// apart.
const std::string* string_member(const json& value, std::string_view key) {
  const json* found = theme_member(value, key);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// A member of the wrong type counts as absent: `"colors": []` loads as a skin without colours, not
// as an error.
const json::object_t* object_member(const json& value, std::string_view key) {
  const json* found = theme_member(value, key);
  return found && found->is_object() ? &found->get_ref<const json::object_t&>() : nullptr;
}

// A non-blank string member, trimmed and cut; otherwise nothing.
std::optional<std::string> bounded_text(const json& manifest, std::string_view key, std::size_t limit) {
  const std::string* text = string_member(manifest, key);
  if (!text) return std::nullopt;
  // Trimming comes before the cut so that leading white space does not use up the limit.
  const std::string_view trimmed = common::trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(cut_to_chars(trimmed, limit));
}

// Shows the rejected schemaVersion in the error text. An absent member reads "null", the same as
// an explicit null.
std::string compact_json(const json* value) {
  if (!value) return "null";
  std::string out;
  records::JsonWriter writer(out);
  writer.json_value(*value);
  return out;
}

// Only the integer 2 passes; the string "2" and the floating-point 2.0 do not. is_number_integer
// is also true for unsigned values, so the unsigned case is tested first and each kind is read
// through its own type.
bool is_schema_version_two(const json* value) {
  if (!value) return false;
  if (value->is_number_unsigned()) return value->get_ref<const json::number_unsigned_t&>() == 2;
  if (value->is_number_integer()) return value->get_ref<const json::number_integer_t&>() == 2;
  return false;
}

bool is_theme_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A bad key rejects the whole skin, a bad value only loses its entry. {"accent": " #12f ", "line":
// "red"} gives accent = "#12f" and no line, while a key "Accent" is an error because of its
// capital.
std::expected<std::map<std::string, std::string>, ThemeEngineError> read_colors(const json& manifest) {
  std::map<std::string, std::string> colors;
  const json::object_t* object = object_member(manifest, "colors");
  if (!object) return colors;
  for (const auto& [key, value] : *object) {
    if (!is_valid_theme_id(key)) return std::unexpected(theme_package_error(fmt::format(messages::color_key, key)));
    if (!value.is_string()) continue;
    const std::string_view trimmed = common::trim_unicode(value.get_ref<const std::string&>());
    if (is_theme_color(trimmed)) colors.emplace(key, trimmed);
  }
  return colors;
}

// Unlike a colour, a text with an unusable value keeps its key: a number or a blank string is
// stored as "". Usable texts are trimmed and cut to 200 characters.
std::expected<std::map<std::string, std::string>, ThemeEngineError> read_strings(const json& manifest) {
  std::map<std::string, std::string> strings;
  const json::object_t* object = object_member(manifest, "strings");
  if (!object) return strings;
  for (const auto& [key, value] : *object) {
    if (!is_valid_theme_id(key)) return std::unexpected(theme_package_error(fmt::format(messages::string_key, key)));
    strings.emplace(key, text_or_default(&value, "", 200));
  }
  return strings;
}

// What step 10 and step 11 share: the path, its type and its size.
struct AssetRules {
  std::string_view label_prefix;    // "asset " / "motion asset "
  std::string_view mime_family;     // "image/" / "video/"
  // These templates are chosen at run time, so the compiler does not check their placeholders.
  // Both rule sets must fit the arguments read_asset passes: the key alone for path_type, key and
  // relative path for format, key and system text for unreadable, key and max_bytes for size.
  std::string_view path_type;       // message texts
  std::string_view format;
  std::string_view unreadable;
  std::string_view size;
  std::uint64_t max_bytes;
};

constexpr AssetRules static_asset_rules{"asset ",          "image/",
                                        messages::asset_path_type, messages::asset_format,
                                        messages::asset_unreadable, messages::asset_size,
                                        max_asset_bytes};
// The limit for one video equals the total budget, so a video of exactly 25165824 bytes passes
// only when no static asset was counted before it.
constexpr AssetRules motion_asset_rules{"motion asset ",    "video/",
                                        messages::motion_path_type, messages::motion_format,
                                        messages::motion_unreadable, messages::motion_size,
                                        max_motion_bytes};

// Checks one entry from the cheapest test to the dearest: JSON type, path text, extension, then
// the file's size on disk. The content is not opened, so the type rests on the name alone. `total`
// belongs to load_theme and carries over from one call to the next.
std::expected<ThemeAsset, ThemeEngineError> read_asset(const fs::path& dir, const std::string& key,
                                                       const json& value, const AssetRules& rules,
                                                       std::uint64_t& total) {
  if (!value.is_string()) return std::unexpected(theme_package_error(fmt::format(fmt::runtime(rules.path_type), key)));
  const std::string& relative = value.get_ref<const std::string&>();
  auto full = ensure_inside_theme_dir(dir, relative, fmt::format("{}{}", rules.label_prefix, key));
  if (!full) return std::unexpected(full.error());
  const auto mime = mime_for_path(*full);
  if (!mime || !mime->starts_with(rules.mime_family)) {
    return std::unexpected(theme_package_error(fmt::format(fmt::runtime(rules.format), key, relative)));
  }
  const auto info = entry_info(*full);
  if (!info) {
    return std::unexpected(theme_package_error(fmt::format(fmt::runtime(rules.unreadable), key, info.error().message())));
  }
  // The limit itself is allowed: an image of 1400000 bytes passes, one of 1400001 does not. Empty
  // files and folders get the same message as oversized files.
  if (!info->regular_file || info->size == 0 || info->size > rules.max_bytes) {
    return std::unexpected(theme_package_error(fmt::format(fmt::runtime(rules.size), key, rules.max_bytes)));
  }
  // Seventeen images of 1400000 bytes make 23800000 and fit; the eighteenth makes 25200000 and
  // breaks the 25165824 budget. The sum cannot overflow, since each addend is capped and loading
  // stops at the first excess.
  total += info->size;
  if (total > max_total_asset_bytes) return std::unexpected(theme_package_error(std::string(messages::asset_budget)));
  return ThemeAsset{std::move(*full), *mime, info->size};
}

// One failing asset fails the whole set; a manifest without an assets object gives an empty map
// and leaves `total` as it was.
std::expected<std::map<std::string, ThemeAsset>, ThemeEngineError> read_static_assets(const fs::path& dir,
                                                                                      const json& manifest,
                                                                                      std::uint64_t& total) {
  std::map<std::string, ThemeAsset> assets;
  const json::object_t* object = object_member(manifest, "assets");
  if (!object) return assets;
  for (const auto& [key, value] : *object) {
    if (!is_valid_theme_id(key)) return std::unexpected(theme_package_error(fmt::format(messages::asset_key, key)));
    auto asset = read_asset(dir, key, value, static_asset_rules, total);
    if (!asset) return std::unexpected(asset.error());
    assets.emplace(key, std::move(*asset));
  }
  return assets;
}

// Needs the finished static map for the collision check and the `total` that read_static_assets
// has already raised, so it must run second.
std::expected<std::map<std::string, ThemeAsset>, ThemeEngineError> read_motion_assets(
    const fs::path& dir, const json& manifest, const std::map<std::string, ThemeAsset>& static_assets,
    std::uint64_t& total) {
  std::map<std::string, ThemeAsset> assets;
  const json::object_t* object = object_member(manifest, "motionAssets");
  if (!object) return assets;
  for (const auto& [key, value] : *object) {
    if (!is_valid_theme_id(key)) return std::unexpected(theme_package_error(fmt::format(messages::motion_key, key)));
    if (key != intro_video_key) {
      return std::unexpected(theme_package_error(fmt::format(messages::motion_key_unsupported, key)));
    }
    // Static and motion assets live in separate maps but may not share a key, so a key names one
    // asset across both.
    if (static_assets.contains(key)) {
      return std::unexpected(theme_package_error(fmt::format(messages::motion_collision, key)));
    }
    auto asset = read_asset(dir, key, value, motion_asset_rules, total);
    if (!asset) return std::unexpected(asset.error());
    assets.emplace(key, std::move(*asset));
  }
  return assets;
}

// A preview kept by the metadata: inside the folder, an image by name, a
// regular file of 1 to 2 MiB.
bool is_usable_preview(const fs::path& dir, std::string_view relative) {
  // Runs the same kind of checks as read_asset, but a failure only skips the preview, and its size
  // does not count towards the asset budget.
  const auto full = ensure_inside_theme_dir(dir, relative, "preview");
  if (!full) return false;
  const auto mime = mime_for_path(*full);
  if (!mime || !mime->starts_with("image/")) return false;
  const auto info = entry_info(*full);
  return info && info->regular_file && info->size >= 1 && info->size <= max_preview_bytes;
}

}  // namespace

// Steps over whole code points, so a cut never splits a multi-byte character: "né!" with limit 2
// gives the three bytes of "né". The result is a view into `text` and must not outlive it.
std::string_view cut_to_chars(std::string_view text, std::size_t limit) {
  std::size_t pos = 0;
  for (std::size_t count = 0; count < limit && pos < text.size(); ++count) common::next_code_point(text, pos);
  return text.substr(0, pos);
}

// Takes a null pointer so that the result of theme_member can be passed straight in.
std::string text_or_default(const json* value, std::string_view fallback, std::size_t limit) {
  if (value && value->is_string()) {
    const std::string_view trimmed = common::trim_unicode(value->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(cut_to_chars(trimmed, limit));
  }
  return std::string(fallback);
}

// Also the rule for colour, string and asset keys and for tags. Counting bytes equals counting
// characters here, because only ASCII passes. A hyphen is refused at the front but allowed at the
// end.
bool is_valid_theme_id(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  const auto allowed = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; };
  if (text.front() == '-') return false;
  for (const char c : text) {
    if (!allowed(c)) return false;
  }
  return true;
}

bool is_theme_color(std::string_view trimmed) {
  if (trimmed.starts_with('#')) {
    // The sizes include the `#`, so 4 to 9 bytes mean 3 to 8 digits.
    if (trimmed.size() < 4 || trimmed.size() > 9) return false;
    for (const char c : trimmed.substr(1)) {
      if (!is_theme_hex_digit(c)) return false;
    }
    return true;
  }
  const std::string lower = common::ascii_lower(trimmed);
  if (!lower.starts_with("rgb(") && !lower.starts_with("rgba(")) return false;
  if (lower.back() != ')') return false;
  const std::size_t open = lower.find('(');
  // Looks only at what lies between the first bracket and the closing one, which is why it stops
  // one short of the end. It filters characters and does not parse numbers; a second bracket, a
  // semicolon or a letter fails.
  for (std::size_t i = open + 1; i + 1 < lower.size(); ++i) {
    const char c = lower[i];
    if (!((c >= '0' && c <= '9') || c == ' ' || c == ',' || c == '.' || c == '%')) return false;
  }
  return true;
}

std::optional<std::string_view> mime_for_path(const fs::path& path) {
  // The last component, as std::path components go: empty and "." parts
  // are not components.
  fs::path last;
  // Keeps the last real component, so "a/b.png/" is still judged as b.png.
  for (const auto& part : path) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (last.empty() || last == "..") return std::nullopt;
  const std::string name = platform::path_to_utf8(last);
  if (!common::is_valid_utf8(name)) return std::nullopt;
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: ".png" has no type, while "a.b.PNG" is a
  // PNG.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string extension = common::ascii_lower(std::string_view(name).substr(dot + 1));
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "webp") return "image/webp";
  if (extension == "mp4") return "video/mp4";
  if (extension == "webm") return "video/webm";
  return std::nullopt;
}

std::expected<fs::path, ThemeEngineError> ensure_inside_theme_dir(const fs::path& dir, std::string_view relative,
                                                                  std::string_view label) {
  // The label and the original text serve only the error message; the joined path is built from
  // the checked form.
  const auto safe = safe_relative_path(relative);
  if (!safe) return std::unexpected(theme_package_error(fmt::format(messages::outside_dir, label, relative)));
  return join_relative(dir, *safe);
}

// Each field is read on its own, so an unusable one leaves the others intact.
ThemeMeta read_theme_meta(const json& manifest, const fs::path& dir) {
  ThemeMeta meta;
  // The author may be a plain string or an object with a `name`; both are trimmed and cut to 80
  // characters.
  if (const json* author = theme_member(manifest, "author")) {
    if (author->is_string()) {
      meta.author = bounded_text(manifest, "author", 80);
    } else if (const std::string* name = string_member(*author, "name")) {
      meta.author = std::string(cut_to_chars(common::trim_unicode(*name), 80));
    }
  }
  // The cut to 8 cannot turn a longer word into a match, as the longest accepted word has five
  // characters.
  if (auto appearance = bounded_text(manifest, "appearance", 8)) {
    if (*appearance == "light" || *appearance == "dark" || *appearance == "dual") meta.appearance = std::move(appearance);
  }
  if (const json* tags = theme_member(manifest, "tags"); tags && tags->is_array()) {
    for (const auto& tag : *tags) {
      // Counts the tags kept, not those seen: invalid ones take no slot, and duplicates do.
      if (meta.tags.size() == 8) break;
      if (tag.is_string() && is_valid_theme_id(tag.get_ref<const std::string&>())) {
        meta.tags.push_back(tag.get_ref<const std::string&>());
      }
    }
  }
  if (const json* previews = theme_member(manifest, "previews"); previews && previews->is_array()) {
    for (const auto& preview : *previews) {
      // Stops once four previews are usable, so the files named after them are not looked up.
      if (meta.previews.size() == 4) break;
      if (preview.is_string() && is_usable_preview(dir, preview.get_ref<const std::string&>())) {
        meta.previews.push_back(preview.get_ref<const std::string&>());
      }
    }
  }
  meta.version = bounded_text(manifest, "version", 32);
  meta.codex_verified = bounded_text(manifest, "codexVerified", 32);
  meta.license = bounded_text(manifest, "license", 80);
  return meta;
}

std::expected<LoadedTheme, ThemeEngineError> load_theme(const fs::path& dir) {
  const auto text = read_file_utf8(dir / "theme.json");
  if (!text) return std::unexpected(theme_package_error(fmt::format(messages::theme_json_unreadable, text.error())));
  const auto parsed = records::parse_json_text(*text);
  if (!parsed) {
    return std::unexpected(theme_package_error(fmt::format(messages::theme_json_invalid, parsed.error().message)));
  }
  const json& manifest = *parsed;

  const json* schema = theme_member(manifest, "schemaVersion");
  if (!is_schema_version_two(schema)) {
    return std::unexpected(theme_package_error(fmt::format(messages::schema_version, compact_json(schema))));
  }

  std::string id;
  // The id is cut to 160 but must fit in 64, so an id of 70 characters is refused, not shortened
  // to a valid one. The cut only bounds the error text. An absent id stays empty and fails too.
  if (const std::string* raw = string_member(manifest, "id")) id = cut_to_chars(common::trim_unicode(*raw), 160);
  if (!is_valid_theme_id(id)) return std::unexpected(theme_package_error(fmt::format(messages::theme_id, id)));

  LoadedTheme theme;
  theme.dir = dir;
  auto colors = read_colors(manifest);
  if (!colors) return std::unexpected(colors.error());
  auto strings = read_strings(manifest);
  if (!strings) return std::unexpected(strings.error());
  // Uses `id` as the fallback name, so it must come before `id` is moved into the manifest.
  theme.manifest.name = text_or_default(theme_member(manifest, "name"), id, 80);
  theme.manifest.description = text_or_default(theme_member(manifest, "description"), "", 240);
  theme.manifest.id = std::move(id);
  theme.manifest.colors = std::move(*colors);
  theme.manifest.strings = std::move(*strings);

  const std::string css_relative = text_or_default(theme_member(manifest, "css"), "theme.css", 120);
  const auto css_path = ensure_inside_theme_dir(dir, css_relative, "css");
  if (!css_path) return std::unexpected(css_path.error());
  auto css = read_file_utf8(*css_path);
  if (!css) {
    return std::unexpected(theme_package_error(fmt::format(messages::css_unreadable, display_path(*css_path), css.error())));
  }
  theme.css = std::move(*css);

  // Null means no chrome, like an absent member. Any other value asks for one: if it is blank or
  // not a string, chrome.html is read, and a missing file is then an error.
  if (const json* chrome = theme_member(manifest, "chrome"); chrome && !chrome->is_null()) {
    const auto chrome_path = ensure_inside_theme_dir(dir, text_or_default(chrome, "chrome.html", 120), "chrome");
    if (!chrome_path) return std::unexpected(chrome_path.error());
    auto chrome_text = read_file_utf8(*chrome_path);
    if (!chrome_text) return std::unexpected(theme_package_error(fmt::format(messages::chrome_unreadable, chrome_text.error())));
    theme.chrome = std::move(*chrome_text);
  }

  std::uint64_t total = 0;
  auto assets = read_static_assets(dir, manifest, total);
  if (!assets) return std::unexpected(assets.error());
  auto motion = read_motion_assets(dir, manifest, *assets, total);
  if (!motion) return std::unexpected(motion.error());
  // Moved only now, because read_motion_assets still had to look into the static map.
  theme.assets = std::move(*assets);
  theme.motion_assets = std::move(*motion);

  if (const json* section = theme_member(manifest, "codexTheme"); section && section->is_object()) theme.codex_theme = *section;
  theme.meta = read_theme_meta(manifest, dir);
  return theme;
}

// Writes the checked values, not the original JSON, and leaves out the CSS, assets and metadata.
// The maps are ordered by key, so the texts come out in the same order whatever order the package
// used.
std::string ThemeManifest::serialize() const {
  std::string out;
  out.reserve(256);
  records::JsonWriter w(out);
  w.begin_object();
  w.member("schemaVersion", schema_version);
  w.member("id", id);
  w.member("name", name);
  w.member("description", description);
  w.key("colors");
  records::write_color_table(w, colors);
  w.key("strings");
  w.begin_object();
  for (const auto& [key, text] : strings) w.member(key, text);
  w.end_object();
  w.end_object();
  return out;
}

}  // namespace tvq::theme
