/*
 * Plans, downloads ahead and automatically pre-downloads Windows updates. Each command gathers the
 * feed inputs from the settings, moves them into a named task for run_blocking, and answers with
 * the flattened result. Planning takes no lock, staging always takes the update guard, and
 * automatic staging takes it only when enabled. A guard that was taken before the inputs were
 * gathered is released on the failure path as well as after the task, in both cases ahead of the
 * answer.
 */
#include "src/commands/win_update_commands.h"

#include <optional>
#include <string>
#include <utility>

#include "src/app/core/install_common.h"
#include "src/app/windows/win_stage.h"
#include "src/app/windows/win_update_plan.h"
#include "src/commands/blocking_task.h"
#include "src/commands/command_arguments.h"
#include "src/commands/operation_guards.h"
#include "src/commands/windows_command_frame.h"
#include "src/errors/operation_lock_error.h"

namespace tvq::commands {
namespace {

using errors::ManagerError;
using errors::OperationLockError;

std::string write_report(const records::WinUpdateReport& report) { return records::write_win_update_report(report); }
std::string write_stage(const records::WinStagedUpdate& stage) { return records::write_win_staged_update(stage); }
std::string write_auto_stage(const records::WinAutoStageReport& report) {
  return records::write_win_auto_stage_report(report);
}

// Separates a lock that another operation holds, in this process or another, from other lock
// failures. Only the former may become a quiet skip in win_auto_stage_update_command.
bool lock_is_busy(const OperationLockError& error) {
  return error.kind == OperationLockError::Kind::BusySameProcess ||
         error.kind == OperationLockError::Kind::BusyOtherProcess;
}

}  // namespace

// Builds a normal report, not an error. With enabled true and allow_metered false, it echoes those
// two values and says attempted false, skipped true, reason "operation-busy", so the caller can
// tell a skip from a failed attempt.
records::WinAutoStageReport auto_stage_busy_result(bool enabled, bool allow_metered) {
  records::WinAutoStageReport report;
  report.enabled = enabled;
  report.allow_metered = allow_metered;
  report.attempted = false;
  report.skipped = true;
  report.reason = "operation-busy";
  report.notes = {std::string(auto_stage_busy_note)};
  return report;
}

// The tasks are named locals: GCC 12 mishandles lambdas with captures made
// inside a co_await expression.
boost::asio::awaitable<void> win_plan_update_command(CommandCall& call, CommandContext& context) {
  if (auto gate = require_windows(context.state); !gate) {
    reject_manager_error(call.response, gate.error());
    co_return;
  }
  // The inputs are gathered before the blocking task exists, so a refused source or proxy is
  // answered without starting any planning.
  auto inputs = gather_feed_inputs(context.state);
  if (!inputs) {
    reject_manager_error(call.response, inputs.error());
    co_return;
  }
  auto plan = [inputs = std::move(*inputs)] {
    return app::plan_windows_update(inputs.feed, inputs.context, inputs.install_mode, inputs.proxy);
  };
  // Failure can come from running the task or from the planning inside it; joined() folds both
  // into one expected for answer_outcome.
  const auto planned = joined(co_await run_blocking(context.runtime, std::move(plan)));
  answer_outcome(call.response, planned, write_report);
}

boost::asio::awaitable<void> win_stage_update_command(CommandCall& call, CommandContext& context) {
  if (auto gate = require_windows(context.state); !gate) {
    reject_manager_error(call.response, gate.error());
    co_return;
  }
  // The guard comes before the inputs, so the settings are read with the lock already held and a
  // busy lock is reported ahead of a bad source or proxy.
  auto acquired = acquire_operation_guard(context.state, app::OperationKind::Update);
  if (!acquired) {
    call.response.reject_error(acquired.error());
    co_return;
  }
  std::optional<app::OperationGuard> guard(std::move(*acquired));
  auto inputs = gather_feed_inputs(context.state);
  if (!inputs) {
    // The reset is explicit because the guard would otherwise live until the coroutine ends, after
    // the rejection has been sent.
    guard.reset();
    reject_manager_error(call.response, inputs.error());
    co_return;
  }
  // Nobody holds this operation's token: its progress is neither shown nor kept.
  auto stage = [inputs = std::move(*inputs)] {
    return app::stage_windows_update(inputs.feed, inputs.context, inputs.install_mode, app::ignore_progress(),
                                     inputs.proxy);
  };
  const auto staged = joined(co_await run_blocking(context.runtime, std::move(stage)));
  guard.reset();
  answer_outcome(call.response, staged, write_stage);
}

boost::asio::awaitable<void> win_auto_stage_update_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"enabled", bool>, Arg<"allowMetered", bool>>(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  const bool enabled = std::get<0>(*args);
  const bool allow_metered = std::get<1>(*args);
  if (auto gate = require_windows(context.state); !gate) {
    reject_manager_error(call.response, gate.error());
    co_return;
  }
  // Stays empty for a disabled request, which therefore never competes for the lock but still runs
  // the decision below and gets its report.
  std::optional<app::OperationGuard> guard;
  if (enabled) {
    // Acquires directly on the lock, not through acquire_operation_guard, because the raw
    // OperationLockError is needed to tell busy from other failures.
    auto acquired = app::OperationGuard::acquire(context.state.operation_lock, app::OperationKind::Update);
    if (!acquired && lock_is_busy(acquired.error())) {
      // A busy lock resolves the call. This is a background request, and the report carries the
      // reason for the skip.
      call.response.resolve(write_auto_stage(auto_stage_busy_result(enabled, allow_metered)));
      co_return;
    }
    // Remaining lock failures are rejected, so they aren't mistaken for another operation running.
    if (!acquired) {
      reject_manager_error(call.response, ManagerError::from_lock_error(acquired.error()));
      co_return;
    }
    guard.emplace(std::move(*acquired));
  }
  // A refused source or proxy fails even a request that would stage nothing.
  auto inputs = gather_feed_inputs(context.state);
  if (!inputs) {
    guard.reset();
    reject_manager_error(call.response, inputs.error());
    co_return;
  }
  // enabled travels into the task because auto_stage_windows_update is called for disabled
  // requests too and makes its decision from both flags.
  auto decide = [inputs = std::move(*inputs), enabled, allow_metered] {
    return app::auto_stage_windows_update(inputs.feed, inputs.context, enabled, allow_metered, inputs.install_mode,
                                          inputs.proxy);
  };
  const auto decided = joined(co_await run_blocking(context.runtime, std::move(decide)));
  // Does nothing when the request was disabled, since the optional is then empty.
  guard.reset();
  answer_outcome(call.response, decided, write_auto_stage);
}

}  // namespace tvq::commands
