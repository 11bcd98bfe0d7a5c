/*
 * Plans, downloads and performs the update of an installed macOS Codex, each as a blocking task
 * whose result is written back to the page. Control passes from argument reading through the host
 * check to a lock claim of rising strength: none for a plan, a guard for staging, a lease for
 * performing. Progress, phases and evidence reach the operation lock under the token of that
 * claim. The perform path depends on order: resume data is stored before the work, the lock is
 * settled after it, and only then is the lease dropped.
 */
#include "src/commands/mac_update_commands.h"

#include <utility>

#include "records/mac_update_records.h"
#include "records/operation_records.h"
#include "src/app/core/staging.h"
#include "src/commands/blocking_task.h"
#include "src/commands/mac_update_work.h"
#include "src/commands/macos_only.h"
#include "src/commands/operation_guards.h"
#include "src/commands/progress_callbacks.h"
#include "src/commands/windows_command_frame.h"

namespace tvq::commands {
namespace {

using errors::ManagerError;

std::string write_plan(const records::MacUpdateReport& report) { return records::write_mac_update_report(report); }
std::string write_mac_stage(const records::MacStageReport& report) { return records::write_mac_stage_report(report); }
std::string write_perform(const records::MacPerformReport& report) {
  return records::write_mac_perform_report(report);
}

// Reports the download of the operation `token` names to the lock and the page.
auto mac_progress(platform::EventEmitter& events, app::OperationLock lock, std::string token) {
  // The lock and the token are held by value, so the callback can outlive the call that made it.
  // The emitter is held by reference and must outlast the callback.
  return [&events, lock = std::move(lock), token = std::move(token)](std::uint64_t downloaded, std::uint64_t total,
                                                                     const std::string& source) {
    emit_operation_download_progress(events, lock, token, mac_download_progress_event, downloaded, total, source);
  };
}

// Turns the confirmed expectation into the record a paused update is resumed from. From and to
// become current and target: from_build 100 with to_build 120 is stored as current_build 100 and
// target_build 120. The install path travels inside the macOS expectation, so install_root stays
// empty.
records::OperationResume mac_resume(const records::MacPerformResumeExpectation& expected) {
  return records::OperationResume{
      .kind = records::OperationResumeKind::Perform,
      .install_root = std::nullopt,
      .expectation =
          records::MacResumeExpectation{
              .current_build = expected.from_build,
              .target_build = expected.to_build,
              .install_path = expected.path,
              .current_version = expected.from_version,
              .target_version = expected.to_version,
          },
  };
}

// The work under the claimed lease; the caller settles and drops the lease.
boost::asio::awaitable<std::expected<records::MacPerformReport, ManagerError>> perform_under_lease(
    CommandContext& context, DestructiveLease& lease, const records::MacPerformResumeExpectation& expected) {
  using Outcome = std::expected<records::MacPerformReport, ManagerError>;
  const auto& state = context.state;
  lease.set_phase(app::OperationPhase::Preparing);
  // Stored before the task starts, so a download paused early already has its resume data. If the
  // lock refuses it, no update work begins, and the caller settles that error like one from the
  // update itself.
  if (auto resumed = state.operation_lock.set_resume(*lease.token(), mac_resume(expected)); !resumed) {
    co_return Outcome(std::unexpect, ManagerError::from_lock_error(resumed.error()));
  }
  // The expectation is copied into the task along with the token and the lock, so the task does
  // not lean on the caller's objects for them.
  auto perform = [&state, &events = context.app.shell.events, token = lease.token(), lock = state.operation_lock,
                  expected]() -> Outcome {
    auto update = mac_update_env(state);
    if (!update) return std::unexpected(std::move(update.error()));
    // Set before the environment is moved into the perform environment, since a later change would
    // not reach the update.
    update->on_progress = mac_progress(events, lock, *token);
    return app::perform_mac_update(mac_perform_env(state, std::move(*update), make_phase_callback(token, lock),
                                                   make_update_evidence_callback(token, lock)),
                                   expected);
  };
  // A lost task becomes an ordinary error here, so the caller settles it like a failed update.
  auto performed = joined(co_await run_blocking(context.runtime, std::move(perform)));
  // The archive is of no further use once installed; a stale or failed
  // perform keeps it for the confirmed retry.
  if (performed && !performed->up_to_date && !performed->rolled_back) (void)app::discard_download_cache();
  co_return performed;
}

// What a failed perform leaves in the lock before the lease records it.
void settle_failed_perform(const DestructiveLease& lease, const ManagerError& error) {
  // All three steps need the lease alive: they adjust the lock's state for its operation, and the
  // completion is recorded only when the lease is dropped.
  confirm_paused_download(lease, error);
  mark_outcome_ambiguous_if_committing(lease);
  if (error.kind == ManagerError::Kind::StaleExpectation) lease.lock().discard_paused();
}

}  // namespace

// The tasks are named locals: GCC 12 mishandles lambdas with captures made
// inside a co_await expression.
boost::asio::awaitable<void> mac_plan_update_command(CommandCall& call, CommandContext& context) {
  auto args = read_mac_update_arguments(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  if (refused_off_macos(call, context)) co_return;
  // The reader returns a tuple even for a single argument. A missing simulatedBuild stays an empty
  // optional and is passed on as such.
  auto plan = [&state = context.state, simulated = std::get<0>(*args)] { return mac_plan_update_work(state, simulated); };
  const auto planned = joined(co_await run_blocking(context.runtime, std::move(plan)));
  answer_outcome(call.response, planned, write_plan);
}

boost::asio::awaitable<void> mac_stage_update_command(CommandCall& call, CommandContext& context) {
  auto args = read_mac_update_arguments(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  if (refused_off_macos(call, context)) co_return;
  // Taken before any download, so staging does not run beside another operation that holds the
  // lock. A failed claim is answered as it stands.
  auto acquired = acquire_operation_guard(context.state, app::OperationKind::Update);
  if (!acquired) {
    call.response.reject_error(acquired.error());
    co_return;
  }
  std::optional<app::OperationGuard> guard(std::move(*acquired));
  // The guard's own token names this download in the progress reports, as the caller supplies
  // none.
  auto stage = [&state = context.state, simulated = std::get<0>(*args),
                progress = mac_progress(context.app.shell.events, context.state.operation_lock, guard->token())] {
    return mac_stage_update_work(state, simulated, progress);
  };
  const auto staged = joined(co_await run_blocking(context.runtime, std::move(stage)));
  // Released on success and failure alike. The staged result is already held in a local, so the
  // answer does not need the guard.
  guard.reset();
  answer_outcome(call.response, staged, write_mac_stage);
}

boost::asio::awaitable<void> mac_perform_update_command(CommandCall& call, CommandContext& context) {
  auto read = read_mac_perform_arguments(call);
  if (!read) {
    call.response.reject_text(read.error());
    co_return;
  }
  // These names refer into the read arguments. The token and the expectation are moved out further
  // down and must not be read after that.
  auto& [confirm, token, expected] = *read;
  if (refused_off_macos(call, context)) co_return;
  // Refused before the claim, so the armed token stays usable.
  if (!confirm) {
    reject_manager_error(call.response, ManagerError::internal(std::string(mac_perform_confirm_refused_text)));
    co_return;
  }
  // Only a token armed for an update is accepted. From here on the operation is held, so each way
  // out has to go through the lease.
  auto claimed = claim_destructive_lease(context.state, std::move(token), update_token_kinds);
  if (!claimed) {
    call.response.reject_error(claimed.error());
    co_return;
  }
  std::optional<DestructiveLease> lease(std::move(*claimed));
  // The inner coroutine takes the expectation by reference, so it has to live in this frame until
  // the co_await below is finished.
  const records::MacPerformResumeExpectation confirmed = std::move(expected);
  auto outcome = co_await perform_under_lease(context, *lease, confirmed);
  // A rolled-back update changed nothing the user asked for: marked
  // succeeded, its completion would tell the page that it happened.
  if (outcome && !outcome->rolled_back) lease->set_succeeded(true);
  // A rolled-back update gets neither this settling nor the success mark, yet its report is still
  // answered as a normal result. An error is settled here, while the lease still holds the
  // operation.
  if (!outcome) settle_failed_perform(*lease, outcome.error());
  lease.reset();
  answer_outcome(call.response, outcome, write_perform);
}

}  // namespace tvq::commands
