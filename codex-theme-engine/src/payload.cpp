#include "codex-theme-engine/src/payload.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "codex-theme-engine/src/runtime_texts.h"
#include "codex-theme-engine/src/theme_store.h"
#include "common/sha256.h"
#include "common/utf8.h"
#include "records/json_writer.h"

namespace tvq::theme {

namespace {

constexpr std::string_view motion_serialize = "motion serialize: {}";
constexpr std::string_view config_serialize = "config serialize: {}";
constexpr std::string_view chrome_serialize = "chrome serialize: {}";
constexpr std::string_view payload_serialize = "payload serialize: {}";
constexpr std::string_view not_utf8 = "text is not valid UTF-8";
constexpr std::string_view no_chrome = "null";

// The template's places, in the order their values are computed.
enum class Slot : std::uint8_t { helpers, css, theme, chrome, motion, version, stamp };
constexpr std::array<std::string_view, 7> placeholder_names = {
    "__CVY_COMPOSER_OVERFLOW_HELPERS__", "__CVY_CSS_JSON__",     "__CVY_THEME_JSON__", "__CVY_CHROME_JSON__",
    "__CVY_MOTION_JSON__",               "__CVY_VERSION_JSON__", "__CVY_STAMP_JSON__",
};

std::string_view placeholder_name(Slot slot) { return placeholder_names[static_cast<std::size_t>(slot)]; }

// The runtime template cut at its placeholders, in text order. Values are
// put only at these places, so a value that happens to hold a placeholder
// name (a skin's CSS, say) stays text and never receives another value.
struct TemplateCut {
  std::vector<std::pair<std::string_view, Slot>> pieces;  // text before each place, and the place
  std::string_view tail;
};

std::expected<TemplateCut, std::string> cut_template(std::string_view text) {
  std::vector<std::pair<std::size_t, Slot>> places;
  for (std::size_t i = 0; i < placeholder_names.size(); ++i) {
    const std::string_view name = placeholder_names[i];
    const std::size_t at = text.find(name);
    if (at == std::string_view::npos || text.find(name, at + 1) != std::string_view::npos) {
      return std::unexpected(fmt::format("runtime template must hold {} exactly once", name));
    }
    places.emplace_back(at, static_cast<Slot>(i));
  }
  std::ranges::sort(places);
  TemplateCut cut;
  std::size_t from = 0;
  for (const auto& [at, slot] : places) {
    if (at < from) return std::unexpected(std::string("runtime template placeholders overlap"));
    cut.pieces.emplace_back(text.substr(from, at - from), slot);
    from = at + placeholder_name(slot).size();
  }
  cut.tail = text.substr(from);
  return cut;
}

ThemeEngineError package_error(std::string_view format, std::string_view detail) {
  return ThemeEngineError::theme_package(fmt::format(fmt::runtime(format), detail));
}

std::size_t literal_bound(std::string_view text) { return text.size() + text.size() / 8 + 16; }

// ":root.codex-vellumry {\n{asset lines}\n}\n\n{css}\n\n{hardening}", one
// asset line per static asset in key order, joined by line feeds.
std::string style_sheet(const std::map<std::string, std::string>& asset_urls, std::string_view css,
                        std::string_view hardening) {
  constexpr std::string_view line_start = "  --cvy-asset-";
  constexpr std::string_view line_middle = ": url(\"";
  constexpr std::string_view line_end = "\");";
  std::size_t size = css.size() + hardening.size() + 32;
  for (const auto& [key, url] : asset_urls) size += line_start.size() + key.size() + line_middle.size() + url.size() + 4;
  std::string sheet;
  sheet.reserve(size);
  sheet += ":root.codex-vellumry {\n";
  bool first = true;
  for (const auto& [key, url] : asset_urls) {
    if (!first) sheet += '\n';
    first = false;
    sheet.append(line_start).append(key).append(line_middle).append(url).append(line_end);
  }
  sheet += "\n}\n\n";
  sheet += css;
  sheet += "\n\n";
  sheet += hardening;
  return sheet;
}

std::expected<std::string, ThemeEngineError> motion_json(const std::map<std::string, std::string>& motion_urls) {
  std::string json;
  std::size_t size = 2;
  for (const auto& [key, url] : motion_urls) size += literal_bound(key) + literal_bound(url) + 2;
  json.reserve(size);
  records::JsonWriter writer(json);
  writer.begin_object();
  for (const auto& [key, url] : motion_urls) writer.member(key, url);
  writer.end_object();
  if (!common::is_valid_utf8(json)) return std::unexpected(package_error(motion_serialize, not_utf8));
  return json;
}

std::expected<std::string, ThemeEngineError> theme_json(const ThemeManifest& manifest) {
  std::string json = manifest.serialize();
  if (!common::is_valid_utf8(json)) return std::unexpected(package_error(config_serialize, not_utf8));
  return json;
}

// The first 12 upper-case hex digits of SHA-1 over the first-stage script
// (the template with only the helpers filled in) and the four values, with
// no separators.
std::expected<std::string, ThemeEngineError> stamp_digest(const TemplateCut& cut, std::string_view helpers,
                                                          std::string_view sheet, std::string_view chrome,
                                                          std::string_view theme, std::string_view motion) {
  auto hash = common::Digest::start(common::DigestKind::sha1);
  if (!hash) return std::unexpected(ThemeEngineError::theme_package(fmt::format("payload stamp: {}", hash.error())));
  std::vector<std::string_view> parts;
  for (const auto& [before, slot] : cut.pieces) {
    parts.push_back(before);
    parts.push_back(slot == Slot::helpers ? helpers : placeholder_name(slot));
  }
  for (const std::string_view part : {cut.tail, sheet, chrome, theme, motion}) parts.push_back(part);
  for (const std::string_view part : parts) {
    if (auto fed = hash->update(part); !fed) {
      return std::unexpected(ThemeEngineError::theme_package(fmt::format("payload stamp: {}", fed.error())));
    }
  }
  auto hex = hash->finish_hex();
  if (!hex) return std::unexpected(ThemeEngineError::theme_package(fmt::format("payload stamp: {}", hex.error())));
  std::string digits = hex->substr(0, 12);
  for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return digits;
}

}  // namespace

RuntimeTexts embedded_runtime_texts() {
  return {renderer_runtime_text(), composer_overflow_text(), composer_hardening_text()};
}

std::string composer_helpers_iife() { return composer_helpers_iife(composer_overflow_text()); }

std::string composer_helpers_iife(std::string_view module) {
  constexpr std::string_view exported = "export function ";
  constexpr std::string_view plain = "function ";
  std::string body;
  body.reserve(module.size());
  std::size_t from = 0;
  for (std::size_t at = module.find(exported); at != std::string_view::npos; at = module.find(exported, from)) {
    body.append(module.substr(from, at - from)).append(plain);
    from = at + exported.size();
  }
  body.append(module.substr(from));
  return fmt::format("(() => {{\n{}\nreturn {{ createComposerOverflowAnnotator, selectComposerSurfaces }};\n}})()",
                     body);
}

std::expected<std::string, ThemeEngineError> payload_json(std::string_view text) {
  if (!common::is_valid_utf8(text)) return std::unexpected(package_error(payload_serialize, not_utf8));
  std::string literal;
  literal.reserve(literal_bound(text));
  records::append_json_string(literal, text);
  return literal;
}

std::expected<ThemePayload, ThemeEngineError> build_payload_for_theme_dir(const std::filesystem::path& dir) {
  auto theme = load_theme(dir);
  if (!theme) return std::unexpected(std::move(theme.error()));
  return build_theme_payload(std::move(*theme));
}

std::expected<ThemePayload, ThemeEngineError> build_theme_payload(LoadedTheme theme) {
  return build_theme_payload(std::move(theme), embedded_runtime_texts());
}

std::expected<ThemePayload, ThemeEngineError> build_theme_payload(LoadedTheme theme, const RuntimeTexts& runtime) {
  const auto cut = cut_template(runtime.runtime_template);
  if (!cut) return std::unexpected(package_error(payload_serialize, cut.error()));

  auto asset_urls = asset_data_url(theme);
  if (!asset_urls) return std::unexpected(std::move(asset_urls.error()));
  auto motion_urls = motion_asset_data_url(theme);
  if (!motion_urls) return std::unexpected(std::move(motion_urls.error()));
  const std::size_t asset_count = asset_urls->size() + motion_urls->size();

  auto motion = motion_json(*motion_urls);
  if (!motion) return std::unexpected(std::move(motion.error()));
  motion_urls->clear();
  const std::string sheet = style_sheet(*asset_urls, theme.css, runtime.composer_hardening);
  asset_urls->clear();
  auto manifest = theme_json(theme.manifest);
  if (!manifest) return std::unexpected(std::move(manifest.error()));

  const std::string_view chrome = theme.chrome ? std::string_view(*theme.chrome) : std::string_view();
  const std::string helpers = composer_helpers_iife(runtime.composer_helpers);
  auto digest = stamp_digest(*cut, helpers, sheet, chrome, *manifest, *motion);
  if (!digest) return std::unexpected(std::move(digest.error()));
  std::string stamp = fmt::format("{}:{}:{}", renderer_runtime_version, theme.manifest.id, *digest);

  // Checked before the script is laid out, in the order the values fill it.
  if (!common::is_valid_utf8(sheet)) return std::unexpected(package_error(payload_serialize, not_utf8));
  if (theme.chrome && !common::is_valid_utf8(*theme.chrome)) {
    return std::unexpected(package_error(chrome_serialize, not_utf8));
  }
  auto version = payload_json(renderer_runtime_version);
  if (!version) return std::unexpected(std::move(version.error()));
  auto stamp_literal = payload_json(stamp);
  if (!stamp_literal) return std::unexpected(std::move(stamp_literal.error()));

  std::size_t size = cut->tail.size() + helpers.size() + literal_bound(sheet) + literal_bound(chrome) +
                     manifest->size() + motion->size() + version->size() + stamp_literal->size();
  for (const auto& [before, slot] : cut->pieces) size += before.size();
  std::string script;
  script.reserve(size);
  for (const auto& [before, slot] : cut->pieces) {
    script += before;
    switch (slot) {
      case Slot::helpers: script += helpers; break;
      case Slot::css: records::append_json_string(script, sheet); break;
      case Slot::theme: script += *manifest; break;
      case Slot::chrome:
        if (theme.chrome) {
          records::append_json_string(script, *theme.chrome);
        } else {
          script += no_chrome;
        }
        break;
      case Slot::motion: script += *motion; break;
      case Slot::version: script += *version; break;
      case Slot::stamp: script += *stamp_literal; break;
    }
  }
  script += cut->tail;

  ThemePayload payload;
  payload.script_bytes = script.size();
  payload.script = std::move(script);
  payload.manifest = std::move(theme.manifest);
  payload.stamp = std::move(stamp);
  payload.asset_count = asset_count;
  return payload;
}

}  // namespace tvq::theme
