#pragma once
// The user's own appearance units of config.toml, saved once before the
// first change and never overwritten, so that turning a skin off completely
// brings back what the user had. It is the only copy: it is flushed before
// it takes its name.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "codex-theme-engine/src/native_units.h"
#include "records/read_error.h"

namespace tvq::theme {

struct NativeBackup {
  std::uint32_t format_version = 1;  // when the file names none
  std::string saved_at;              // "unix:{seconds}"
  std::optional<std::string> source_sha256;
  std::map<std::string, std::string> sections;  // table unit name → text ("" when none)
  std::optional<std::string> appearance_theme;  // read only below format 2
  std::map<std::string, std::optional<std::string>> top_keys;
  bool config_absent = false;  // there was no config.toml to save
  friend bool operator==(const NativeBackup&, const NativeBackup&) = default;
};

// Members in any order, unknown ones skipped, or the six values as an array
// (`top_keys` may be left out).
std::expected<NativeBackup, records::RecordReadError> read_native_backup_text(std::string_view text);

// Pretty JSON in the file's member order, followed by one LF.
std::string write_native_backup(const NativeBackup& backup);

// True when it wrote the backup now, false when one was there already
// (nothing is read or written then). No config.toml is saved as such.
std::expected<bool, ThemeEngineError> ensure_native_backup(const NativeThemePaths& paths);

// A regular file at `backup`; a folder or an unreadable entry is none.
bool native_backup_exists(const NativeThemePaths& paths);

// The config text with the saved units merged in, or none without a
// backup. Writes nothing.
std::expected<std::optional<std::string>, ThemeEngineError> restore_from_native_backup(const NativeThemePaths& paths,
                                                                                       std::string_view config_text);

// Whether the backup says there was no config.toml before the first change
// (a restore then takes away a file holding nothing else); false without a
// readable backup.
bool native_backup_config_absent(const NativeThemePaths& paths);

std::expected<void, ThemeEngineError> delete_native_backup(const NativeThemePaths& paths);

}  // namespace tvq::theme
