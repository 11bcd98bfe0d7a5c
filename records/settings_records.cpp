/*
 * Reads and writes the manager's settings in two shapes with the same twenty keys: a strict one
 * for the running program and a lenient one for the stored file. Reading starts from a record
 * already filled with defaults, including the caller's install root, and lays the given values
 * over it. Writing sends the differing first part from each shape's own function and the common
 * last part through one template. A new setting therefore needs an entry in both field tables and
 * a line in the writers.
 */
#include "records/settings_records.h"

#include "records/record_reader.h"

namespace tvq::records {

// The texts follow the enumerator order: `Official`, with value 2, pairs with "official". These
// words are also what settings files hold, so changing one affects files already written.
template <>
struct EnumSchema<UpdateSource> {
  static constexpr std::array<std::string_view, 4> texts = {"auto", "mirror", "official", "custom"};
};

// Has its own "custom" beside the one for update sources; the two are separate choices, each with
// its own URL field in the settings.
template <>
struct EnumSchema<ProxyMode> {
  static constexpr std::array<std::string_view, 3> texts = {"system", "direct", "custom"};
};

template <>
struct RecordSchema<SkippedCodexUpdate> {
  static constexpr std::string_view name = "struct SkippedCodexUpdate";
  static constexpr std::array fields = {
      field<&SkippedCodexUpdate::platform>("platform", ReadRule::required),
      field<&SkippedCodexUpdate::target>("target", ReadRule::required),
      field<&SkippedCodexUpdate::version>("version", ReadRule::required),
      field<&SkippedCodexUpdate::skipped_at>("skippedAt", ReadRule::required),
  };
};

// A group needs an id and a name, but one without `skinIds` is read as a group with no skins.
template <>
struct RecordSchema<SkinGroup> {
  static constexpr std::string_view name = "struct SkinGroup";
  static constexpr std::array fields = {
      field<&SkinGroup::id>("id", ReadRule::required),
      field<&SkinGroup::name>("name", ReadRule::required),
      field<&SkinGroup::skin_ids>("skinIds", ReadRule::default_value),
  };
};

// The strict shape. `customUrl`, `autoCheck`, `askBefore` and `signedOnly` must be given, though
// the struct has initial values for them; most other fields fall back to the starting record. The
// schemas for the skipped update and the skin groups stand above because this one reads through
// them.
template <>
struct RecordSchema<AppSettings> {
  using S = AppSettings;
  static constexpr std::string_view name = "struct AppSettings";
  static constexpr std::array fields = {
      field<&S::schema_version>("schemaVersion", ReadRule::default_value),
      field<&S::source>("source", ReadRule::default_value),
      field<&S::custom_url>("customUrl", ReadRule::required),
      field<&S::auto_check>("autoCheck", ReadRule::required),
      field<&S::check_on_startup>("checkOnStartup", ReadRule::default_value),
      field<&S::periodic_check>("periodicCheck", ReadRule::default_value),
      field<&S::periodic_check_interval_seconds>("periodicCheckIntervalSeconds", ReadRule::default_value),
      field<&S::ask_before>("askBefore", ReadRule::required),
      field<&S::signed_only>("signedOnly", ReadRule::required),
      field<&S::confirm_close>("confirmClose", ReadRule::default_value),
      field<&S::windows_install_mode>("windowsInstallMode", ReadRule::default_value),
      field<&S::install_root>("installRoot", ReadRule::default_value),
      field<&S::proxy_mode>("proxyMode", ReadRule::default_value),
      field<&S::custom_proxy_url>("customProxyUrl", ReadRule::default_value),
      field<&S::disable_codex_self_updates>("disableCodexSelfUpdates", ReadRule::default_value),
      field<&S::skipped_codex_update>("skippedCodexUpdate", ReadRule::optional_default_absent),
      field<&S::codex_theme>("codexTheme", ReadRule::optional_default_absent),
      field<&S::codex_theme_dir>("codexThemeDir", ReadRule::optional_default_absent),
      field<&S::codex_theme_store_dir>("codexThemeStoreDir", ReadRule::optional_default_absent),
      field<&S::skin_groups>("skinGroups", ReadRule::default_value),
  };
};

// The lenient shape: no field is required, so an empty object still gives a usable record.
// `source` and `proxyMode` are plain texts here, so a word outside the enum tables does not make
// the whole file unreadable.
template <>
struct RecordSchema<RawAppSettings> {
  using S = RawAppSettings;
  static constexpr std::string_view name = "struct RawAppSettings";
  static constexpr std::array fields = {
      field<&S::schema_version>("schemaVersion", ReadRule::default_value),
      field<&S::source>("source", ReadRule::default_value),
      field<&S::custom_url>("customUrl", ReadRule::default_value),
      field<&S::auto_check>("autoCheck", ReadRule::optional),
      field<&S::check_on_startup>("checkOnStartup", ReadRule::optional),
      field<&S::periodic_check>("periodicCheck", ReadRule::optional),
      field<&S::periodic_check_interval_seconds>("periodicCheckIntervalSeconds", ReadRule::optional),
      field<&S::ask_before>("askBefore", ReadRule::default_value),
      field<&S::signed_only>("signedOnly", ReadRule::default_value),
      field<&S::confirm_close>("confirmClose", ReadRule::default_value),
      field<&S::windows_install_mode>("windowsInstallMode", ReadRule::default_value),
      field<&S::install_root>("installRoot", ReadRule::default_value),
      field<&S::proxy_mode>("proxyMode", ReadRule::default_value),
      field<&S::custom_proxy_url>("customProxyUrl", ReadRule::default_value),
      field<&S::disable_codex_self_updates>("disableCodexSelfUpdates", ReadRule::default_value),
      field<&S::skipped_codex_update>("skippedCodexUpdate", ReadRule::optional_default_absent),
      field<&S::codex_theme>("codexTheme", ReadRule::optional_default_absent),
      field<&S::codex_theme_dir>("codexThemeDir", ReadRule::optional_default_absent),
      field<&S::codex_theme_store_dir>("codexThemeStoreDir", ReadRule::optional_default_absent),
      field<&S::skin_groups>("skinGroups", ReadRule::default_value),
  };
};

std::string_view update_source_text(UpdateSource source) { return enum_text(source); }
std::string_view proxy_mode_text(ProxyMode mode) { return enum_text(mode); }

// Only the install root depends on the host; everything else comes from the member initializers,
// such as an interval of 900 seconds.
AppSettings AppSettings::defaults(std::string install_root) {
  AppSettings settings;
  settings.install_root = std::move(install_root);
  return settings;
}

// The defaults serve as the starting record, so an argument without `installRoot` keeps
// `default_install_root`, and one without `periodicCheckIntervalSeconds` keeps 900.
std::expected<AppSettings, RecordReadError> read_app_settings_value(const nlohmann::json& value,
                                                                    std::string_view default_install_root) {
  return read_record_value(value, AppSettings::defaults(std::string(default_install_root)));
}

std::expected<RawAppSettings, RecordReadError> read_raw_app_settings_text(std::string_view text,
                                                                          std::string_view default_install_root) {
  RawAppSettings start;
  // Set before reading, so that a path in the file replaces it and a file without one keeps it.
  // The view is copied into the string.
  start.install_root = default_install_root;
  return read_record_text(text, std::move(start));
}

std::expected<SkippedCodexUpdate, RecordReadError> read_skipped_codex_update_value(const nlohmann::json& value) {
  return read_record_value<SkippedCodexUpdate>(value);
}

std::expected<SkinGroup, RecordReadError> read_skin_group_value(const nlohmann::json& value) {
  return read_record_value<SkinGroup>(value);
}

namespace {

// Writes the key in any case and null for an empty optional, so a missing value stays visible in
// the output. The branch is chosen by the exact type at compile time: bool and 64-bit unsigned
// have their own, and anything else is written as a string. A further number type would need a
// branch of its own.
template <class T>
void optional_member(JsonWriter& w, std::string_view key, const std::optional<T>& value) {
  w.key(key);
  if (!value) {
    w.null_value();
  } else if constexpr (std::is_same_v<T, bool>) {
    w.bool_value(*value);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    w.u64_value(*value);
  } else {
    w.string_value(*value);
  }
}

// The keys from `skippedCodexUpdate` on, shared by both shapes.
template <class S>
void write_tail(JsonWriter& w, const S& s) {
  // Expects the caller's object to be open and leaves it open. Both shapes must keep these fields
  // under the same names. With nothing set, the tail is four nulls followed by an empty
  // `skinGroups` array.
  w.key("skippedCodexUpdate");
  // Binds a reference to the optional and tests whether it holds a value, so the record is not
  // copied.
  if (const auto& skipped = s.skipped_codex_update) {
    w.begin_object();
    w.member("platform", skipped->platform);
    w.member("target", skipped->target);
    w.member("version", skipped->version);
    w.member("skippedAt", skipped->skipped_at);
    w.end_object();
  } else {
    w.null_value();
  }
  optional_member(w, "codexTheme", s.codex_theme);
  optional_member(w, "codexThemeDir", s.codex_theme_dir);
  optional_member(w, "codexThemeStoreDir", s.codex_theme_store_dir);
  w.key("skinGroups");
  w.begin_array();
  for (const auto& group : s.skin_groups) {
    w.begin_object();
    w.member("id", group.id);
    w.member("name", group.name);
    w.key("skinIds");
    // A group without skins still gets an array, an empty one, never null.
    w.begin_array();
    for (const auto& id : group.skin_ids) w.string_value(id);
    w.end_array();
    w.end_object();
  }
  w.end_array();
}

}  // namespace

// Writes one whole object into the caller's writer, so the settings can also be placed inside a
// larger result. The keys come in the order of the field table.
void write_app_settings(JsonWriter& w, const AppSettings& s) {
  w.begin_object();
  w.member("schemaVersion", s.schema_version);
  w.member("source", enum_text(s.source));
  w.member("customUrl", s.custom_url);
  w.member("autoCheck", s.auto_check);
  w.member("checkOnStartup", s.check_on_startup);
  w.member("periodicCheck", s.periodic_check);
  w.member("periodicCheckIntervalSeconds", s.periodic_check_interval_seconds);
  w.member("askBefore", s.ask_before);
  w.member("signedOnly", s.signed_only);
  w.member("confirmClose", s.confirm_close);
  w.member("windowsInstallMode", s.windows_install_mode);
  w.member("installRoot", s.install_root);
  w.member("proxyMode", enum_text(s.proxy_mode));
  w.member("customProxyUrl", s.custom_proxy_url);
  w.member("disableCodexSelfUpdates", s.disable_codex_self_updates);
  // Must run before `end_object`, since the tail's keys belong to this same object.
  write_tail(w, s);
  w.end_object();
}

std::string write_app_settings(const AppSettings& settings, JsonStyle style) {
  std::string out;
  // Pretty text is longer because of its line breaks and indentation, hence the larger first
  // guess; neither number is a limit.
  out.reserve(style == JsonStyle::pretty ? 1024 : 512);
  JsonWriter w(out, style);
  write_app_settings(w, settings);
  return out;
}

// Writes what the record holds without checking or converting it: a source text unknown to
// `UpdateSource` goes out unchanged.
std::string write_raw_app_settings(const RawAppSettings& s, JsonStyle style) {
  std::string out;
  out.reserve(1024);
  JsonWriter w(out, style);
  w.begin_object();
  w.member("schemaVersion", s.schema_version);
  w.member("source", s.source);
  w.member("customUrl", s.custom_url);
  // An absent value goes out as null, not as a default, and reads back as absent. So reading and
  // rewriting a file does not turn "never stored" into a choice.
  optional_member(w, "autoCheck", s.auto_check);
  optional_member(w, "checkOnStartup", s.check_on_startup);
  optional_member(w, "periodicCheck", s.periodic_check);
  optional_member(w, "periodicCheckIntervalSeconds", s.periodic_check_interval_seconds);
  w.member("askBefore", s.ask_before);
  w.member("signedOnly", s.signed_only);
  w.member("confirmClose", s.confirm_close);
  w.member("windowsInstallMode", s.windows_install_mode);
  w.member("installRoot", s.install_root);
  w.member("proxyMode", s.proxy_mode);
  w.member("customProxyUrl", s.custom_proxy_url);
  w.member("disableCodexSelfUpdates", s.disable_codex_self_updates);
  write_tail(w, s);
  w.end_object();
  return out;
}

}  // namespace tvq::records
