#pragma once
// The MSIX-policy journal: an MSIX deployment that also switches Codex's own
// updater records the switch first, so that a manager that dies before the
// deployment's end settles it at the next start from the package that is
// registered then. At most one is pending; while it is, no new one is
// written.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex-win-engine/src/error.h"
#include "records/journal_records.h"
#include "src/app/windows/install_tx.h"
#include "src/app/core/oplock.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

inline constexpr std::string_view msix_policy_tx_log_target = "zorv_tessarin_lib::app::msix_policy_tx";

using records::MsixPolicyJournal;

struct MsixPolicyRecoverySummary {
  std::uint64_t scanned = 0, committed = 0, rolled_back = 0, failed = 0;
  bool operator==(const MsixPolicyRecoverySummary&) const = default;
};

std::optional<std::filesystem::path> msix_policy_journal_path(const JournalContext& context,
                                                              const records::UncheckedName& id);

std::expected<MsixPolicyJournal, errors::ManagerError> write_msix_policy_journal(const JournalContext& context,
                                                                                 std::string_view target_full_name,
                                                                                 bool previous_disabled,
                                                                                 bool requested_disabled);
std::expected<void, errors::ManagerError> delete_msix_policy_journal(const JournalContext& context,
                                                                     const records::UncheckedName& id);

enum class MsixPolicyValue : std::uint8_t { Previous, Requested };

// Applies the chosen value, then forgets the journal; a failed apply keeps
// it for the next start. Returns the warnings for the install's report.
std::vector<std::string> finalize_msix_policy_transaction(const JournalContext& context,
                                                          const MsixPolicyJournal& journal, MsixPolicyValue value);

// The slot the MSIX route keeps its live journal in; released while it still
// holds one, it runs msix_policy_pending_note.
class MsixPolicyGuard {
 public:
  explicit MsixPolicyGuard(JournalContext context) : context_(std::move(context)) {}
  ~MsixPolicyGuard();
  MsixPolicyGuard(const MsixPolicyGuard&) = delete;
  MsixPolicyGuard& operator=(const MsixPolicyGuard&) = delete;

  void hold(MsixPolicyJournal journal) { journal_ = std::move(journal); }
  std::optional<MsixPolicyJournal> take();
  const JournalContext& context() const { return context_; }

 private:
  JournalContext context_;
  std::optional<MsixPolicyJournal> journal_;
};

// The requested value when the package was deployed, else the previous one.
std::vector<std::string> finish_msix_policy_transaction(MsixPolicyGuard& guard, bool deployed);
void msix_policy_pending_note(MsixPolicyGuard& guard);

// Whether a readable entry of the listing has the extension "json".
bool journal_dir_has_json(const std::filesystem::path& folder);

// The registered OpenAI.Codex package's full name, none when there is none.
using RegisteredPackageQuery =
    std::function<std::expected<std::optional<std::string>, win_engine::WinEngineError>()>;

// Runs under the operation lock and is put off while it is busy: a journal
// whose deployment is still running in another instance is not settled.
MsixPolicyRecoverySummary recover_msix_policy_transactions(const OperationLock& lock, const JournalContext& context,
                                                           const RegisteredPackageQuery& registered_full_name);

}  // namespace tvq::app
