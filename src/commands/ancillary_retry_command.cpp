/*
 * Reads the request, then takes one of two exclusive permissions before any work starts: a purge
 * claims a destructive lease with the caller's token, and any other retry acquires the adopt
 * guard. The request then goes to the Windows or macOS retry according to the host platform. The
 * permission is dropped before the outcome is answered.
 */
#include "src/commands/ancillary_retry_command.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "records/operation_argument_records.h"
#include "records/outcome_records.h"
#include "src/app/macos/mac_ancillary_retry.h"
#include "src/app/windows/win_ancillary_retry.h"
#include "src/commands/argument_readers.h"
#include "src/commands/command_arguments.h"
#include "src/commands/operation_guards.h"
#include "src/commands/respond.h"
#include "src/commands/update_context.h"
#include "src/commands/windows_command_frame.h"

namespace tvq::commands {
namespace {

using errors::ManagerError;

// Both the flag and the listed action are needed. With only one of them the request counts as an
// ordinary retry and needs neither confirmation nor token.
bool purge_requested(const records::AncillaryRetryRequest& request) {
  return request.purge_user_data &&
         std::ranges::find(request.actions, records::recovery_purge_user_data) != request.actions.end();
}

}  // namespace

void retry_ancillary_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"request", records::AncillaryRetryRequest>, Arg<"confirm", std::optional<bool>>,
                             Arg<"token", std::optional<std::string>>>(call);
  if (!args) return call.response.reject_text(args.error());
  auto& [request, confirm, token] = *args;

  // Either the lease of an armed uninstall or an adopt guard, held until the
  // answer is ready.
  std::optional<DestructiveLease> lease;
  std::optional<app::OperationGuard> guard;
  const bool purge = purge_requested(request);
  if (purge) {
    // A missing confirm counts as false. This check and the next come before the claim, so an
    // unconfirmed request leaves its token untouched.
    if (!confirm.value_or(false)) {
      return reject_manager_error(call.response, ManagerError::internal(std::string(purge_confirm_required_text)));
    }
    if (!token) {
      return reject_manager_error(call.response, ManagerError::internal(std::string(purge_token_required_text)));
    }
    auto claimed = claim_destructive_lease_of_kind(context.state, std::move(*token), uninstall_token_kinds,
                                                   app::OperationPhase::Committing);
    if (!claimed) return call.response.reject_error(claimed.error());
    lease.emplace(std::move(*claimed));
  } else {
    auto acquired = acquire_operation_guard(context.state, app::OperationKind::Adopt);
    if (!acquired) return call.response.reject_error(acquired.error());
    guard.emplace(std::move(*acquired));
  }

  // This value stands as the answer when the host is neither Windows nor macOS.
  std::expected<app::AncillaryRetryResult, ManagerError> result =
      std::unexpected(ManagerError::unsupported_platform());
  std::optional<std::string> path;
  if (request.path) path = request.path->unverified();
  if (context.state.host.platform == app::Platform::Windows) {
    result = app::retry_windows_ancillary(windows_update_context(context.state), request.actions, path, purge);
  } else if (context.state.host.platform == app::Platform::Macos) {
    // The purge runs only with the lease of a confirmed, armed token.
    result = app::retry_macos_ancillary(context.state.mac_tools, request.actions, path, lease.has_value());
  }
  // At most one of the two is engaged, and resetting an empty optional does nothing. Both are gone
  // before the caller can see the answer.
  lease.reset();
  guard.reset();
  answer_outcome(call.response, result, app::write_ancillary_retry_result);
}

}  // namespace tvq::commands
