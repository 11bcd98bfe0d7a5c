#pragma once
// Staging folders, the download cache, and the start-up cleanup of what
// earlier runs left below the staging root.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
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

// The folders the program stages in below the staging root, named
// "<prefix>-<uuid>". Their creators take one of these and the start-up
// cleanup sweeps exactly these, so no staging folder is made that nothing
// sweeps. ("update" is only swept: folders of that name come from earlier
// releases.)
enum class StagingPrefix : std::uint8_t { Update, Inspect, SkinInstall, MacUpdate, ManagerUpdate };
inline constexpr std::array<StagingPrefix, 5> staging_prefixes{StagingPrefix::Update, StagingPrefix::Inspect,
                                                               StagingPrefix::SkinInstall, StagingPrefix::MacUpdate,
                                                               StagingPrefix::ManagerUpdate};
// "update", "inspect", "skin-install", "mac-update", "manager-update".
std::string_view staging_prefix_name(StagingPrefix prefix);

// "<prefix>-<uuid>": the name of a fresh staging folder, for a creator that
// makes the folder itself.
std::string fresh_staging_name(StagingPrefix prefix);

// "<staging root>/<prefix>-<uuid>", created with its ancestors.
std::expected<std::filesystem::path, errors::ManagerError> create_staging_dir(StagingPrefix prefix);

// Beside an install, "<install's parent>/.zorv-tessarin-staging" holds what an
// install stages next to itself: a macOS bundle swap's "macos-<id>" and a
// Windows portable install's "portable-<id>". The start-up cleanup sweeps
// these names in every install place it is given.
inline constexpr std::string_view install_staging_folder_name = ".zorv-tessarin-staging";
inline constexpr std::string_view mac_swap_staging_prefix = "macos-";
inline constexpr std::string_view portable_install_staging_prefix = "portable-";
inline constexpr std::array<std::string_view, 2> install_staging_prefixes{mac_swap_staging_prefix,
                                                                         portable_install_staging_prefix};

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
  // Folders Codex is installed in (a Mac's applications folders, the
  // parent of the Windows install root): the install stagings in their
  // ".zorv-tessarin-staging" go whatever their age (no operation runs), and
  // that folder too once empty.
  std::vector<std::filesystem::path> install_places = {};
};

// Removes the staging folders of `staging_prefixes` and cached downloads
// older than the age limit, except protected ones, the install places'
// stagings, and the stores' leftover temporary files; touches nothing while
// an operation runs (here or in another instance, whose saves happen under
// the lock). Failures are logged and counted, never returned.
StagingCleanupSummary cleanup_staging(const StagingCleanupInputs& inputs);

// Component-by-component equality: "a/b/" equals "a/b", "a/./b" equals
// "a/b"; ".." is not resolved.
bool same_path_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tvq::app
