#pragma once
// The install-transaction journal: one file per portable swap in the data
// folder's "install-transactions", written before each move the swap makes,
// so that a swap cut off by a crash can be finished or undone at the next
// start (install_tx_recovery.h). The journal also carries the change of
// Codex's own updater that the install asked for: applied when the install
// completes, undone when it is rolled back.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/journal_records.h"
#include "src/app/windows/codex_self_update.h"
#include "src/app/core/host.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

inline constexpr std::string_view install_tx_log_target = "zorv_tessarin_lib::app::install_tx";

using records::InstallTransaction;
using records::InstallTransactionKind;
using records::InstallTransactionStep;
using records::SelfUpdatePolicyTransition;

// Where the journals live and how a recorded change of Codex's updater is
// applied. The program's: the data folder and the settings-backed switch.
struct JournalContext {
  std::optional<std::filesystem::path> data_dir;
  std::function<std::expected<void, errors::ManagerError>(bool disabled)> apply_self_update;
};
JournalContext program_journal_context(const CodexSelfUpdateSwitch& self_update, const HostInfo& host);

// Seconds since the epoch; 0 for a clock set before it.
std::uint64_t unix_now();

std::optional<std::filesystem::path> install_transactions_dir(const JournalContext& context);
// Nothing without a data folder or for an id that is no plain file name.
std::optional<std::filesystem::path> install_transaction_path(const JournalContext& context,
                                                              const records::UncheckedName& id);

// A new journal at "prepared", on disk before it is returned; a change of
// Codex's own updater that the swap carries is in it from its first write.
std::expected<InstallTransaction, errors::ManagerError> begin_install_transaction(
    const JournalContext& context, InstallTransactionKind kind, const std::filesystem::path& install_path,
    const std::filesystem::path& new_path, const std::filesystem::path& backup_path, bool had_previous,
    std::optional<bool> was_running = std::nullopt,
    std::optional<SelfUpdatePolicyTransition> self_update_policy = std::nullopt);

// The step stays changed in memory when the write fails.
std::expected<void, errors::ManagerError> set_install_transaction_step(const JournalContext& context,
                                                                       InstallTransaction& tx,
                                                                       InstallTransactionStep step);
std::expected<void, errors::ManagerError> write_install_transaction(const JournalContext& context,
                                                                    const InstallTransaction& tx);

// A journal file read back. Beyond its form, its id must be a lower-case
// version-4 UUID naming the very file it came from: the id decides which
// file is later deleted, and the file may have been edited.
std::expected<InstallTransaction, errors::ManagerError> read_install_transaction(
    const std::filesystem::path& file);

// Removes the journal and the ".bak" copy its rewrites left (nothing reads
// that copy); a journal already gone counts as removed.
std::expected<void, errors::ManagerError> delete_install_transaction(const JournalContext& context,
                                                                     const records::UncheckedName& id);

// Completes a journal whose swap is finished on disk: "completed", the
// requested updater setting, then the file goes. Each failure stops there
// and leaves the journal for the next start.
std::expected<void, errors::ManagerError> complete_install_transaction(const JournalContext& context,
                                                                       InstallTransaction tx);

// The slot an install keeps its live journal in. Released while it still
// holds one (the install failed or stopped early), it runs
// install_tx_pending_note.
class InstallTransactionGuard {
 public:
  explicit InstallTransactionGuard(JournalContext context) : context_(std::move(context)) {}
  ~InstallTransactionGuard();
  InstallTransactionGuard(const InstallTransactionGuard&) = delete;
  InstallTransactionGuard& operator=(const InstallTransactionGuard&) = delete;

  void hold(InstallTransaction tx) { tx_ = std::move(tx); }
  std::optional<InstallTransaction> take();
  InstallTransaction* get() { return tx_ ? &*tx_ : nullptr; }
  const JournalContext& context() const { return context_; }

 private:
  JournalContext context_;
  std::optional<InstallTransaction> tx_;
};

// After a successful install; the warnings go into the install's report
// and never fail it.
std::vector<std::string> finalize_live_install_transaction(InstallTransactionGuard& guard);
// After the portable route put the old install back itself.
std::expected<void, errors::ManagerError> finalize_rolled_back_install_transaction(InstallTransactionGuard& guard);
// Leaves the journal for the recovery when anything may have moved or a
// policy change is pending; otherwise nothing happened and it goes quietly.
void install_tx_pending_note(InstallTransactionGuard& guard);

// What pending journals still need, kept from the staging cleanup: each
// journal's three paths, then the staging and rollback folders enclosing
// its staged copy and backup.
std::vector<std::filesystem::path> pending_transaction_paths(const JournalContext& context);
// The path equals, lies inside or contains one of the listed paths.
bool path_matches_any(const std::filesystem::path& path, const std::vector<std::filesystem::path>& paths);

}  // namespace tvq::app
