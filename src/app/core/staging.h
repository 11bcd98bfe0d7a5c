#pragma once
// Staging folders, the download cache, and the start-up cleanup of what
// earlier runs left below the staging root.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "src/errors/io_error.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

// 64-bit FNV-1a.
std::uint64_t fnv1a_64(std::string_view bytes);

// "<staging root>/downloads/<16 hex digits of the key's digest>-<clean
// name>"; creates the folder, not the file. The same key and name always
// give the same path.
std::expected<std::filesystem::path, errors::ManagerError> download_cache_path(
    std::string_view key, std::string_view file_name);

// Removes the download cache; a cache that does not exist counts as done.
std::expected<void, errors::IoError> discard_download_cache();

// "<staging root>/<prefix>-<uuid>", created with its ancestors.
std::expected<std::filesystem::path, errors::ManagerError> create_staging_dir(
    std::string_view prefix);

// Removes a private staging folder, whatever is in it, when the scope ends.
struct RemoveFolderOnExit {
  std::filesystem::path folder;
  ~RemoveFolderOnExit() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

struct StagingCleanupSummary {
  std::uint64_t scanned = 0;
  std::uint64_t removed = 0;
  std::uint64_t failed = 0;
  bool skipped_busy = false;

  bool operator==(const StagingCleanupSummary&) const = default;
};

// Entries younger than this (since their last change) are left alone.
inline constexpr std::chrono::seconds staging_cleanup_age{1800};

struct StagingCleanupInputs {
  // Whether an operation runs here or in another manager instance.
  std::function<bool()> is_busy = {};
  // Paths unfinished install transactions still need, with their enclosing
  // staging folders.
  std::function<std::vector<std::filesystem::path>()> pending_transaction_paths = {};
  // The data folder, whose stores' temporary files left by a write cut off
  // by a crash go too (there and in the folders directly inside it).
  std::optional<std::filesystem::path> store_folder = std::nullopt;
  // Further folders stores write into, each swept itself (not the folders
  // inside it) for the same temporary names only.
  std::vector<std::filesystem::path> more_store_folders = {};
  // Folders Codex bundles are installed in: the macOS update stagings in
  // their ".zorv-tessarin-staging" go whatever their age (no operation runs),
  // and that folder too once empty.
  std::vector<std::filesystem::path> bundle_places = {};
};

// Removes "update-*", "inspect-*" and "skin-install-*" staging folders and cached downloads
// older than the age limit, except protected ones, the bundle places'
// update stagings, and the stores' leftover temporary files; touches nothing while an operation runs (here
// or in another instance, whose saves happen under the lock). Failures are
// logged and counted, never returned.
StagingCleanupSummary cleanup_staging(const StagingCleanupInputs& inputs);

// Component-by-component equality: "a/b/" equals "a/b", "a/./b" equals
// "a/b"; ".." is not resolved.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tvq::app
