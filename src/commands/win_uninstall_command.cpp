/*
 * Removes the managed Codex install once the caller has confirmed and presented an armed uninstall
 * token. The checks run from cheapest to most binding: arguments, platform, confirmation, then the
 * claim of the lease. Only after the claim does the removal start, in a blocking task, and the
 * lease lasts until that task has finished.
 */
#include "src/commands/win_uninstall_command.h"

#include <optional>
#include <string>
#include <utility>

#include "records/win_update_records.h"
#include "src/app/windows/win_uninstall.h"
#include "src/commands/argument_readers.h"
#include "src/commands/blocking_task.h"
#include "src/commands/command_arguments.h"
#include "src/commands/operation_guards.h"
#include "src/commands/update_context.h"
#include "src/commands/windows_command_frame.h"

namespace tvq::commands {
namespace {

std::string write_uninstall_report(const records::WinUninstallReport& report) {
  return records::write_win_uninstall_report(report);
}

}  // namespace

boost::asio::awaitable<void> win_uninstall_command(CommandCall& call, CommandContext& context) {
  auto read = read_arguments<Arg<"confirm", bool>, Arg<"token", std::string>, Arg<"purgeUserData", bool>>(call);
  if (!read) {
    call.response.reject_text(read.error());
    co_return;
  }
  // These names refer into *read, so moving token below empties the string held there; it must not
  // be read after the claim.
  auto& [confirm, token, purge_user_data] = *read;
  if (auto gate = require_windows(context.state); !gate) {
    reject_manager_error(call.response, gate.error());
    co_return;
  }
  // Refused before the claim, so the armed token stays usable.
  if (!confirm) {
    reject_manager_error(call.response,
                         errors::ManagerError::internal(std::string(uninstall_confirm_refused_text)));
    co_return;
  }
  // The claim is limited to uninstall_token_kinds, so a token armed for another kind of operation
  // is not meant to start a removal.
  auto claimed = claim_destructive_lease_of_kind(context.state, std::move(token), uninstall_token_kinds,
                                                 app::OperationPhase::Committing);
  if (!claimed) {
    call.response.reject_error(claimed.error());
    co_return;
  }
  std::optional<DestructiveLease> lease(std::move(*claimed));
  // The install system and update context are made before the task starts and captured by value,
  // along with a copy of the purge flag.
  auto uninstall = [system = context.windows.install_system(context.state),
                    update_context = windows_update_context(context.state), purge = purge_user_data] {
    return app::uninstall_windows_codex(system, update_context, true, purge);
  };
  auto outcome = joined(co_await run_blocking(context.runtime, std::move(uninstall)));
  // The lease ends before the answer goes out, whether the removal succeeded or failed.
  lease.reset();
  answer_outcome(call.response, outcome, write_uninstall_report);
}

}  // namespace tvq::commands
