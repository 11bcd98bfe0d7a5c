#pragma once
// The macOS update's perform work, which mac_perform_update runs as a
// blocking task: plan again and hold the user's confirmed expectation
// against it, stage through the plan-and-stage work with the checked bundle
// kept beside the installed one, close a Codex that runs from the bundle,
// then swap the bundles under an install journal of kind "macos-swap":
//   <parent>/<name>                          the installed bundle
//   <parent>/<name>.rollback-<id>            the previous bundle, while swapping
//   <parent>/.zorv-tessarin-staging/macos-<id>/<name>   the new bundle, staged
// All three sit in one folder, so every move is a rename on one volume, and
// a rename never replaces what is already there. The swapped-in bundle is
// read and gated again; when that fails the previous bundle is put back.
// Log target zorv_tessarin_lib::app::mac_update.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/mac_update_records.h"
#include "records/operation_argument_records.h"
#include "src/app/install_tx.h"
#include "src/app/mac_swap_layout.h"
#include "src/app/mac_update.h"
#include "src/commands/progress_callbacks.h"
#include "src/errors/manager_error.h"
#include "src/platform/file_moves.h"

namespace tvq::app {

// The installed bundle or the plan moved on since the user confirmed.
errors::ManagerError mac_installed_changed(const records::MacPerformResumeExpectation& expected,
                                           const std::optional<records::InstalledMacCodex>& installed);
std::expected<void, errors::ManagerError> check_mac_perform_expectation(
    const records::MacPerformResumeExpectation& expected, const records::MacUpdateReport& plan);

struct MacPerformEnv {
  MacUpdateEnv update;
  JournalContext journal;
  commands::PhaseCallback phase = nullptr;
  commands::EvidenceCallback evidence = nullptr;
  // Closes every process running from the bundle (nothing: none may run).
  std::function<std::expected<void, errors::ManagerError>(const std::filesystem::path& bundle)> close_codex = nullptr;
  // Starts the installed Codex again.
  std::function<std::expected<void, errors::ManagerError>()> relaunch = nullptr;
  // The checks of the swapped-in bundle (nothing: the code-signature gate).
  std::function<std::expected<void, errors::ManagerError>(const std::filesystem::path& bundle)> gate = nullptr;
  // Never replaces an entry at the destination.
  std::function<std::optional<platform::FileMoveError>(const std::filesystem::path&, const std::filesystem::path&)>
      rename = platform::rename_folder;
};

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
