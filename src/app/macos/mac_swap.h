#pragma once
// The journalled swap that puts a checked Codex bundle at its install path
// on a Mac, shared by the update, the fresh install and the install of an
// older release. Beside the install path <parent>/<name>:
//   <parent>/<name>.rollback-<id>                        the previous bundle, while swapping
//   <parent>/.zorv-tessarin-staging/macos-<id>/<name>    the new bundle, staged
// All sit in one folder, so every move is a rename on one volume, and a
// rename never replaces what is already there. The install journal (kind
// "macos-swap") is written before anything moves and carries a change of
// Codex's own updater, so a start after a crash puts back or finishes both.
// The swapped-in bundle is read and gated again; when that fails the swap
// is undone. Log target zorv_tessarin_lib::app::mac_update.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/mac_update_records.h"
#include "records/operation_argument_records.h"
#include "src/app/windows/install_tx.h"
#include "src/app/macos/mac_swap_layout.h"
#include "src/app/macos/mac_update.h"
#include "src/commands/progress_callbacks.h"
#include "src/errors/manager_error.h"
#include "platform/file_moves.h"

namespace tvq::app {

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

void report_mac_phase(const MacPerformEnv& env, OperationPhase phase);

// The caller's download progress, with the kill suite's stop point inside
// a transfer; it borrows `env`.
MacUpdateEnv mac_download_with_stop_point(const MacPerformEnv& env);

// The folders of one swap, fixed once the install path is known.
struct MacSwapPlace {
  std::filesystem::path install;
  std::filesystem::path backup;
  std::filesystem::path staging;  // <parent>/.zorv-tessarin-staging/macos-<id>
  std::filesystem::path new_bundle;
};

// Removes the staging folder, and the shared one above it once empty,
// unless a journal left for the recovery still needs what is in it.
struct MacStagingCleanup {
  std::optional<std::filesystem::path> folder;
  bool keep = false;
  ~MacStagingCleanup() {
    if (!keep) remove_now();
  }
  void remove_now();
};

// Makes the staging folder beside `install`, where the checked bundle is
// unpacked, and hands it to the clean-up.
std::expected<MacUnpackPlace, errors::ManagerError> mac_stage_beside(const std::filesystem::path& install,
                                                                    std::optional<MacSwapPlace>& place,
                                                                    MacStagingCleanup& staging);

// What the swapped-in bundle must report: its CFBundleVersion and, unless
// empty, its CFBundleShortVersionString.
struct MacBundleExpectation {
  std::uint64_t build = 0;
  std::string short_version;
};

struct MacSwapRequest {
  bool had_previous = false;
  bool was_running = false;
  MacBundleExpectation expected;
  // A change of Codex's own updater, journalled and then applied by
  // `persist` before the first rename.
  std::optional<records::SelfUpdatePolicyTransition> transition = std::nullopt;
  commands::SelfUpdatePolicyCallback persist = nullptr;
  std::string_view label = "update";  // in the log
};

struct MacSwapResult {
  // The swapped-in bundle failed its checks and the swap was undone.
  std::optional<errors::ManagerError> refused;
  std::optional<std::string> quarantine_warning;
  // The new bundle's provenance record could not be saved.
  std::optional<std::string> provenance_failed;
  std::vector<std::string> journal_notes;
};

// An error leaves the journal (and the staged bundle) for the start-up
// recovery whenever anything may have moved.
std::expected<MacSwapResult, errors::ManagerError> swap_in_mac_bundle(const MacPerformEnv& env,
                                                                     const MacSwapPlace& place,
                                                                     MacStagingCleanup& staging,
                                                                     const MacSwapRequest& request);

// The status after a swap into an empty place: "managed", or, when only
// the provenance record failed, the install standing with its outcome
// asking for "record_provenance".
records::MacInstallStatus mac_install_status_after_swap(const mac_engine::MacTools& tools,
                                                        const std::filesystem::path& install,
                                                        const MacSwapResult& swapped);

// Joins warnings with the install reports' separator.
void add_mac_warning(std::optional<std::string>& warnings, const std::string& warning);

}  // namespace tvq::app
