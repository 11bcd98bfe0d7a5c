#pragma once
// Settles, at start-up, the install journals an earlier run left: from the
// step a journal reached and what is on disk it finishes the swap, undoes
// it, forgets the journal, or keeps it for the user. Runs under the
// operation lock, so another manager instance never settles a swap that is
// still under way.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "src/app/windows/install_tx.h"
#include "src/app/windows/journal_layout.h"
#include "src/app/core/oplock.h"
#include "src/errors/manager_error.h"
#include "platform/file_moves.h"

namespace tvq::app {

struct ClearLog {};
struct ContinueInstall {};
struct Rollback {};
struct FinishRollback {};
struct Complete {};
struct KeepManual {
  std::string reason;
};
using RecoveryAction = std::variant<ClearLog, ContinueInstall, Rollback, FinishRollback, Complete, KeepManual>;

// The variant's name; KeepManual adds its reason: KeepManual { reason: "…" }.
std::string recovery_action_debug(const RecoveryAction& action);

struct PathsOnDisk {
  bool install = false;
  bool backup = false;
  bool new_copy = false;
};

// The decision for one journal not yet completed or rolled back.
RecoveryAction decide_recovery_action(InstallTransactionStep step, bool had_previous, PathsOnDisk disk);

// The steps on disk the recovery takes; tests make a rename fail.
struct RecoveryFileSteps {
  // Never replaces an entry at the destination, not even an empty folder.
  std::function<std::optional<platform::FileMoveError>(const std::filesystem::path&, const std::filesystem::path&)>
      rename = platform::rename_folder;
};

struct InstallRecoverySummary {
  std::uint64_t scanned = 0, continued = 0, rolled_back = 0, completed = 0, cleared = 0, kept_manual = 0,
                failed = 0;
  bool operator==(const InstallRecoverySummary&) const = default;
};

InstallRecoverySummary recover_install_transactions(const OperationLock& lock, const JournalContext& context,
                                                    const InstallPathRules& rules = current_install_path_rules(),
                                                    const RecoveryFileSteps& steps = {});

// Removes a folder tree or a file; every error is ignored.
void remove_path_best_effort(const std::filesystem::path& path);

errors::ManagerError recovery_rename_error(const std::string& system_error);

}  // namespace tvq::app
