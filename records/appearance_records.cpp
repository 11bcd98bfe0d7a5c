/*
 * Turns the saved appearance settings into stash text and back, and lists them as pairs for
 * writing to Codex. The two schema tables serve the reading side: `TryOnStash` names `settings`,
 * whose own table handles the nested object. Writing doesn't use the tables; it spells the same
 * keys by hand, so a renamed key has to change in both places or a written stash no longer reads
 * back.
 */
#include "records/appearance_records.h"

#include "records/record_reader.h"

namespace tvq::records {

template <>
struct RecordSchema<NativeSettingsSnapshot> {
  using S = NativeSettingsSnapshot;
  static constexpr std::string_view name = "struct NativeSettingsSnapshot";
  static constexpr std::array fields = {
      field<&S::appearance_theme>("appearanceTheme", ReadRule::optional),
      field<&S::dark_chrome>("darkChrome", ReadRule::optional),
      field<&S::light_chrome>("lightChrome", ReadRule::optional),
      field<&S::dark_code_id>("darkCodeId", ReadRule::optional),
      field<&S::light_code_id>("lightCodeId", ReadRule::optional),
  };
};

template <>
struct RecordSchema<TryOnStash> {
  using S = TryOnStash;
  static constexpr std::string_view name = "struct TryOnStash";
  static constexpr std::array fields = {
      field<&S::saved_at>("savedAt", ReadRule::required),
      field<&S::theme_id>("themeId", ReadRule::required),
      field<&S::settings>("settings", ReadRule::required),
  };
};

namespace {

// Writes the key even without a value, so the text has all five settings. A held `null` and an
// absent value both come out as `null` here.
void write_any(JsonWriter& w, std::string_view key, const std::optional<nlohmann::json>& value) {
  w.key(key);
  value ? w.json_value(*value) : w.null_value();
}

}  // namespace

SettingsList NativeSettingsSnapshot::to_settings() const {
  SettingsList settings;
  const auto add = [&](std::string_view key, const std::optional<nlohmann::json>& value) {
    // Tests whether a value is held, not what it is: a held JSON `null` is added, an absent one is
    // skipped. An empty snapshot gives an empty list.
    if (value) settings.push_back({std::string(key), *value});
  };
  add("appearanceDarkChromeTheme", dark_chrome);
  add("appearanceLightChromeTheme", light_chrome);
  add("appearanceDarkCodeThemeId", dark_code_id);
  add("appearanceLightCodeThemeId", light_code_id);
  add("appearanceTheme", appearance_theme);
  return settings;
}

std::string write_try_on_stash(const TryOnStash& stash) {
  std::string out;
  out.reserve(512);
  JsonWriter w(out, JsonStyle::pretty);
  w.begin_object();
  w.member("savedAt", stash.saved_at);
  w.member("themeId", stash.theme_id);
  w.key("settings");
  w.begin_object();
  write_any(w, "appearanceTheme", stash.settings.appearance_theme);
  write_any(w, "darkChrome", stash.settings.dark_chrome);
  write_any(w, "lightChrome", stash.settings.light_chrome);
  write_any(w, "darkCodeId", stash.settings.dark_code_id);
  write_any(w, "lightCodeId", stash.settings.light_code_id);
  w.end_object();
  w.end_object();
  return out;
}

std::expected<TryOnStash, RecordReadError> read_try_on_stash_text(std::string_view text) {
  return read_record_text<TryOnStash>(text);
}

}  // namespace tvq::records
