/*
 * Replaces files by writing the new bytes to a temporary sibling and renaming it over the target,
 * and reads them back through a parser. One mutex, shared by the writer and the test override,
 * keeps the file steps from changing in the middle of a write. The temporary names made by the
 * writer are taken apart again by the sweep, so a change to their form has to be made in both
 * places.
 */
#include "src/app/core/json_store.h"

#include <fmt/format.h>

#include <atomic>
#include <limits>
#include <exception>
#include <mutex>

#include "logging/log.h"
#include "src/app/core/log_text.h"
#include "src/app/core/utf8.h"
#include "platform/file_read.h"
#include "platform/path_text.h"
#include "platform/process_info.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view json_store_log = "zorv_tessarin_lib::app::json_store";

// Created on first use, so it is ready even for a call made during static initialisation. It is
// not recursive and atomic_write holds it to the end, so a replaced file step must not call
// atomic_write or create a ScopedFileOps.
std::mutex& write_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Guarded by write_mutex().
std::optional<FileOps>& override_ops() {
  static std::optional<FileOps> ops;
  return ops;
}

std::atomic<std::uint64_t> write_counter{0};

errors::IoError io_error(std::error_code ec) { return errors::IoError::from(ec); }

bool is_not_found(std::error_code ec) { return ec == std::errc::no_such_file_or_directory; }

// POSIX names are bytes that need not be UTF-8; a Windows name with a lone
// surrogate does not convert (u8string throws).
bool has_utf8_form(const fs::path& name) {
  try {
    const std::u8string text = name.u8string();
    return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// Works on the native name, so that a name with no UTF-8 form keeps its
// exact bytes (POSIX) or UTF-16 units (Windows).
fs::path sibling_path(const fs::path& path, std::string_view suffix) {
  using Name = fs::path::string_type;
  // Not `"." + std::string(...)`: GCC 12 at -O3 takes that form for an
  // overflow (-Wstringop-overflow false alarm).
  const Name dot_suffix = platform::path_from_utf8(fmt::format(".{}", suffix)).native();
  // A path ending in a separator has no name to split: "a/" with "bak" gives "a/.bak".
  if (!path.has_filename()) return fs::path(path.native() + dot_suffix);
  const Name name = path.filename().native();
  Name stem = name;
  std::optional<Name> extension;
  // The last dot of ".." is at index 1, so without this test it would be split into the stem "."
  // and an empty extension.
  if (name != fs::path("..").native()) {
    const std::size_t dot = name.rfind(fs::path::value_type('.'));
    if (dot != Name::npos && dot != 0) {
      stem = name.substr(0, dot);
      extension = name.substr(dot + 1);
    }
  }
  // Otherwise the suffix takes the place of the extension: "name." gives "name.bak", the same
  // sibling as "name" has.
  const bool keep_extension = extension && !extension->empty() && has_utf8_form(*extension);
  return path.parent_path() / fs::path((keep_extension ? name : stem) + dot_suffix);
}

bool backup_available(const std::optional<fs::path>& path) {
  if (!path) return false;
  std::error_code ec;
  // Looks at the name itself and follows no link, so a dangling symlink counts as a backup.
  const auto status = fs::symlink_status(sibling_path(*path, "bak"), ec);
  return !ec && fs::exists(status);
}

FileOps system_file_ops() {
  // The values follow the member order of FileOps. The last two have the same signature, so
  // swapping them would still compile.
  return {platform::write_new_file, platform::link_or_copy, platform::replace_file,
          platform::remove_file, platform::sync_folder};
}

ScopedFileOps::ScopedFileOps(FileOps ops) {
  std::lock_guard lock(write_mutex());
  override_ops() = std::move(ops);
}

ScopedFileOps::~ScopedFileOps() {
  std::lock_guard lock(write_mutex());
  override_ops().reset();
}

std::expected<void, errors::IoError> atomic_write(const fs::path& target, std::string_view bytes,
                                                  platform::FileAccess access, BackupCopy backup) {
  std::lock_guard lock(write_mutex());
  static const FileOps system = system_file_ops();
  // The reference stays good for the whole write because ScopedFileOps needs the same lock to
  // change or drop the override.
  const FileOps& ops = override_ops() ? *override_ops() : system;

  if (!target.has_filename()) {
    return std::unexpected(errors::IoError{std::make_error_code(std::errc::invalid_argument),
                                           "atomic path has no parent"});
  }
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(io_error(ec));

  const std::uint64_t n = write_counter.fetch_add(1);
  const std::uint32_t pid = platform::current_process_id();
  // Beside the target, so that the final rename stays within one folder: "settings.json" with
  // process 4321 and count 0 gives "settings.json.tmp-4321-0".
  const fs::path temp = sibling_path(target, fmt::format("tmp-{}-{}", pid, n));

  if (auto failed = ops.write_new_file(temp, bytes, access)) {
    ops.remove_file(temp);
    return std::unexpected(io_error(failed));
  }

  // The backup is a second name for the current file (an owner-only copy of
  // it for an owner-only file, so that an old key never stays readable by
  // others), put in place by a rename: the target itself is never missing,
  // and a failure up to the final rename leaves it exactly as it was.
  const auto status = fs::symlink_status(target, ec);
  if (backup == BackupCopy::refresh && !ec && fs::exists(status)) {
    const fs::path backup_temp = sibling_path(target, fmt::format("bak-tmp-{}-{}", pid, n));
    // A crashed process with the same id and count may have left this name, and a link cannot be
    // made over an existing one.
    ops.remove_file(backup_temp);
    if (auto failed = ops.link_or_copy(target, backup_temp, access)) {
      ops.remove_file(backup_temp);
      if (!is_not_found(failed)) {  // not found: the target vanished meanwhile
        ops.remove_file(temp);
        return std::unexpected(io_error(failed));
      }
    } else if (auto failed = ops.replace_file(backup_temp, sibling_path(target, "bak"))) {
      ops.remove_file(backup_temp);
      ops.remove_file(temp);
      return std::unexpected(io_error(failed));
    }
  }

  // After a refresh the target and ".bak" can be two names of one file. This rename points the
  // target at the new file and leaves the old one to ".bak".
  if (auto failed = ops.replace_file(temp, target)) {
    ops.remove_file(temp);
    return std::unexpected(io_error(failed));
  }
  // Without this the rename itself may not survive a power loss.
  if (auto failed = ops.sync_folder(folder)) return std::unexpected(io_error(failed));
  return {};
}

// "settings.json.bak-tmp-4321-7" is cut at the last dot, loses "bak-" and "tmp-", and the dash
// splits the rest into 4321 and 7, so 4321 is returned.
std::optional<std::uint32_t> store_temporary_writer(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view suffix = name.substr(dot + 1);
  if (suffix.starts_with("bak-")) suffix.remove_prefix(4);
  if (!suffix.starts_with("tmp-")) return std::nullopt;
  suffix.remove_prefix(4);
  const std::size_t dash = suffix.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto digits = [](std::string_view text) {
    return !text.empty() && text.size() <= 20 && text.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::string_view pid = suffix.substr(0, dash);
  // At most ten digits keep std::stoull from overflowing; ten digits can still exceed 32 bits, as
  // 4294967296 does, and the range test below turns those away.
  if (!digits(pid) || pid.size() > 10 || !digits(suffix.substr(dash + 1))) return std::nullopt;
  const std::uint64_t value = std::stoull(std::string(pid));
  if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

TemporarySweep sweep_store_temporaries(const fs::path& folder) {
  TemporarySweep sweep;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return sweep;
  const std::uint32_t own_pid = platform::current_process_id();
  for (const fs::directory_entry& entry : it) {
    const auto writer = store_temporary_writer(platform::path_to_utf8(entry.path().filename()));
    if (!writer || *writer == own_pid) continue;
    std::error_code type_error;
    // is_regular_file follows links, so a link to a regular file passes it and needs the second
    // test.
    if (!entry.is_regular_file(type_error) || entry.is_symlink(type_error)) continue;
    if (auto failed = platform::remove_file(entry.path())) {
      ++sweep.failed;
      TVQ_WARN(json_store_log, "store temporary file not removed path={} error={}", log_path(entry.path()),
               failed.message());
    } else {
      ++sweep.removed;
      TVQ_INFO(json_store_log, "removed store temporary file path={}", log_path(entry.path()));
    }
  }
  return sweep;
}

std::expected<std::string, errors::IoError> read_file_text(const fs::path& path) {
  auto text = platform::read_regular_file(path);
  if (!text) return std::unexpected(io_error(text.error()));
  return std::move(*text);
}

namespace {

// The parser holds only a view of the default root, so it must not outlive the caller's text.
// read_with_backup may call it twice, so it must keep nothing from the first text.
auto settings_parser(std::string_view default_install_root) {
  return [default_install_root](std::string_view text) -> std::optional<records::RawAppSettings> {
    auto settings = records::read_raw_app_settings_text(text, default_install_root);
    if (!settings) return std::nullopt;
    return std::move(*settings);
  };
}

}  // namespace

std::optional<records::RawAppSettings> read_settings_file(const fs::path& path,
                                                          std::string_view default_install_root) {
  return read_parsed_file<records::RawAppSettings>(path, settings_parser(default_install_root));
}

StoreRead<records::RawAppSettings> read_settings_with_backup(const fs::path& path,
                                                             std::string_view default_install_root) {
  return read_with_backup<records::RawAppSettings>(path, settings_parser(default_install_root));
}

std::optional<records::ProvenanceStore> read_provenance_file(const fs::path& path) {
  return read_parsed_file<records::ProvenanceStore>(
      path, [](std::string_view text) -> std::optional<records::ProvenanceStore> {
        auto store = records::read_provenance_text(text);
        if (!store) return std::nullopt;
        return std::move(*store);
      });
}

}  // namespace tvq::app
