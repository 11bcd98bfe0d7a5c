/*
 * Turns settings.json into settings the program can use and writes them back. A load starts from
 * defaults, reads the file or its backup as a raw record, maps the source and proxy texts to
 * enumerations and passes through normalize_settings on every way out. Problems do not fail a
 * load; they show in its status and notice. A save writes what it is given without normalising it.
 */
#include "src/app/core/settings_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "logging/log.h"
#include "records/json_writer.h"
#include "src/app/core/json_store.h"
#include "src/app/core/path_text.h"
#include "src/app/core/paths.h"
#include "src/app/core/utf8.h"
#include "records/debug_text.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using records::AppSettings;
using records::ProxyMode;
using records::RawAppSettings;
using records::UpdateSource;

constexpr std::string_view settings_store_log = "zorv_tessarin_lib::app::settings_store";

constexpr std::uint32_t supported_settings_schema = 1;
// In seconds: from one minute to seven days, and 15 minutes when the file gives no interval.
constexpr std::uint64_t min_interval_seconds = 60;
constexpr std::uint64_t max_interval_seconds = 604800;
constexpr std::uint64_t default_interval_seconds = 900;

// Compares the trimmed, lower-cased text with the names of the listed variants, so those names
// must be lower case to be found. The error is the text as it was given, untrimmed.
template <class Enum, std::size_t N>
std::expected<Enum, std::string> parse_enum_text(std::string_view text, const Enum (&variants)[N],
                                                 std::string_view (*name)(Enum)) {
  const std::string key = ascii_lower(trim_unicode(text));
  for (Enum variant : variants) {
    if (name(variant) == key) return variant;
  }
  return std::unexpected(std::string(text));
}

// The raw record with the enumerations mapped and the check switches
// derived; unknown texts are left for the caller to report.
AppSettings from_raw(const RawAppSettings& raw, UpdateSource source, ProxyMode proxy_mode) {
  AppSettings s;
  s.schema_version = raw.schema_version;
  s.source = source;
  s.custom_url = raw.custom_url;
  // Older files carry only some of the switches; a missing one follows its
  // nearest relative so a user who turned checks off keeps them off, the
  // start-up check included.
  s.auto_check = raw.auto_check.value_or(raw.periodic_check.value_or(true));
  // Uses the auto_check derived just above, so the order matters. A file with nothing but
  // periodic_check false gives false for all three switches; one with auto_check true and
  // periodic_check false leaves the start-up check on.
  s.check_on_startup = raw.check_on_startup.value_or(s.auto_check);
  s.periodic_check = raw.periodic_check.value_or(raw.auto_check.value_or(true));
  s.periodic_check_interval_seconds = raw.periodic_check_interval_seconds.value_or(default_interval_seconds);
  s.ask_before = raw.ask_before;
  s.signed_only = raw.signed_only;
  s.confirm_close = raw.confirm_close;
  s.windows_install_mode = raw.windows_install_mode;
  s.install_root = raw.install_root;
  s.proxy_mode = proxy_mode;
  s.custom_proxy_url = raw.custom_proxy_url;
  s.disable_codex_self_updates = raw.disable_codex_self_updates;
  s.skipped_codex_update = raw.skipped_codex_update;
  s.codex_theme = raw.codex_theme;
  s.codex_theme_dir = raw.codex_theme_dir;
  s.codex_theme_store_dir = raw.codex_theme_store_dir;
  s.skin_groups = raw.skin_groups;
  return s;
}

// The way out for each return of load_settings, so the fallback defaults are normalised as well.
SettingsLoad finish(SettingsLoad load, const HostInfo& host) {
  normalize_settings(load.settings, host);
  return load;
}

}  // namespace

std::expected<UpdateSource, std::string> parse_update_source(std::string_view text) {
  // A source left out of this list is treated as unknown.
  static constexpr UpdateSource variants[] = {UpdateSource::Auto, UpdateSource::Mirror, UpdateSource::Official,
                                              UpdateSource::Custom};
  return parse_enum_text(text, variants, &records::update_source_text);
}

std::expected<ProxyMode, std::string> parse_proxy_mode(std::string_view text) {
  static constexpr ProxyMode variants[] = {ProxyMode::System, ProxyMode::Direct, ProxyMode::Custom};
  return parse_enum_text(text, variants, &records::proxy_mode_text);
}

// One load can gather several notices, such as a recovery and a newer schema; the separator goes
// between them, never in front.
void append_settings_notice(std::optional<std::string>& notice, std::string_view text) {
  if (notice) {
    notice->append(notice_separator);
    notice->append(text);
  } else {
    notice = std::string(text);
  }
}

AppSettings default_settings(const HostInfo& host) {
  return AppSettings::defaults(default_codex_location(host));
}

// Repairs the settings in place and does not report what it changed.
void normalize_settings(AppSettings& s, const HostInfo& host) {
  s.schema_version = supported_settings_schema;
  // On whatever the file or the caller said.
  s.signed_only = true;
  // Both switches end up equal, with periodic_check deciding. In a load, from_raw has already used
  // the earlier auto_check for the start-up check.
  s.auto_check = s.periodic_check;
  // An interval of 30 becomes 60, and 1000000 becomes 604800.
  s.periodic_check_interval_seconds =
      std::clamp(s.periodic_check_interval_seconds, min_interval_seconds, max_interval_seconds);
  // Compared exactly, so "Portable", or the word with a blank beside it, also ends as "msix".
  if (s.windows_install_mode != "portable" && s.windows_install_mode != "msix") s.windows_install_mode = "msix";

  const std::string_view root = trim_unicode(s.install_root);
  // An empty or relative root gives way to the default. The view points into install_root itself,
  // so the text is copied into a new string before it is assigned back.
  s.install_root = is_absolute_path_text(root, running_platform()) ? std::string(root) : default_codex_location(host);

  s.custom_url = std::string(trim_unicode(s.custom_url));
  s.custom_proxy_url = std::string(trim_unicode(s.custom_proxy_url));
  // Relies on the trimming above: a custom source with a blank address has nowhere to go and
  // becomes Auto, and a custom proxy without one becomes the system's.
  if (s.source == UpdateSource::Custom && s.custom_url.empty()) s.source = UpdateSource::Auto;
  if (s.proxy_mode == ProxyMode::Custom && s.custom_proxy_url.empty()) s.proxy_mode = ProxyMode::System;

  // A skipped update counts only when complete: a platform of " Windows " is kept as "windows",
  // while another platform, or a blank target or version, drops the whole record.
  if (auto& skipped = s.skipped_codex_update) {
    skipped->platform = ascii_lower(trim_unicode(skipped->platform));
    skipped->target = std::string(trim_unicode(skipped->target));
    skipped->version = std::string(trim_unicode(skipped->version));
    const bool known_platform = skipped->platform == "windows" || skipped->platform == "macos";
    if (!known_platform || skipped->target.empty() || skipped->version.empty()) skipped.reset();
  }
}

SettingsLoad load_settings(const std::optional<fs::path>& data_dir, const HostInfo& host) {
  SettingsLoad load;
  // Set first, because the early returns hand these defaults back and the read below is given
  // their install_root.
  load.settings = default_settings(host);
  if (!data_dir) {
    TVQ_ERROR(settings_store_log, "configuration corrupt which=settings detail=missing-data-dir");
    load.notice = "无法定位 settings.json 数据目录";
    load.status = StoreStatus::Corrupt;
    return finish(std::move(load), host);
  }

  const fs::path file = *data_dir / settings_file_name;
  load.backup_available = backup_available(file);
  // A file that cannot even be looked at is not a fresh folder: read it and
  // let the failure show.
  std::error_code ec;
  // not_found alone means absent. A dangling link, or a folder that refuses access, gives another
  // type and so goes on to the read.
  const auto file_status = fs::symlink_status(file, ec);
  const bool file_present = file_status.type() != fs::file_type::not_found;
  if (!file_present && !load.backup_available) return finish(std::move(load), host);

  auto read = read_settings_with_backup(file, load.settings.install_root);
  switch (read.source) {
    case ReadSource::Primary:
      break;
    case ReadSource::Backup:
      TVQ_WARN(settings_store_log, "configuration recovered from backup which=settings detail=settings.json");
      load.status = StoreStatus::Recovered;
      append_settings_notice(load.notice, "settings.json 已从 .bak 备份恢复");
      break;
    case ReadSource::Neither:
      TVQ_ERROR(settings_store_log, "configuration corrupt which=settings detail=unrecoverable");
      load.status = StoreStatus::Corrupt;
      append_settings_notice(load.notice, "settings.json 损坏且 .bak 备份不可用，已使用默认配置");
      return finish(std::move(load), host);
  }
  const RawAppSettings& raw = *read.value;

  auto source = parse_update_source(raw.source);
  // The unknown text goes to the log, the notice and unknown_source, while the settings fall back
  // to Auto and the rest of the file is still used.
  if (!source) {
    TVQ_WARN(settings_store_log, "settings contains unknown source unknown_source={}",
             records::escaped_controls(raw.source));
    append_settings_notice(load.notice, fmt::format("未知更新源 {} 已归一为 auto", raw.source));
    load.unknown_source = raw.source;
  }
  // An unknown proxy mode is silently the system's: downloads still work.
  const ProxyMode proxy_mode = parse_proxy_mode(raw.proxy_mode).value_or(ProxyMode::System);
  // Checked on the raw record, because normalize_settings later sets the version to 1. The values
  // of the newer file are used all the same.
  if (raw.schema_version > supported_settings_schema) {
    append_settings_notice(load.notice, fmt::format("settings.json schema_version={} 高于当前支持版本 {}",
                                                    raw.schema_version, supported_settings_schema));
  }
  load.settings = from_raw(raw, source.value_or(UpdateSource::Auto), proxy_mode);
  return finish(std::move(load), host);
}

// Asks for the folder on each call, which can move a legacy one into place.
SettingsLoad load_settings() { return load_settings(manager_data_dir(), HostInfo::current()); }

// Leaves out the status and the notice, so the caller cannot tell that a corrupt file led to
// defaults.
AppSettings current_settings() { return load_settings().settings; }

// Writes the values as they stand; a caller that needs them within the rules runs
// normalize_settings first.
std::expected<void, errors::ManagerError> save_settings(const AppSettings& settings,
                                                        const std::optional<fs::path>& data_dir) {
  if (!data_dir) return std::unexpected(errors::ManagerError::internal("no data directory"));
  const std::string text = records::write_app_settings(settings, records::JsonStyle::pretty);
  if (auto written = atomic_write(*data_dir / settings_file_name, text); !written) {
    return std::unexpected(errors::ManagerError::internal(fmt::format("write settings: {}", written.error().display())));
  }
  return {};
}

std::expected<void, errors::ManagerError> save_settings(const AppSettings& settings) {
  return save_settings(settings, manager_data_dir());
}

}  // namespace tvq::app
