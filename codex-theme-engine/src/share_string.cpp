/*
 * Turns one variant of a native theme into a share string and back, and checks that the trip
 * leaves the theme unchanged. Writing is done by hand in write_payload while reading is driven by
 * the schemas at the top, so the two descriptions of the JSON must name the same keys.
 * check_share_round_trip chains the steps: encode, decode with the variant it asked for, then
 * compare the theme with the source. Failures come back as errors of the theme package kind, and
 * the first one ends the chain.
 */
#include "codex-theme-engine/src/share_string.h"

#include <fmt/format.h>

#include "codex-theme-engine/src/codex_theme_messages.h"
#include "common/utf8.h"
#include "records/json_writer.h"
#include "records/record_reader.h"

namespace tvq::records {

using theme::ChromeTheme;
using theme::SemanticColors;
using theme::SharePayload;
using theme::ThemeVariant;
using theme::VariantFonts;

// The texts stand in the order of the enumerators, Dark then Light. theme_variant_text takes its
// words from here, so a change alters the strings that are written.
template <>
struct EnumSchema<ThemeVariant> {
  static constexpr std::array<std::string_view, 2> texts = {"dark", "light"};
};

// Either font may be missing from the JSON; the other fields in these schemas must be present.
template <>
struct RecordSchema<VariantFonts> {
  static constexpr std::string_view name = "struct VariantFonts";
  static constexpr std::array fields = {
      field<&VariantFonts::code>("code", ReadRule::optional_default_absent),
      field<&VariantFonts::ui>("ui", ReadRule::optional_default_absent),
  };
};

template <>
struct RecordSchema<SemanticColors> {
  using S = SemanticColors;
  static constexpr std::string_view name = "struct SemanticColors";
  static constexpr std::array fields = {
      field<&S::diff_added>("diffAdded", ReadRule::required),
      field<&S::diff_removed>("diffRemoved", ReadRule::required),
      field<&S::skill>("skill", ReadRule::required),
  };
};

// The fonts object itself is required even though both of its members may be missing, which is why
// write_payload writes it unconditionally.
template <>
struct RecordSchema<ChromeTheme> {
  using S = ChromeTheme;
  static constexpr std::string_view name = "struct ShareTheme";
  static constexpr std::array fields = {
      field<&S::accent>("accent", ReadRule::required),
      field<&S::contrast>("contrast", ReadRule::required),
      field<&S::fonts>("fonts", ReadRule::required),
      field<&S::ink>("ink", ReadRule::required),
      field<&S::opaque_windows>("opaqueWindows", ReadRule::required),
      field<&S::semantic_colors>("semanticColors", ReadRule::required),
      field<&S::surface>("surface", ReadRule::required),
  };
};

// These specialisations must stand before decode_share_string, whose call of
// read_record_text<SharePayload> relies on them; a specialisation declared after its first
// implicit use is ill-formed.
template <>
struct RecordSchema<SharePayload> {
  using S = SharePayload;
  static constexpr std::string_view name = "struct SharePayload";
  static constexpr std::array fields = {
      field<&S::code_theme_id>("codeThemeId", ReadRule::required),
      field<&S::theme>("theme", ReadRule::required),
      field<&S::variant>("variant", ReadRule::required),
  };
};

}  // namespace tvq::records

namespace tvq::theme {

namespace {

ThemeEngineError share_error(std::string message) { return ThemeEngineError::theme_package(std::move(message)); }

const ChromeTheme& chrome_of(const NativeThemeTarget& target, ThemeVariant variant) {
  return variant == ThemeVariant::Dark ? target.dark : target.light;
}

// Keys come out in alphabetical order at each level, matching the order of the schema fields. A
// field added to ChromeTheme has to be added both here and in its schema, or the round trip loses
// it.
void write_payload(records::JsonWriter& w, const std::string& code_theme_id, const ChromeTheme& theme,
                   ThemeVariant variant) {
  w.begin_object();
  w.member("codeThemeId", code_theme_id);
  w.key("theme");
  w.begin_object();
  w.member("accent", theme.accent);
  // Widened so that the contrast goes out as a JSON number.
  w.member("contrast", static_cast<std::uint64_t>(theme.contrast));
  w.key("fonts");
  w.begin_object();
  w.member("code", theme.fonts.code);
  w.member("ui", theme.fonts.ui);
  w.end_object();
  w.member("ink", theme.ink);
  w.member("opaqueWindows", theme.opaque_windows);
  w.key("semanticColors");
  w.begin_object();
  w.member("diffAdded", theme.semantic_colors.diff_added);
  w.member("diffRemoved", theme.semantic_colors.diff_removed);
  w.member("skill", theme.semantic_colors.skill);
  w.end_object();
  w.member("surface", theme.surface);
  w.end_object();
  w.member("variant", theme_variant_text(variant));
  w.end_object();
}

}  // namespace

std::string_view theme_variant_text(ThemeVariant variant) { return records::enum_text(variant); }

std::expected<std::string, ThemeEngineError> encode_share_string(const NativeThemeTarget& target,
                                                                 ThemeVariant variant) {
  // The ids are optional in a target but required in a payload, so a target without them cannot be
  // shared.
  if (!target.code_theme_ids) return std::unexpected(share_error(std::string(messages::missing_code_theme_ids)));
  const auto& ids = *target.code_theme_ids;
  std::string out(share_prefix);
  // The writer works on the string that already holds the prefix, so the JSON lands straight
  // behind it.
  records::JsonWriter w(out);
  write_payload(w, variant == ThemeVariant::Dark ? ids.dark : ids.light, chrome_of(target, variant), variant);
  return out;
}

std::expected<SharePayload, ThemeEngineError> decode_share_string(std::string_view text, ThemeVariant expected) {
  const std::string_view trimmed = common::trim_unicode(text);
  if (!trimmed.starts_with(share_prefix)) return std::unexpected(share_error(std::string(messages::share_prefix)));
  auto payload = records::read_record_text<SharePayload>(trimmed.substr(share_prefix.size()));
  if (!payload) return std::unexpected(share_error(fmt::format(messages::share_parse, payload.error().message)));
  // A well-formed light string is refused where dark is expected, and the reverse. The checks run
  // from prefix to JSON to variant to id, so the error names the first one that fails.
  if (payload->variant != expected) return std::unexpected(share_error(std::string(messages::share_variant)));
  if (!is_code_theme_id(payload->code_theme_id)) {
    return std::unexpected(share_error(std::string(messages::share_code_theme_id)));
  }
  return std::move(*payload);
}

std::expected<void, ThemeEngineError> compare_share_payload(const SharePayload& read, const NativeThemeTarget& target,
                                                            ThemeVariant variant) {
  // Only the theme is compared; in the round trip decode_share_string has already matched the
  // variant and checked the code theme id.
  if (read.theme != chrome_of(target, variant)) {
    return std::unexpected(share_error(fmt::format(messages::share_round_trip, theme_variant_text(variant))));
  }
  return {};
}

std::expected<ShareRoundTrip, ThemeEngineError> check_share_round_trip(const NativeThemeTarget& target,
                                                                       ThemeVariant variant) {
  auto written = encode_share_string(target, variant);
  if (!written) return std::unexpected(written.error());
  const auto read = decode_share_string(*written, variant);
  if (!read) return std::unexpected(read.error());
  if (auto same = compare_share_payload(*read, target, variant); !same) return std::unexpected(same.error());
  // The string is moved out last, after decoding has read from it, so the caller gets exactly the
  // text that passed.
  return ShareRoundTrip{variant, std::move(*written)};
}

std::expected<std::pair<ShareRoundTrip, ShareRoundTrip>, ThemeEngineError> check_share_round_trips(
    const NativeThemeTarget& target) {
  auto dark = check_share_round_trip(target, ThemeVariant::Dark);
  if (!dark) return std::unexpected(dark.error());
  auto light = check_share_round_trip(target, ThemeVariant::Light);
  // Both variants must pass: a good dark string is dropped when light fails.
  if (!light) return std::unexpected(light.error());
  return std::pair{std::move(*dark), std::move(*light)};
}

}  // namespace tvq::theme
