#pragma once
// Whether a folder may hold the portable Codex: an absolute folder outside
// system and program locations, empty or already a portable Codex, whose
// parent lets us create, rename and delete folders on a volume with room.
// Runs as a blocking task; refusals are internal errors with a Chinese text.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/core/host.h"
#include "src/errors/manager_error.h"

namespace tvq::commands {

inline constexpr std::uint64_t install_root_min_free_bytes = 1'073'741'824;
inline constexpr std::string_view install_probe_prefix = ".tessarin-install-test-";

enum class PathKind : std::uint8_t { Missing, Folder, Other };

using FsResult = std::expected<void, std::string>;

// The file-system steps of the checks; paths are UTF-8 texts.
struct InstallRootFs {
  // Links followed; a path that cannot be examined counts as missing.
  std::function<PathKind(const std::string&)> kind;
  // Whether the folder has no entries, or the system's error text.
  std::function<std::expected<bool, std::string>(const std::string&)> is_empty_folder;
  std::function<FsResult(const std::string&)> create_folders;
  std::function<FsResult(const std::string&, std::string_view bytes)> write_file;
  std::function<std::expected<std::uint64_t, errors::ManagerError>(const std::string&)> free_space;
};

InstallRootFs system_install_root_fs();

// What the Windows package engine contributes.
struct InstallRootEngine {
  // True when the engine's portable-root inspection accepts the folder; any
  // failure of the inspection is false.
  std::function<bool(const std::string&)> is_portable_codex_root;
  // A rename and a folder removal that wait while another process (a virus
  // scanner, an indexer) holds the folder; the label names the step in logs.
  std::function<FsResult(std::string_view label, const std::string& from, const std::string& to)> rename;
  std::function<FsResult(std::string_view label, const std::string& folder)> remove_tree;
};

// The Windows package engine's own steps.
InstallRootEngine win_engine_install_root_engine();

struct InstallRootHost {
  app::Platform platform = app::Platform::Windows;  // whose path rules apply
  std::vector<std::string> protected_locations;
  InstallRootFs fs;
  InstallRootEngine engine;
  std::function<std::string()> new_uuid;
};

// This machine: its platform's path rules, the protected locations of its
// environment, the real file system and random UUIDs.
InstallRootHost system_install_root_host(app::Platform platform, InstallRootEngine engine);
// The same with the Windows package engine's steps: what the commands use.
InstallRootHost system_install_root_host(app::Platform platform);

std::expected<bool, errors::ManagerError> folder_is_empty(const InstallRootHost& host, const std::string& path);

// The trimmed root, or why it is refused. Leaves nothing on disk: the root is
// not created and the probe folders are removed.
std::expected<std::string, errors::ManagerError> check_install_root(const InstallRootHost& host,
                                                                   std::string_view root);

// A folder chosen in the folder dialog: itself when it is empty, missing or a
// portable Codex, else its "Codex" subfolder; then checked as above.
std::expected<std::string, errors::ManagerError> resolve_picked_install_root(const InstallRootHost& host,
                                                                            std::string_view picked);

// The root a fresh Windows install uses: the default settings' install root.
// Other hosts have none: unsupported_platform.
std::expected<std::string, errors::ManagerError> win_default_install_root(const app::HostInfo& host);

}  // namespace tvq::commands
