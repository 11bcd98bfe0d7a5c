/*
 * Turns the managed units of a config text into a JSON record and that record back into edits for
 * a later config text. Saving goes from the config's bytes through backup_of and
 * write_native_backup to a temporary file that is renamed into place. Restoring reads the file,
 * lets restore_edits choose set or remove for the units, and returns merged text that the caller
 * has to write. No state is kept in memory: whether a regular file stands at the backup path
 * decides what the functions do, so saving must come before the first change and deleting after
 * the restored text is in place.
 */
#include "codex-theme-engine/src/native_backup.h"

#include <chrono>

#include <fmt/format.h>

#include "codex-theme-engine/src/native_config_file.h"
#include "codex-theme-engine/src/native_messages.h"
#include "codex-theme-engine/src/theme_tx.h"
#include "common/utf8.h"
#include "records/json_writer.h"
#include "records/record_reader.h"
#include "platform/durable_files.h"
#include "platform/file_read.h"
#include "platform/path_text.h"

namespace tvq::records {

// The fields read with default_value may be missing from a file. One without `format_version`
// counts as format 1 and takes the older branch of restore_edits, and a missing `config_absent`
// must read as false because the writer leaves it out in that case.
template <>
struct RecordSchema<theme::NativeBackup> {
  using S = theme::NativeBackup;
  static constexpr std::string_view name = "struct NativeBackup";
  static constexpr std::array fields = {
      field<&S::format_version>("format_version", ReadRule::default_value),
      field<&S::saved_at>("saved_at", ReadRule::required),
      field<&S::source_sha256>("source_sha256", ReadRule::optional),
      field<&S::sections>("sections", ReadRule::required),
      field<&S::appearance_theme>("appearance_theme", ReadRule::optional),
      field<&S::top_keys>("top_keys", ReadRule::default_value),
      field<&S::config_absent>("config_absent", ReadRule::default_value),
  };
};

}  // namespace tvq::records

namespace tvq::theme {

namespace {

// Written into new backups and compared with >= on restore. From this format on the keys come from
// `top_keys`, below it from `appearance_theme` alone.
constexpr std::uint32_t current_format = 2;
// Keys are saved as optional text, so a key the user never had stays distinct from one with a
// value. The tables below are saved as plain text, where "" stands for none.
constexpr ManagedUnit key_units[] = {ManagedUnit::AppearanceTheme, ManagedUnit::DarkCodeThemeId,
                                     ManagedUnit::LightCodeThemeId};
constexpr ManagedUnit table_units[] = {ManagedUnit::DarkChrome, ManagedUnit::LightChrome};

ThemeEngineError native_error(std::string message) { return ThemeEngineError::native_theme(std::move(message)); }

// `format` is a run-time value here, so fmt checks it only when it runs: pass texts with a single
// placeholder. A text with two, such as read_config, is formatted at its call site.
ThemeEngineError failure(std::string_view format, const std::error_code& code) {
  return native_error(fmt::format(fmt::runtime(format), code.message()));
}

// status() follows symbolic links, so a link to a regular file counts. An error leaves a file type
// that is not regular, which gives false instead of a failure.
bool names_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::status(path, ec));
}

// Whole seconds since 1970, so 1700000000.9 s gives "unix:1700000000". A clock set before 1970
// gives "unix:0".
std::string saved_at_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return fmt::format("unix:{}", seconds < 0 ? 0 : seconds);
}

// The enumerator's value is the unit's position both in the extracted units and in UnitEdits, so
// the order of ManagedUnit must match those arrays.
std::size_t index_of(ManagedUnit unit) { return static_cast<std::size_t>(unit); }

// Fails when the units cannot be extracted or the digest cannot be made. The digest covers the
// whole config text, unmanaged parts included.
std::expected<NativeBackup, ThemeEngineError> backup_of(std::string_view config_text) {
  const auto units = extract_managed_units(config_text);
  if (!units) return std::unexpected(units.error());
  auto digest = sha256_hex(config_text);
  if (!digest) return std::unexpected(digest.error());
  // The values are positional and follow the member order of NativeBackup, so a member inserted
  // there shifts them. Slot 0 is the appearance theme, which is stored here and again in
  // `top_keys`.
  NativeBackup backup{current_format, saved_at_now(), std::move(*digest), {}, (*units)[0], {}};
  for (ManagedUnit unit : table_units) {
    backup.sections[std::string(managed_unit_name(unit))] = (*units)[index_of(unit)].value_or("");
  }
  // A key missing from the config is entered with an empty optional rather than skipped.
  // restore_edits needs that entry to know that the key has to be removed.
  for (ManagedUnit unit : key_units) backup.top_keys[std::string(managed_unit_name(unit))] = (*units)[index_of(unit)];
  return backup;
}

// A key has three cases from format 2 on: an entry with text sets it, an entry without text
// removes it, and no entry leaves its slot at the default UnitEdit. Below format 2 a saved
// appearance theme is set and the two code theme keys keep their default edits.
UnitEdits restore_edits(const NativeBackup& backup) {
  UnitEdits edits;
  if (backup.format_version >= current_format) {
    for (ManagedUnit unit : key_units) {
      const auto found = backup.top_keys.find(std::string(managed_unit_name(unit)));
      if (found == backup.top_keys.end()) continue;
      edits[index_of(unit)] = found->second ? UnitEdit::set(*found->second) : UnitEdit::remove();
    }
  } else if (backup.appearance_theme) {
    edits[index_of(ManagedUnit::AppearanceTheme)] = UnitEdit::set(*backup.appearance_theme);
  }
  // Tables get an edit in either format. A missing entry, "" and text of nothing but white space
  // all end as a removal, since "" is how backup_of records a table the user did not have.
  for (ManagedUnit unit : table_units) {
    const auto found = backup.sections.find(std::string(managed_unit_name(unit)));
    const std::string_view text = found == backup.sections.end() ? "" : common::trim_unicode(found->second);
    edits[index_of(unit)] = text.empty() ? UnitEdit::remove() : UnitEdit::set(std::string(text));
  }
  return edits;
}

}  // namespace

std::expected<NativeBackup, records::RecordReadError> read_native_backup_text(std::string_view text) {
  return records::read_record_text<NativeBackup>(text);
}

std::string write_native_backup(const NativeBackup& backup) {
  std::string out;
  records::JsonWriter w(out, records::JsonStyle::pretty);
  w.begin_object();
  w.member("format_version", backup.format_version);
  w.member("saved_at", backup.saved_at);
  w.member("source_sha256", backup.source_sha256);
  w.key("sections");
  w.begin_object();
  // Goes through the known tables, not the map: both names are written even when the map lacks
  // one, and a section under another name is dropped.
  for (ManagedUnit unit : table_units) {
    const auto found = backup.sections.find(std::string(managed_unit_name(unit)));
    w.member(managed_unit_name(unit), found == backup.sections.end() ? std::string() : found->second);
  }
  w.end_object();
  w.member("appearance_theme", backup.appearance_theme);
  w.key("top_keys");
  w.begin_object();
  for (const auto& [key, text] : backup.top_keys) w.member(key, text);
  w.end_object();
  // Only when true: every backup written before keeps its exact form.
  if (backup.config_absent) w.member("config_absent", true);
  w.end_object();
  out += '\n';
  return out;
}

std::expected<bool, ThemeEngineError> ensure_native_backup(const NativeThemePaths& paths) {
  // Comes before the config is read, so an existing backup gives false even while config.toml is
  // unreadable.
  if (names_regular_file(paths.backup)) return false;
  auto present = read_config_if_present(paths.config);
  const std::string shown = platform::path_to_utf8(paths.config);
  if (!present) return std::unexpected(native_error(fmt::format(messages::read_config, shown, present.error().message())));
  // A missing config goes on as empty text and yields the same units and digest as an empty file.
  // Only `config_absent`, set below, tells the two apart.
  const std::string config = present->value_or(std::string());
  if (!common::is_valid_utf8(config)) {
    return std::unexpected(native_error(fmt::format(messages::read_config, shown, messages::not_utf8)));
  }
  auto backup = backup_of(config);
  if (!backup) return std::unexpected(backup.error());
  backup->config_absent = !present->has_value();

  const std::filesystem::path folder = paths.backup.parent_path();
  // A bare file name has an empty parent path. There is no folder to create then, and the sync
  // further down uses "." instead.
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(failure(messages::backup_dir, ec));
  }
  // Appends to the full name, so "a.json" becomes "a.json.tmp" in the same folder, where a rename
  // does not cross file systems.
  std::filesystem::path temp = paths.backup;
  temp += ".tmp";
  if (auto ec = observed_tx_step("write backup", [&] {
        return platform::write_new_file(temp, write_native_backup(*backup), platform::FileAccess::Normal);
      })) {
    return std::unexpected(failure(messages::write_backup, ec));
  }
  // names_regular_file looks at the final name alone, so a temporary file that was only partly
  // written is never taken for a backup.
  if (auto ec = observed_tx_step("rename backup", [&] { return platform::replace_file(temp, paths.backup); })) {
    return std::unexpected(failure(messages::commit_backup, ec));
  }
  // A backup that a power cut could take back would let the next apply save
  // the skin's units as the user's own.
  if (auto ec = platform::sync_folder(folder.empty() ? std::filesystem::path(".") : folder)) {
    return std::unexpected(failure(messages::commit_backup, ec));
  }
  return true;
}

bool native_backup_exists(const NativeThemePaths& paths) { return names_regular_file(paths.backup); }

// No backup is a normal result (an empty optional), while a backup that cannot be read, decoded or
// parsed is an error. The edits go into the text passed in, not into the config as it was when
// saved.
std::expected<std::optional<std::string>, ThemeEngineError> restore_from_native_backup(const NativeThemePaths& paths,
                                                                                       std::string_view config_text) {
  if (!names_regular_file(paths.backup)) return std::nullopt;
  auto text = platform::read_regular_file(paths.backup);
  if (!text) return std::unexpected(failure(messages::read_backup, text.error()));
  if (!common::is_valid_utf8(*text)) {
    return std::unexpected(native_error(fmt::format(messages::read_backup, messages::not_utf8)));
  }
  auto backup = read_native_backup_text(*text);
  if (!backup) return std::unexpected(native_error(fmt::format(messages::backup_parse, backup.error().message)));
  auto merged = merge_managed_units(config_text, restore_edits(*backup));
  if (!merged) return std::unexpected(merged.error());
  return std::optional<std::string>(std::move(*merged));
}

// Every failure ends as false, unlike in the restore above: a true answer lets the caller take
// config.toml away, so doubt must keep the file.
bool native_backup_config_absent(const NativeThemePaths& paths) {
  if (!names_regular_file(paths.backup)) return false;
  const auto text = platform::read_regular_file(paths.backup);
  if (!text || !common::is_valid_utf8(*text)) return false;
  const auto backup = read_native_backup_text(*text);
  return backup && backup->config_absent;
}

// Afterwards ensure_native_backup saves again from whatever config.toml then holds, so the user's
// own units must be back on disk before this runs.
std::expected<void, ThemeEngineError> delete_native_backup(const NativeThemePaths& paths) {
  if (auto ec = observed_tx_step("remove backup", [&] { return platform::remove_file(paths.backup); })) {
    return std::unexpected(failure(messages::drop_backup, ec));
  }
  return {};
}

}  // namespace tvq::theme
