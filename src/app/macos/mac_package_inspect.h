#pragma once
// A disk image or zip archive picked on a Mac, checked before it is
// offered: the Codex bundle is unpacked into a private staging folder under
// the package limits, passes the signature and Gatekeeper gate, and its
// version, architecture and minimum macOS are read and checked. The staging
// folder is removed on every way out; nothing of the package stays.
//
// The steps below the entry point stand on their own for the update
// archives, which are unpacked the same way.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "codex-mac-engine/src/team_id.h"
#include "codex-mac-engine/src/tools.h"
#include "records/release_records.h"
#include "src/app/macos/mac_package_limits.h"
#include "src/app/windows/release_selection.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

// Free bytes on the volume of a path: a figure, no figure (the system has
// none to give; the checks then pass), or a failure (which fails them).
using FreeSpaceQuery =
    std::function<std::expected<std::optional<std::uint64_t>, errors::ManagerError>(const std::filesystem::path&)>;

// The system's answer (free_disk_space), always a figure or a failure.
std::expected<std::optional<std::uint64_t>, errors::ManagerError> system_free_space(const std::filesystem::path& path);

// What an inspection runs with: the macOS tools, the free-space answer,
// the signing team the gate trusts, and the limits.
struct MacPackageEnv {
  const mac_engine::MacTools& tools;
  FreeSpaceQuery free_space = system_free_space;
  std::string team_id = std::string(mac_engine::CODEX_PUBLISHER_TEAM_ID);
  MacPackageLimits limits = {};
};

// "512 MiB" below 1 GiB (whole MiB, rounded), else "1.7 GiB" (one decimal).
std::string space_size_text(std::uint64_t bytes);

// dmg or zip, by the file's extension with ASCII letters compared in any
// case; nothing for anything else.
std::optional<records::ReleaseFormat> macos_package_format(const std::filesystem::path& package);

// Room for unpacking `unpacked_bytes` next to the work folder.
std::expected<void, errors::ManagerError> ensure_zip_extract_space(const MacPackageEnv& env,
                                                                  std::uint64_t unpacked_bytes,
                                                                  const std::filesystem::path& work);

// Mounts the image read-only at "dmg-mount" in the work folder, copies its
// one Codex bundle to `destination` and always detaches what it mounted.
std::expected<void, errors::ManagerError> inspect_dmg_package(const MacPackageEnv& env,
                                                             const std::filesystem::path& image,
                                                             const std::filesystem::path& work,
                                                             const std::filesystem::path& destination);

// Validates every entry, unpacks into "unzip" in the work folder and moves
// the one Codex bundle to `destination`.
std::expected<void, errors::ManagerError> inspect_zip_package(const MacPackageEnv& env,
                                                             const std::filesystem::path& archive,
                                                             const std::filesystem::path& work,
                                                             const std::filesystem::path& destination);

// The whole inspection of a picked package for the architecture the user
// chose; the record names the package as picked (a later install unpacks it
// again) and carries no package version.
std::expected<ReleasePackageSelection, errors::ManagerError> inspect_local_macos_package(
    const MacPackageEnv& env, const std::filesystem::path& package, records::ReleaseArch selected);

}  // namespace tvq::app
