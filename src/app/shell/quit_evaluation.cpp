#include "src/app/shell/quit_evaluation.h"

#include "logging/log.h"
#include "src/app/core/download_flags.h"

namespace tvq::app {
namespace {

std::optional<RunningOperation> running_operation(OperationLockAccess& access) {
  const auto& active = access.state().active;
  if (active) return RunningOperation{.phase = active->phase, .kind = active->kind};
  // Another instance at work shows only as a held lock file; its phase is
  // unknown, so it is treated as the strictest one.
  if (access.lock_file_held_elsewhere()) {
    return RunningOperation{.phase = OperationPhase::Finishing, .kind = std::nullopt};
  }
  return std::nullopt;
}

void prepare_for_exit(OperationLockAccess& access, ShellFlags& flags) {
  // A lease armed for a command that never came would otherwise keep the
  // lock file locked until the process is gone.
  (void)access.release_unclaimed_detached();
  MAC_DOWNLOAD_CANCEL_REQUESTED.store(true);
  TVQ_INFO(mac_update_log_target, "macOS cancel download requested={}", request_mac_download_cancel());
  WIN_DOWNLOAD_CANCEL_REQUESTED.store(true);
  TVQ_INFO(win_update_log_target, "Windows cancel download requested={}", request_download_cancel());
  flags.quit_approved.store(true);
}

}  // namespace

QuitDecision evaluate_quit_request(const OperationLock& lock, bool confirm_close, bool confirmed,
                                   ShellFlags& flags) {
  QuitDecision decision = QuitAllow{};
  const bool readable = lock.with_locked_state([&](OperationLockAccess& access) {
    (void)access.reclaim_stale_lease();
    decision = quit_decision(confirm_close, running_operation(access));
    const bool goes_ahead = std::holds_alternative<QuitAllow>(decision) ||
                            (confirmed && std::holds_alternative<QuitConfirm>(decision));
    if (goes_ahead) prepare_for_exit(access, flags);
  });
  // A holder that failed halfway may have left anything behind: refuse as
  // if another instance were at work, so the user can try again.
  if (!readable) return other_process_quit_block();
  return decision;
}

QuitDecision current_quit_decision(const OperationLock& lock, ShellFlags& flags,
                                   const std::function<bool()>& read_confirm_close,
                                   bool confirmed) {
  if (flags.quit_approved.load()) return QuitAllow{};
  return evaluate_quit_request(lock, read_confirm_close(), confirmed, flags);
}

}  // namespace tvq::app
