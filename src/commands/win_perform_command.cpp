/*
 * Runs a Windows update from the page's request to its answer. The command checks arguments,
 * platform and confirmation, then trades the token for a lease. Under that lease the work settles
 * feed, folder and proxy, records how to resume, and performs the update on a blocking thread
 * while callbacks report through the operation lock. The lease is marked successful when the work
 * succeeded, and is released before the answer goes out.
 */
#include "src/commands/win_perform_command.h"

#include <optional>
#include <string>
#include <utility>

#include "records/operation_argument_records.h"
#include "records/operation_records.h"
#include "src/app/core/staging.h"
#include "src/app/windows/win_perform.h"
#include "src/commands/argument_readers.h"
#include "src/commands/blocking_task.h"
#include "src/commands/command_arguments.h"
#include "src/commands/install_root_checks.h"
#include "src/commands/install_root_commands.h"
#include "src/commands/operation_guards.h"
#include "src/commands/progress_callbacks.h"
#include "src/commands/update_context.h"
#include "src/commands/windows_command_frame.h"

namespace tvq::commands {
namespace {

using errors::ManagerError;

std::string write_perform_report(const records::WinPerformReport& report) {
  return records::write_win_perform_report(report);
}

// The arguments the work after the claim still needs.
struct PerformArguments {
  // Absent means the settings' install root is used. When present, the folder is probed first and
  // becomes the stored root after a successful update.
  std::optional<std::string> install_root;
  records::WinPerformExpectation expected;
  records::OperationResumeKind resume_kind = records::OperationResumeKind::Perform;
};

// The work under the claimed lease; the caller drops the lease, then answers.
boost::asio::awaitable<std::expected<records::WinPerformReport, ManagerError>> perform_under_lease(
    CommandContext& context, DestructiveLease& lease, const PerformArguments& args) {
  using Outcome = std::expected<records::WinPerformReport, ManagerError>;
  lease.set_phase(app::OperationPhase::Preparing);
  const auto& state = context.state;
  // Feed, update context and install mode all come from this one read, so a settings change during
  // the run cannot make them disagree.
  const records::AppSettings settings = load_settings_for(state);
  auto feed = resolve_windows_feed(state, settings);
  if (!feed) co_return Outcome(std::unexpect, std::move(feed.error()));
  app::WindowsUpdateContext update_context = windows_update_context(state, settings);

  if (args.install_root) {
    // The probe runs on a blocking thread, so it carries its own host and root instead of
    // referring to the arguments.
    auto probe = [host = context.windows.install_root_host(), root = *args.install_root] {
      return check_install_root(host, root);
    };
    auto probed = joined(co_await run_blocking(context.runtime, std::move(probe)));
    if (!probed) co_return Outcome(std::unexpect, std::move(probed.error()));
    // The probe's result replaces the requested text, both for the update and for the save at the
    // end.
    update_context.install_root = *probed;
  }

  // Keeps the folder as the page sent it, not the probed path, so a resumed run starts from the
  // same request.
  const records::OperationResume resume{
      .kind = args.resume_kind,
      .install_root = args.install_root,
      .expectation = records::win_resume_expectation(args.expected),
  };
  // Recorded after the probe and before the update: a refused folder records nothing, while a run
  // that stops midway has its resume data in place.
  if (auto resumed = state.operation_lock.set_resume(*lease.token(), resume); !resumed) {
    co_return Outcome(std::unexpect, ManagerError::from_lock_error(resumed.error()));
  }

  auto proxy = windows_update_proxy(state);
  if (!proxy) co_return Outcome(std::unexpect, std::move(proxy.error()));
  // The context is copied, not moved, because its install root is read again after the update.
  // `confirmed` can be fixed to true since the command has already refused an unconfirmed request.
  app::WindowsPerformRequest request{
      .feed = std::move(*feed),
      .context = update_context,
      .confirmed = true,
      .install_mode = std::string(windows_install_mode(settings)),
      .expected = args.expected,
      .proxy = engine_download_proxy(*proxy),
  };
  auto perform = [system = context.windows.install_system(state), request = std::move(request),
                  progress = make_progress_callback(ProgressFlavour::Update, context.app.shell.events,
                                                    *lease.token(), state.operation_lock),
                  token = lease.token(), lock = state.operation_lock] {
    // The reporters are built inside the task and live until the update returns, with the token
    // and lock held by the closure.
    const app::InstallReporters reporters{
        .phase = make_phase_callback(token, lock),
        .evidence = make_update_evidence_callback(token, lock),
    };
    return app::perform_windows_update(system, request, progress, reporters);
  };
  auto performed = joined(co_await run_blocking(context.runtime, std::move(perform)));
  if (!performed) {
    confirm_paused_download(lease, performed.error());
    // The resume data carries the same expectation that was just found stale, so resuming would
    // repeat the failure; the paused operation is dropped.
    if (performed.error().kind == ManagerError::Kind::StaleExpectation) state.operation_lock.discard_paused();
    co_return performed;
  }
  if (args.install_root) {
    // Saved only after the update succeeded, so a failed run leaves the stored root alone. A
    // failed save is answered as an error, and the lease is then not marked successful.
    if (auto saved = save_install_root(state, update_context.install_root); !saved) {
      co_return Outcome(std::unexpect, std::move(saved.error()));
    }
  }
  (void)app::discard_download_cache();
  co_return performed;
}

}  // namespace

boost::asio::awaitable<void> win_perform_update_command(CommandCall& call, CommandContext& context) {
  auto read = read_arguments<Arg<"confirm", bool>, Arg<"token", std::string>,
                             Arg<"installRoot", std::optional<std::string>>, Arg<"expected", records::WinPerformExpectation>,
                             Arg<"resumeKind", records::OperationResumeKind>>(call);
  if (!read) {
    call.response.reject_text(read.error());
    co_return;
  }
  auto& [confirm, token, install_root, expected, resume_kind] = *read;
  if (auto gate = require_windows(context.state); !gate) {
    reject_manager_error(call.response, gate.error());
    co_return;
  }
  // Refused before the claim, so the armed token stays usable.
  if (!confirm) {
    reject_manager_error(call.response, ManagerError::internal(std::string(perform_confirm_refused_text)));
    co_return;
  }
  auto claimed = claim_destructive_lease(context.state, std::move(token), update_token_kinds);
  if (!claimed) {
    call.response.reject_error(claimed.error());
    co_return;
  }
  // Held in an optional so that it can be released by hand before the answer.
  std::optional<DestructiveLease> lease(std::move(*claimed));
  // A named local: GCC 12 mishandles a temporary made inside a co_await
  // expression.
  const PerformArguments args{std::move(install_root), std::move(expected), resume_kind};
  auto outcome = co_await perform_under_lease(context, *lease, args);
  if (outcome) lease->set_succeeded(true);
  // Released first, so a page that starts another operation as soon as it has the answer does not
  // run into this lease.
  lease.reset();
  answer_outcome(call.response, outcome, write_perform_report);
}

}  // namespace tvq::commands
