#pragma once
// The macOS update's perform work, which mac_perform_update runs as a
// blocking task: plan again and hold the user's confirmed expectation
// against it, stage through the plan-and-stage work with the checked bundle
// kept beside the installed one, close a Codex that runs from the bundle,
// then swap the bundles by the journalled route of mac_swap.h; when the
// swapped-in bundle fails its checks the previous one is put back. Log
// target zorv_tessarin_lib::app::mac_update.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/mac_update_records.h"
#include "records/operation_argument_records.h"
#include "src/app/macos/mac_swap.h"
#include "src/app/macos/mac_update.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

// The installed bundle or the plan moved on since the user confirmed.
errors::ManagerError mac_installed_changed(const records::MacPerformResumeExpectation& expected,
                                           const std::optional<records::InstalledMacCodex>& installed);
std::expected<void, errors::ManagerError> check_mac_perform_expectation(
    const records::MacPerformResumeExpectation& expected, const records::MacUpdateReport& plan);

std::expected<records::MacPerformReport, errors::ManagerError> perform_mac_update(
    const MacPerformEnv& env, const records::MacPerformResumeExpectation& expected);

// Where a fresh install goes: "Codex.app" in the system's applications
// folder, or in "$HOME/Applications" when that one cannot be written.
std::filesystem::path mac_fresh_install_path(const mac_engine::MacTools& tools);

// A fresh install on a Mac without Codex, through the same journalled route
// as the update with no previous bundle: the feed's target must still be
// `expected_build` with `expected_version` (the plan's version, or "build
// N"). Only a failed provenance record after the swap leaves the outcome's
// recovery action "record_provenance"; the install itself stands.
std::expected<records::MacInstallStatus, errors::ManagerError> install_mac_codex(
    const MacPerformEnv& env, const std::filesystem::path& install, std::uint64_t expected_build,
    const std::string& expected_version);

// Removes the managed bundle: a running Codex is closed first, the bundle
// leaves its place in one rename into the staging folder beside it and is
// removed there; its records are dropped and, unless `keep_codex_home`,
// "$HOME/.codex" is erased. Nothing installed or an external install
// changes nothing and answers `removed` false.
std::expected<records::MacUninstallReport, errors::ManagerError> uninstall_mac_codex(const MacPerformEnv& env,
                                                                                    bool keep_codex_home);

}  // namespace tvq::app
