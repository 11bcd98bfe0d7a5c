/*
 * Builds the page script by cutting the template at its placeholders and appending each piece and
 * its value to one string, while a running digest takes the inputs for the stamp. The digest first
 * takes the template with the helpers in place, then the style sheet as it is written, and the
 * remaining values after the loop. The stamp depends on all of these, so its place is held with
 * blanks and overwritten at the end. A failure on the way returns an error and drops the partly
 * written script.
 */
#include "codex-theme-engine/src/payload.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "codex-theme-engine/src/runtime_texts.h"
#include "codex-theme-engine/src/theme_files.h"
#include "codex-theme-engine/src/theme_messages.h"
#include "codex-theme-engine/src/theme_store.h"
#include "common/base64.h"
#include "common/sha256.h"
#include "common/utf8.h"
#include "records/json_escape.h"
#include "records/json_writer.h"
#include "platform/memory_hint.h"

namespace tvq::theme {

namespace {

// The four formats need their one `{}`: package_error passes them through fmt::runtime, so the
// compiler does not check them against the argument.
constexpr std::string_view motion_serialize = "motion serialize: {}";
constexpr std::string_view config_serialize = "config serialize: {}";
constexpr std::string_view chrome_serialize = "chrome serialize: {}";
constexpr std::string_view payload_serialize = "payload serialize: {}";
constexpr std::string_view not_utf8 = "text is not valid UTF-8";
constexpr std::string_view no_chrome = "null";

// The template's places, in the order their values are computed.
enum class Slot : std::uint8_t { helpers, css, theme, chrome, motion, version, stamp };
// Indexed by the value of Slot, in both directions: a new slot needs its name at the same index
// here.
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

// The pieces and the tail are views into `text`, which must outlive the cut.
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
    // Names begin and end with underscores and could share them: in
    // `__CVY_CSS_JSON__CVY_THEME_JSON__` the first name ends at 16 but the second is found at 14.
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

// A size to reserve, not a limit: 800 bytes give 800 + 100 + 16 = 916, and text with more escapes
// just makes the string grow.
std::size_t literal_bound(std::string_view text) { return text.size() + text.size() / 8 + 16; }

// The stamp's digest; the first failure of the crypto library is kept.
class StampHash {
 public:
  // On failure hash_ stays empty and failure_ holds the reason, which keeps feed from touching the
  // missing digest.
  StampHash() {
    auto started = common::Digest::start(common::DigestKind::sha1);
    if (started) {
      hash_.emplace(std::move(*started));
    } else {
      failure_ = started.error();
    }
  }
  void feed(std::string_view bytes) {
    // After the first failure further bytes are ignored, so callers feed without checking and
    // learn of it from digits.
    if (!hash_ || !failure_.empty()) return;
    if (auto fed = hash_->update(bytes); !fed) failure_ = fed.error();
  }
  // The first 12 digits, upper case.
  std::expected<std::string, ThemeEngineError> digits() {
    if (failure_.empty()) {
      if (auto hex = hash_->finish_hex()) {
        std::string digits = hex->substr(0, 12);
        for (char& c : digits) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return digits;
      } else {
        failure_ = hex.error();
      }
    }
    return std::unexpected(ThemeEngineError::theme_package(fmt::format("payload stamp: {}", failure_)));
  }

 private:
  std::optional<common::Digest> hash_;
  std::string failure_;
};

// Writes the JSON literal of the style sheet
//   ":root.codex-vellumry {\n{asset lines}\n}\n\n{css}\n\n{hardening}"
// (one line `  --cvy-asset-{key}: url("{data URL}");` per static asset in key
// order, joined by line feeds) and feeds the sheet's own text to the digest.
// Each asset is read and encoded straight into the script: the sheet, as
// large as the skin's assets, is never held a second time.
std::expected<void, ThemeEngineError> write_style_sheet(std::string& script, StampHash& hash, const LoadedTheme& theme,
                                                        std::string_view hardening) {
  // The digest takes the raw bytes and the script the escaped ones, so the sheet's share of the
  // stamp does not depend on how JSON escapes it.
  const auto text = [&](std::string_view part) {
    hash.feed(part);
    records::append_json_escaped(script, part);
  };
  script += '"';
  text(":root.codex-vellumry {\n");
  bool first = true;
  for (const auto& [key, asset] : theme.assets) {
    if (!first) text("\n");
    first = false;
    const auto bytes = read_file_bytes(asset.path);
    // Returning here leaves an unclosed literal in `script`; the caller must drop the string.
    if (!bytes) {
      return std::unexpected(ThemeEngineError::theme_package(
          fmt::format(fmt::runtime(messages::asset_unreadable), key, bytes.error().message())));
    }
    text("  --cvy-asset-");
    text(key);
    text(": url(\"data:");
    text(asset.mime);
    text(";base64,");
    const std::size_t encoded = script.size();
    common::append_base64(script, *bytes);  // the Base64 alphabet needs no escapes
    // The view is made after the append, which may move the buffer, and starts at this asset's
    // first encoded byte.
    hash.feed(std::string_view(script).substr(encoded));
    text("\");");
  }
  text("\n}\n\n");
  text(theme.css);
  text("\n\n");
  text(hardening);
  script += '"';
  return {};
}

// The sheet's texts that come from outside the runtime.
bool style_sheet_is_utf8(const LoadedTheme& theme) {
  if (!common::is_valid_utf8(theme.css)) return false;
  return std::ranges::all_of(theme.assets, [](const auto& entry) {
    return common::is_valid_utf8(entry.first) && common::is_valid_utf8(entry.second.mime);
  });
}

// Four characters for every three bytes begun: 4 bytes give (4 + 2) / 3 = 2 groups, so 8
// characters.
std::size_t encoded_size(std::uint64_t bytes) { return static_cast<std::size_t>((bytes + 2) / 3 * 4); }

std::expected<std::string, ThemeEngineError> motion_json(const std::map<std::string, std::string>& motion_urls) {
  std::string json;
  std::size_t size = 2;
  for (const auto& [key, url] : motion_urls) size += literal_bound(key) + literal_bound(url) + 2;
  json.reserve(size);
  records::JsonWriter writer(json);
  writer.begin_object();
  // The map iterates in key order, so equal contents give equal JSON and the same bytes for the
  // stamp.
  for (const auto& [key, url] : motion_urls) writer.member(key, url);
  writer.end_object();
  if (!common::is_valid_utf8(json)) return std::unexpected(package_error(motion_serialize, not_utf8));
  return json;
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
  // Each search resumes behind the last replaced words, so text already copied is not looked at
  // again. Only this exact spelling is changed: `export function f()` becomes `function f()`.
  for (std::size_t at = module.find(exported); at != std::string_view::npos; at = module.find(exported, from)) {
    body.append(module.substr(from, at - from)).append(plain);
    from = at + exported.size();
  }
  body.append(module.substr(from));
  // The doubled braces are fmt's escapes for single ones. The module must declare both returned
  // names, since the object literal looks them up when the expression is evaluated.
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

// The script is written once, in template order. The stamp's digest covers
// the first-stage script (the template with only the helpers filled in), the
// style sheet, the chrome, the theme JSON and the motion JSON, in that order;
// the stamp's place is held at its final width and filled in last.
std::expected<ThemePayload, ThemeEngineError> build_theme_payload(LoadedTheme theme, const RuntimeTexts& runtime) {
  // `cut` holds views into the runtime template and `chrome` below is a view into `theme`, so
  // neither source may be changed or moved while the script is built.
  const auto cut = cut_template(runtime.runtime_template);
  if (!cut) return std::unexpected(package_error(payload_serialize, cut.error()));
  const std::string helpers = composer_helpers_iife(runtime.composer_helpers);
  const std::string manifest = theme.manifest.serialize();
  const std::string_view chrome = theme.chrome ? std::string_view(*theme.chrome) : std::string_view();

  StampHash hash;
  // An estimate that spares the script from growing again and again: an eighth more for escapes in
  // the CSS and chrome, encoded sizes for the assets, and some slack. Falling short costs only a
  // reallocation.
  std::size_t size = cut->tail.size() + helpers.size() + manifest.size() + theme.css.size() * 9 / 8 +
                     chrome.size() * 9 / 8 + runtime.composer_hardening.size() + 256;
  for (const auto& [before, slot] : cut->pieces) {
    hash.feed(before);
    // Placeholders other than the helpers enter the digest as their own names, which keeps the
    // digest independent of the stamp it produces.
    hash.feed(slot == Slot::helpers ? std::string_view(helpers) : placeholder_name(slot));
    size += before.size();
  }
  hash.feed(cut->tail);
  for (const auto& [key, asset] : theme.assets) size += key.size() + 64 + encoded_size(asset.bytes);
  for (const auto& [key, asset] : theme.motion_assets) size += key.size() + 64 + encoded_size(asset.bytes);

  std::string stamp_width;  // the stamp's literal with any twelve digits
  // The id may need escapes that lengthen it, so the width is measured on the finished literal,
  // not on the bare text. For the id `ab` it is 5 + 1 + 2 + 1 + 12 = 21 characters and two quotes,
  // 23 bytes.
  records::append_json_string(stamp_width, fmt::format("{}:{}:000000000000", renderer_runtime_version, theme.manifest.id));
  std::string script;
  script.reserve(size);
  platform::prefer_huge_pages(script.data(), script.capacity());
  std::size_t stamp_at = 0;
  std::string motion;
  for (const auto& [before, slot] : cut->pieces) {
    script += before;
    switch (slot) {
      case Slot::helpers: script += helpers; break;
      case Slot::version: records::append_json_string(script, renderer_runtime_version); break;
      case Slot::stamp:
        stamp_at = script.size();
        // Blanks of the literal's full width, so the later replacement moves none of the text
        // after it.
        script.append(stamp_width.size(), ' ');
        break;
      case Slot::css:
        if (auto written = write_style_sheet(script, hash, theme, runtime.composer_hardening); !written) {
          return std::unexpected(std::move(written.error()));
        }
        break;
      case Slot::theme: script += manifest; break;
      case Slot::chrome:
        if (theme.chrome) {
          records::append_json_string(script, chrome);
        } else {
          script += no_chrome;
        }
        break;
      case Slot::motion: {
        auto motion_urls = motion_asset_data_url(theme);
        if (!motion_urls) return std::unexpected(std::move(motion_urls.error()));
        auto json = motion_json(*motion_urls);
        if (!json) return std::unexpected(std::move(json.error()));
        // Kept beside the script because the digest takes the motion JSON only after the chrome
        // and the manifest.
        motion = std::move(*json);
        script += motion;
        break;
      }
    }
  }
  script += cut->tail;

  // These checks run after the script is written but before anything is returned. When several of
  // these texts are invalid, their order decides the message: the manifest first, then the sheet,
  // then the chrome.
  if (!common::is_valid_utf8(manifest)) return std::unexpected(package_error(config_serialize, not_utf8));
  if (!style_sheet_is_utf8(theme)) return std::unexpected(package_error(payload_serialize, not_utf8));
  if (!common::is_valid_utf8(chrome)) return std::unexpected(package_error(chrome_serialize, not_utf8));
  // Fed after the loop, so the order stays fixed wherever the template puts its placeholders;
  // another order would give the same inputs other digits.
  hash.feed(chrome);
  hash.feed(manifest);
  hash.feed(motion);
  auto digits = hash.digits();
  if (!digits) return std::unexpected(std::move(digits.error()));
  std::string stamp = fmt::format("{}:{}:{}", renderer_runtime_version, theme.manifest.id, *digits);
  auto stamp_literal = payload_json(stamp);
  if (!stamp_literal) return std::unexpected(std::move(stamp_literal.error()));
  script.replace(stamp_at, stamp_width.size(), *stamp_literal);  // the same width: hex digits need no escapes

  ThemePayload payload;
  payload.script_bytes = script.size();
  payload.script = std::move(script);
  payload.manifest = std::move(theme.manifest);
  payload.stamp = std::move(stamp);
  payload.asset_count = theme.assets.size() + theme.motion_assets.size();
  return payload;
}

}  // namespace tvq::theme
