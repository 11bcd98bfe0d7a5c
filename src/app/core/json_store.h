#pragma once
// Files the manager owns are replaced whole, never edited in place: a crash
// or power loss leaves the old or the new content, and the content before
// the last successful write stays beside it as a ".bak" copy.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "records/provenance_records.h"
#include "records/settings_records.h"
#include "src/errors/io_error.h"
#include "platform/durable_files.h"

namespace tvq::app {

// "settings.json" + "bak" -> "settings.json.bak"; "operation" + "bak" ->
// "operation.bak"; a name ending in a dot loses the dot; a name whose only
// dot is its first character has no extension.
std::filesystem::path sibling_path(const std::filesystem::path& path, std::string_view suffix);

// True when the path is given and anything exists at its ".bak" sibling.
bool backup_available(const std::optional<std::filesystem::path>& path);

// Writes the bytes to a temporary sibling ("<name>.tmp-<pid>-<n>"), flushes
// it, keeps the current target as ".bak" without ever removing the target
// (with OwnerOnly the ".bak" is owner-only too, whatever the target's mode),
// moves the temporary file over the target and flushes the folder. Writes
// of one process never interleave. On failure the target keeps its old
// content and no temporary file is left behind.
// `BackupCopy::keep` leaves the ".bak" copy as it is (a restore from it).
enum class BackupCopy : std::uint8_t { refresh, keep };
std::expected<void, errors::IoError> atomic_write(
    const std::filesystem::path& target, std::string_view bytes,
    platform::FileAccess access = platform::FileAccess::Normal, BackupCopy backup = BackupCopy::refresh);

// The file steps atomic_write takes; tests replace them to make a step fail.
struct FileOps {
  std::function<std::error_code(const std::filesystem::path&, std::string_view,
                                platform::FileAccess)>
      write_new_file;
  std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&,
                                platform::FileAccess)>
      link_or_copy;
  std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)>
      replace_file;
  std::function<std::error_code(const std::filesystem::path&)> remove_file;
  std::function<std::error_code(const std::filesystem::path&)> sync_folder;
};

FileOps system_file_ops();

// Makes atomic_write use `ops` until destroyed. For tests only.
class ScopedFileOps {
 public:
  explicit ScopedFileOps(FileOps ops);
  ~ScopedFileOps();
  ScopedFileOps(const ScopedFileOps&) = delete;
  ScopedFileOps& operator=(const ScopedFileOps&) = delete;
};

// Whether `name` is one of atomic_write's own temporary names
// ("<name>.tmp-<pid>-<n>", "<name>.bak-tmp-<pid>-<n>") and, if so, the
// process id in it.
std::optional<std::uint32_t> store_temporary_writer(std::string_view name);

struct TemporarySweep {
  std::uint64_t removed = 0;
  std::uint64_t failed = 0;
};

// Removes the temporary files a write that never finished left in `folder`
// (a crash between writing and renaming): regular files with those names
// only, never those of this process, whose writes may be under way.
TemporarySweep sweep_store_temporaries(const std::filesystem::path& folder);

// The whole file as bytes; anything but a readable regular file is an
// error (never an exception).
std::expected<std::string, errors::IoError> read_file_text(const std::filesystem::path& path);

enum class ReadSource : std::uint8_t { Primary, Backup, Neither };

template <class T>
struct StoreRead {
  std::optional<T> value;
  ReadSource source = ReadSource::Neither;
};

// Reads and parses one file; a missing file, a read error and a parse
// error all give nothing. `parse` maps the text to std::optional<T>.
template <class T, class Parse>
std::optional<T> read_parsed_file(const std::filesystem::path& path, Parse&& parse) {
  auto text = read_file_text(path);
  if (!text) return std::nullopt;
  return std::forward<Parse>(parse)(std::string_view(*text));
}

// The file itself when it parses, else its ".bak" copy (Backup: the caller
// reports a recovery), else nothing. Never writes.
template <class T, class Parse>
StoreRead<T> read_with_backup(const std::filesystem::path& path, Parse&& parse) {
  if (auto primary = read_parsed_file<T>(path, parse)) return {std::move(primary), ReadSource::Primary};
  if (auto backup = read_parsed_file<T>(sibling_path(path, "bak"), parse)) {
    return {std::move(backup), ReadSource::Backup};
  }
  return {std::nullopt, ReadSource::Neither};
}

// settings.json read as written: a missing, unreadable or refused file
// gives nothing. An absent installRoot takes `default_install_root`.
std::optional<records::RawAppSettings> read_settings_file(const std::filesystem::path& path,
                                                          std::string_view default_install_root);
StoreRead<records::RawAppSettings> read_settings_with_backup(
    const std::filesystem::path& path, std::string_view default_install_root);

// provenance.json; its store applies the ".bak" fallback itself.
std::optional<records::ProvenanceStore> read_provenance_file(const std::filesystem::path& path);

}  // namespace tvq::app
