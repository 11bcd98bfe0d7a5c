#pragma once
// Making the routing component runnable: reuse an install that runs, else
// the ready-made package from the component service, else the package
// manager over a Node (the private runtime, a suitable Node of the
// machine, or a private runtime downloaded and checked against the
// distribution's checksum list); then the service is started. Installs in
// one process run one at a time: the temporary names carry only the
// process id, and a second caller (a command, a sign-in) waits and then
// finds the first one's install.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/routing_status_records.h"
#include "src/app/routing/component_download.h"
#include "src/app/routing/quorix_cli.h"
#include "src/app/routing/quorix_profile.h"
#include "src/app/routing/quorix_service.h"
#include "src/app/core/service_addresses.h"
#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

inline constexpr std::string_view component_index_path = "/components/quorix/index.json";
inline constexpr std::string_view component_raw_index_path =
    "/zorvdev0/zorv-tessarin/main/components/quorix/index.json";
inline constexpr std::string_view component_package_spec = "@pelmor08/quorix@2.22.0";
// The package manager runs lifecycle scripts of a whole dependency tree;
// a hung one must not hold the install forever.
inline constexpr std::chrono::minutes package_manager_deadline{15};

struct InstallSettings {
  ServiceAddresses addresses = service_addresses();
  QuorixProfile profile = current_quorix_profile();
  QuorixRunOptions run;
  ServiceOptions service;
  std::chrono::nanoseconds package_manager_deadline = routing::package_manager_deadline;
  // Transfer limits; the trust anchor comes from `addresses`.
  ComponentDownloadOptions download;
};

// The index addresses in the order they are tried.
std::vector<std::string> component_index_addresses(const ServiceAddresses& addresses);
// "<node host>/dist/v22.19.0".
std::string node_dist_base(const ServiceAddresses& addresses);

// One plain file-name part: [A-Za-z0-9._+-], neither "." nor "..".
bool plain_name_part(std::string_view text);

// The ready-made package: index, cached or downloaded archive, digest,
// unpack into components/current/<target>.
std::expected<void, ManagerError> install_ready_made(const InstallSettings& settings);

// The digest a checksum list gives for `archive_name`: lines end at a line
// feed (a carriage return before it dropped), pieces split at white space,
// leading "*"s of the name dropped; the first line naming it exactly wins.
std::optional<std::string> node_archive_digest(std::string_view list, std::string_view archive_name);

// The private runtime's npm-cli.js when it is a regular file.
std::optional<std::filesystem::path> npm_cli_path(const QuorixProfile& profile = current_quorix_profile());

// Downloads (or reuses the cached) Node archive and unpacks it as the
// private runtime.
std::expected<void, ManagerError> install_private_node(const InstallSettings& settings);

// What the package manager is run with.
struct PackageRunner {
  std::filesystem::path program;
  std::optional<std::string> leading_argument;      // npm-cli.js
  std::optional<std::filesystem::path> path_first;  // put first on PATH
  friend bool operator==(const PackageRunner&, const PackageRunner&) = default;
};

// The private Node (it must have its npm), else a supported Node of the
// machine with its package manager, else a private runtime installed now.
std::expected<PackageRunner, ManagerError> choose_package_runner(const InstallSettings& settings);

// The PATH value with `folder` first: the inherited entries follow, joined
// with the running platform's separator; nothing when they cannot be joined.
std::optional<std::string> path_with_first(const std::filesystem::path& folder);

std::expected<void, ManagerError> install_with_package_manager(const InstallSettings& settings);

// Reuse, ready-made, package manager, then the service's start.
std::expected<records::QuorixStatus, ManagerError> install_component(const InstallSettings& settings = {});

}  // namespace tvq::app::routing
