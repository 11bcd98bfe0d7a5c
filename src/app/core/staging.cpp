/*
 * Creates uniquely named staging folders and repeatable download cache paths below one staging
 * root, and sweeps what is left there, beside installs and in the store folders. cleanup_staging
 * drives the sweep: it asks whether an operation runs, then takes the protected paths and one
 * clock reading, and hands them to the helpers that need them. The helpers share a single summary
 * by reference and add their counts to it, so one folder that cannot be read or removed is logged
 * or passed over while the sweep goes on.
 */
#include "src/app/core/staging.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <system_error>

#include "codex-win-engine/src/portable_install.h"
#include "logging/log.h"
#include "src/app/core/log_text.h"
#include "src/app/core/json_store.h"
#include "src/app/core/name_text.h"
#include "src/app/core/paths.h"
#include "platform/path_text.h"
#include "platform/random_uuid.h"
#include "common/utf8.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view staging_log = "zorv_tessarin_lib::app::staging";

// The portable install names its staging in the engine, which cannot see
// this list: the two must agree, or its folders would never be swept.
static_assert(win_engine::portable_staging_folder_name == install_staging_folder_name);
static_assert(win_engine::portable_staging_prefix == portable_install_staging_prefix);

// "<name>-" of one of ours, the name being valid UTF-8.
bool is_staging_folder_name(std::string_view name) {
  if (!common::is_valid_utf8(name)) return false;
  for (const StagingPrefix prefix : staging_prefixes) {
    const std::string_view start = staging_prefix_name(prefix);
    // The strict size test keeps the index in range and the dash ends the prefix: "update-1f"
    // matches, "update" and "updates-1" do not.
    if (name.size() > start.size() && name.starts_with(start) && name[start.size()] == '-') return true;
  }
  return false;
}

// These prefixes already end in their dash, so a plain starts_with is enough here, unlike in
// is_staging_folder_name.
bool is_install_staging_name(std::string_view name) {
  if (!common::is_valid_utf8(name)) return false;
  for (const std::string_view prefix : install_staging_prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// Iterating "a/b/" yields a last, empty part and "a/./b" yields a ".", and both are dropped so
// that spellings of one path compare equal. ".." stays a part: "a/x/../b" has four and differs
// from "a/b".
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts;
  for (const fs::path& part : path) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  return parts;
}

// Matches whole paths only. A folder is not protected because something inside it is, so the list
// must name the enclosing staging folder as well.
bool is_protected(const fs::path& path, const std::vector<fs::path>& protected_paths) {
  for (const fs::path& candidate : protected_paths) {
    if (same_path_components(path, candidate)) return true;
  }
  return false;
}

// Old enough to remove: readable, not in the future, not younger than the
// limit.
bool old_enough(const fs::directory_entry& entry, fs::file_time_type now) {
  // An unreadable time counts as too young, so doubt keeps the entry. The limit itself is old
  // enough: with 1800 seconds, a change 1800 seconds ago passes and one 1799 seconds ago does not.
  std::error_code ec;
  const fs::file_time_type changed = entry.last_write_time(ec);
  if (ec || changed > now) return false;
  return now - changed >= staging_cleanup_age;
}

// remove_all may have deleted part of the tree before it fails. Such a folder counts as failed,
// not removed, and what remains is left for a later sweep.
void remove_staging_folder(const fs::path& folder, StagingCleanupSummary& summary) {
  std::error_code remove_error;
  fs::remove_all(folder, remove_error);
  if (remove_error) {
    ++summary.failed;
    TVQ_DEBUG(staging_log, "staging cleanup failed path={} error={}", log_path(folder), remove_error.message());
  } else {
    ++summary.removed;
    TVQ_DEBUG(staging_log, "staging cleanup removed path={}", log_path(folder));
  }
}

// A folder is counted as scanned before the protection and age tests, so scanned can exceed
// removed plus failed. With one protected, one young and one old folder that goes, the counts are
// scanned 3, removed 1.
void clean_staging_folders(const fs::path& root, const std::vector<fs::path>& protected_paths,
                           fs::file_time_type now, StagingCleanupSummary& summary) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) {
    TVQ_DEBUG(staging_log, "staging cleanup found no root path={}", log_path(root));
    return;
  }
  for (const fs::directory_entry& entry : it) {
    if (!is_staging_folder_name(platform::path_to_utf8(entry.path().filename()))) continue;
    // Links are not followed: only a real folder is ours to remove.
    std::error_code type_error;
    // is_directory answers for the target of a link, so a link to a folder would pass it; the
    // second test is what keeps links out.
    if (!entry.is_directory(type_error) || entry.is_symlink(type_error)) continue;
    ++summary.scanned;
    if (is_protected(entry.path(), protected_paths)) {
      TVQ_INFO(staging_log, "staging cleanup skipped protected path={}", log_path(entry.path()));
      continue;
    }
    if (!old_enough(entry, now)) continue;
    remove_staging_folder(entry.path(), summary);
  }
}

// Looks at regular files whatever their name, and leaves the folder itself in place. Unlike in
// clean_staging_folders, a file is counted as scanned only after the age and protection tests, so
// each one counted ends as removed or failed.
void clean_download_cache(const fs::path& folder, const std::vector<fs::path>& protected_paths,
                          fs::file_time_type now, StagingCleanupSummary& summary) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    std::error_code type_error;
    if (!entry.is_regular_file(type_error) || entry.is_symlink(type_error)) continue;
    if (!old_enough(entry, now)) continue;
    if (is_protected(entry.path(), protected_paths)) continue;
    ++summary.scanned;
    std::error_code remove_error;
    fs::remove(entry.path(), remove_error);
    if (remove_error) {
      ++summary.failed;
      TVQ_DEBUG(staging_log, "download cache cleanup failed path={} error={}",
                log_path(entry.path()), remove_error.message());
    } else {
      ++summary.removed;
      TVQ_DEBUG(staging_log, "download cache cleanup removed path={}", log_path(entry.path()));
    }
  }
}

// Takes no clock reading, because age does not matter here. That rests on cleanup_staging having
// returned early when an operation runs; calling this without that check could delete a staging
// folder in use.
void clean_install_place(const fs::path& place, const std::vector<fs::path>& protected_paths,
                         StagingCleanupSummary& summary) {
  const fs::path folder = place / platform::path_from_utf8(install_staging_folder_name);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    if (!is_install_staging_name(platform::path_to_utf8(entry.path().filename()))) continue;
    std::error_code type_error;
    if (!entry.is_directory(type_error) || entry.is_symlink(type_error)) continue;
    ++summary.scanned;
    if (is_protected(entry.path(), protected_paths)) {
      TVQ_INFO(staging_log, "staging cleanup skipped protected path={}", log_path(entry.path()));
      continue;
    }
    remove_staging_folder(entry.path(), summary);
  }
  // Unlike remove_all, remove refuses a folder that still holds something, so a protected staging
  // or a foreign file keeps it. The error is not looked at, since that outcome is expected.
  fs::remove(folder, ec);  // only when empty
}

// Scanned is derived from the two outcomes: a sweep with 3 removed and 1 failed adds 4 to it.
void add_sweep(const TemporarySweep& sweep, StagingCleanupSummary& summary) {
  summary.scanned += sweep.removed + sweep.failed;
  summary.removed += sweep.removed;
  summary.failed += sweep.failed;
}

// The folder and the folders directly in it (the journals' folders).
void clean_store_temporaries(const fs::path& folder, StagingCleanupSummary& summary) {
  add_sweep(sweep_store_temporaries(folder), summary);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    std::error_code type_error;
    // Linked folders are passed over, so the sweep does not reach through a link into files kept
    // elsewhere.
    if (entry.is_directory(type_error) && !entry.is_symlink(type_error)) {
      add_sweep(sweep_store_temporaries(entry.path()), summary);
    }
  }
}

}  // namespace

// Roots are compared first because relative_path drops them: "/a" and "a" would otherwise have the
// same parts. The comparison is by text alone and does not touch the disk.
bool same_path_components(const fs::path& a, const fs::path& b) {
  if (a.has_root_directory() != b.has_root_directory() || a.root_name() != b.root_name()) {
    return false;
  }
  return components(a.relative_path()) == components(b.relative_path());
}

// The xor comes before the multiplication, which is what makes this the 1a variant, and the
// product wraps modulo 2^64. The cast keeps bytes above 0x7F from being sign-extended where char
// is signed. Cache file names contain the result, so any change here makes files cached earlier
// impossible to find.
std::uint64_t fnv1a_64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// The key's digest keeps downloads with the same file name apart, while the cleaned name keeps the
// file recognisable. Whether a file already lies at the path is for the caller to check.
std::expected<fs::path, errors::ManagerError> download_cache_path(std::string_view key,
                                                                  std::string_view file_name) {
  const auto root = staging_root();
  if (!root) {
    return std::unexpected(errors::ManagerError::internal(fmt::format("创建下载缓存目录失败: {}", root.error())));
  }
  const fs::path folder = *root / "downloads";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return std::unexpected(
        errors::ManagerError::internal(fmt::format("创建下载缓存目录失败: {}", ec.message())));
  }
  std::string clean;
  sanitize_name_component(file_name, clean);
  // Dots at both ends are cut after cleaning. For "..setup.exe." first is 2 and the last other
  // character is at 10, so 9 characters remain: "setup.exe". A name of dots alone becomes empty
  // and takes the fallback name below.
  const std::size_t first = clean.find_first_not_of('.');
  if (first == std::string::npos) {
    clean.clear();
  } else {
    clean = clean.substr(first, clean.find_last_not_of('.') - first + 1);
  }
  if (clean.empty()) clean = "download.bin";
  // The zero padding keeps the digest at 16 digits even when its leading digits are zero.
  return folder / fmt::format("{:016x}-{}", fnv1a_64(key), clean);
}

// Deletes the whole cache at once, without the age and protection tests of clean_download_cache,
// so the caller must know that no download in it is still needed.
std::expected<void, errors::IoError> discard_download_cache() {
  const auto root = staging_root();
  // A missing root comes with a text but no system error code, so permission_denied is supplied to
  // fill the IoError.
  if (!root) return std::unexpected(errors::IoError{std::make_error_code(std::errc::permission_denied), root.error()});
  std::error_code ec;
  fs::remove_all(*root / "downloads", ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected(errors::IoError::from(ec));
  }
  return {};
}

// These words are part of folder names on disk, and the cleanup matches them. Renaming one leaves
// folders made under the old word unswept.
std::string_view staging_prefix_name(StagingPrefix prefix) {
  switch (prefix) {
    case StagingPrefix::Update: return "update";
    case StagingPrefix::Inspect: return "inspect";
    case StagingPrefix::SkinInstall: return "skin-install";
    case StagingPrefix::MacUpdate: return "mac-update";
    case StagingPrefix::ManagerUpdate: return "manager-update";
  }
  return "update";
}

std::string fresh_staging_name(StagingPrefix prefix) {
  return fmt::format("{}-{}", staging_prefix_name(prefix), platform::random_uuid_v4());
}

// The folder belongs to the caller, who should remove it when done. One left behind stays until a
// cleanup finds it old enough and unprotected.
std::expected<fs::path, errors::ManagerError> create_staging_dir(StagingPrefix staging_prefix) {
  const std::string_view prefix = staging_prefix_name(staging_prefix);
  const auto root = staging_root();
  if (!root) {
    TVQ_ERROR(staging_log, "failed to create staging directory path=<unavailable> prefix={} error={}", prefix,
              root.error());
    return std::unexpected(errors::ManagerError::internal(fmt::format("创建暂存目录失败: {}", root.error())));
  }
  const fs::path path = *root / fresh_staging_name(staging_prefix);
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) {
    TVQ_ERROR(staging_log, "failed to create staging directory path={} prefix={} error={}",
              log_path(path), prefix, ec.message());
    return std::unexpected(
        errors::ManagerError::internal(fmt::format("创建暂存目录失败: {}", ec.message())));
  }
  TVQ_INFO(staging_log, "created staging directory path={} prefix={}", log_path(path), prefix);
  return path;
}

// The busy test must come first, before anything is listed or deleted. An is_busy that is not set
// counts as not busy.
StagingCleanupSummary cleanup_staging(const StagingCleanupInputs& inputs) {
  StagingCleanupSummary summary;
  if (inputs.is_busy && inputs.is_busy()) {
    TVQ_INFO(staging_log, "staging cleanup skipped skipped_busy=true");
    summary.skipped_busy = true;
    return summary;
  }
  // Fetched once, after the busy test, and used for staging folders, downloads and install places
  // alike. Without the callback nothing is protected.
  const std::vector<fs::path> protected_paths =
      inputs.pending_transaction_paths ? inputs.pending_transaction_paths() : std::vector<fs::path>{};
  // One reading of the file clock serves both age tests. An entry changed while the sweep runs is
  // then later than now, and old_enough keeps it.
  const fs::file_time_type now = fs::file_time_type::clock::now();
  // A missing root skips only these two sweeps; install places and store folders are still handled
  // below.
  if (const auto root = staging_root()) {
    clean_staging_folders(*root, protected_paths, now, summary);
    clean_download_cache(*root / "downloads", protected_paths, now, summary);
  } else {
    TVQ_DEBUG(staging_log, "staging cleanup found no root path=<unavailable> error={}", root.error());
  }
  for (const fs::path& place : inputs.install_places) clean_install_place(place, protected_paths, summary);
  if (inputs.store_folder) clean_store_temporaries(*inputs.store_folder, summary);
  for (const fs::path& folder : inputs.more_store_folders) add_sweep(sweep_store_temporaries(folder), summary);
  TVQ_INFO(staging_log, "staging cleanup summary scanned={} removed={} failed={}", summary.scanned,
           summary.removed, summary.failed);
  return summary;
}

}  // namespace tvq::app
