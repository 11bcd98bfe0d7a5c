#pragma once
// How commands use the operation lock: short guarded operations, tokens for
// the page, destructive leases that always end what they claimed, and the
// busy refusals of the configuration, routing and skin commands.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "records/error_record.h"
#include "src/app/core/oplock.h"
#include "src/errors/manager_error.h"
#include "src/state/manager_state.h"

namespace tvq::commands {

using records::CommandError;

inline constexpr std::string_view destructive_kind_refused_text = "仅 update/uninstall 操作可使用破坏性令牌";
inline constexpr std::string_view destructive_token_stale_text = "操作令牌无效或已过期，请重新检查后再确认";

// The kinds of token each destructive command takes: a token armed for one
// kind of work never authorises another.
// win_perform_update, mac_perform_update:
inline constexpr app::OperationKinds update_token_kinds{app::OperationKind::Update};
// win_install_historical_release, mac_install_historical_release (a fresh
// historical install runs under a begin_operation install token):
inline constexpr app::OperationKinds historical_install_token_kinds{app::OperationKind::Update,
                                                                    app::OperationKind::Install};
// win_uninstall, mac_uninstall, retry_ancillary with a purge:
inline constexpr app::OperationKinds uninstall_token_kinds{app::OperationKind::Uninstall};

// Begins a non-detached operation of `kind`; the guard ends it when it goes.
std::expected<app::OperationGuard, CommandError> acquire_operation_guard(
    const state::ManagerState& state, app::OperationKind kind);

// Bodies of begin_operation (any kind) and arm_destructive (update or
// uninstall only): a detached operation whose token the page hands on.
std::expected<std::string, CommandError> begin_operation(const state::ManagerState& state,
                                                         app::OperationKind kind);
std::expected<std::string, CommandError> arm_destructive(const state::ManagerState& state,
                                                         app::OperationKind kind);

// A claimed armed operation. Dropping it (however the command ends, its
// future destroyed included) records the outcome when asked to and then
// ends the operation. Moving hands that duty over.
class DestructiveLease {
 public:
  DestructiveLease(std::string token, app::OperationLock lock, bool record_outcome);
  DestructiveLease(DestructiveLease&& other) noexcept;
  DestructiveLease& operator=(DestructiveLease&& other) noexcept;
  DestructiveLease(const DestructiveLease&) = delete;
  DestructiveLease& operator=(const DestructiveLease&) = delete;
  ~DestructiveLease();

  // Empty once the lease was dropped or moved from.
  const std::optional<std::string>& token() const { return token_; }
  const app::OperationLock& lock() const { return lock_; }
  bool record_outcome() const { return record_outcome_; }
  bool succeeded() const { return succeeded_; }
  // Set just before the lease goes when the work succeeded.
  void set_succeeded(bool succeeded) { succeeded_ = succeeded; }

  // A failure is ignored.
  void set_phase(app::OperationPhase phase) const;

  // What the destructor does, now; later calls do nothing.
  void drop();

 private:
  std::optional<std::string> token_;
  app::OperationLock lock_;
  bool record_outcome_;
  bool succeeded_ = false;
};

// Claims an armed operation whose kind is in `accepted`; the lease records
// the outcome when dropped.
std::expected<DestructiveLease, CommandError> claim_destructive_lease(const state::ManagerState& state,
                                                                      std::string token,
                                                                      app::OperationKinds accepted);
// The same, moving the operation to `phase`; this lease records nothing.
std::expected<DestructiveLease, CommandError> claim_destructive_lease_of_kind(
    const state::ManagerState& state, std::string token, app::OperationKinds accepted,
    app::OperationPhase phase);

// An invalid or expired token asks the page to check again before
// confirming (stale_expectation); other lock failures are operation_busy.
CommandError map_destructive_token_error(const errors::OperationLockError& error);

// A download stopped by the pause command (the work failed as cancelled)
// becomes a paused operation when the lease records its outcome.
void confirm_paused_download(const DestructiveLease& lease, const errors::ManagerError& error);

// Work that failed while committing or finishing may have changed things.
void mark_outcome_ambiguous_if_committing(const DestructiveLease& lease);

// Refuses with operation_busy while this process runs any operation.
std::expected<void, CommandError> ensure_no_install_running(const state::ManagerState& state);

// Refuses with engine_error while this process runs any operation or
// another instance holds the lock file.
std::expected<void, CommandError> ensure_no_operation_running(const state::ManagerState& state);

}  // namespace tvq::commands
