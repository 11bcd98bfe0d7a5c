/*
 * Installs an older release or a picked local package on a Mac and answers with the resulting
 * install status. The command turns its arguments into a claimed lease and an owned argument set,
 * then awaits a coroutine that runs the install as a blocking task. That task reports phases,
 * progress and evidence under the lease's token, and leaves in shared cells what it did to the app
 * and to the self-update switch. After a failure the coroutine hands those cells to the restore
 * step, so they have to outlive the task. The lease is dropped before the answer goes out.
 */
#include "src/commands/mac_historical_install_command.h"

#include <utility>

#include "records/mac_update_records.h"
#include "src/app/windows/codex_self_update.h"
#include "src/app/core/download_flags.h"
#include "src/app/macos/mac_historical_install.h"
#include "src/app/core/paths.h"
#include "src/app/core/staging.h"
#include "src/commands/blocking_task.h"
#include "src/commands/historical_release_commands.h"
#include "src/commands/mac_update_commands.h"
#include "src/commands/mac_update_work.h"
#include "src/commands/macos_only.h"
#include "src/commands/operation_guards.h"
#include "src/commands/progress_callbacks.h"
#include "src/commands/self_update_policy.h"
#include "src/commands/update_context.h"
#include "src/commands/windows_command_frame.h"

namespace tvq::commands {
namespace {

using errors::ManagerError;

// What the install still needs once the claim has used up the confirmation and the token. It owns
// its strings, so the blocking task can copy it whole.
struct MacHistoricalArguments {
  std::string release_tag;
  std::string asset_name;
  // Set when the user picked a package. When it is unset, a successful install also discards the
  // download cache.
  std::optional<std::string> local_path;
  records::ReleaseArch architecture = records::ReleaseArch::Arm64;
  // The wanted state of the self-update switch, where true means updates are disabled.
  bool block_updates = false;
  std::optional<std::string> expected_current_path;
  std::optional<std::uint64_t> expected_current_build;
};

// Everything between the claim and the release of the lease; the macOS
// download scope ends before the caller drops the lease.
boost::asio::awaitable<std::expected<records::MacInstallStatus, ManagerError>> mac_historical_under_lease(
    CommandContext& context, DestructiveLease& lease, const MacHistoricalArguments& args) {
  using Outcome = std::expected<records::MacInstallStatus, ManagerError>;
  const auto& state = context.state;
  lease.set_phase(app::OperationPhase::Preparing);
  const app::DownloadCancelScope running_download(app::DownloadPlatform::Macos);
  // Read before the task starts, because the persist callback below can change this setting and
  // the old value would then be lost.
  const bool previous_disabled = load_settings_for(state).disable_codex_self_updates;
  std::optional<records::SelfUpdatePolicyTransition> transition;
  // With updates enabled so far (false) and block_updates true, the transition is false to true.
  // When both values agree it stays empty, and the install and the failure path both see that no
  // switch was asked for.
  if (previous_disabled != args.block_updates) {
    transition = records::SelfUpdatePolicyTransition{.previous_disabled = previous_disabled,
                                                     .requested_disabled = args.block_updates};
  }
  // The task gets a copy of these cells, yet the failure path reads them here afterwards. This
  // works because the members are handles to shared storage and not plain values.
  const HistoricalInstallCells cells;
  auto install = [&state, &events = context.app.shell.events, token = lease.token(), lock = state.operation_lock,
                  cells, transition, args]() -> Outcome {
    // Both lookups can fail and come before the install call, so an error here returns with no
    // install begun.
    auto update = mac_update_env(state);
    if (!update) return std::unexpected(std::move(update.error()));
    auto proxy = update_proxy_for(state, false);
    if (!proxy) return std::unexpected(std::move(proxy.error()));
    // Dereferencing the token relies on the lease holding one for as long as the work runs.
    update->on_progress = [&events, lock, id = *token](std::uint64_t downloaded, std::uint64_t total,
                                                       const std::string& source) {
      emit_operation_download_progress(events, lock, id, mac_download_progress_event, downloaded, total, source);
    };
    // This evidence callback also takes the evidence cell, so the failure path can learn how far
    // the change to the app got even when the task returns only an error.
    const app::MacPerformEnv env = mac_perform_env(state, std::move(*update), make_phase_callback(token, lock),
                                                   make_historical_evidence_callback(cells.evidence, token, lock));
    const bool block_updates = args.block_updates;
    const app::MacHistoricalInstall request{
        .release_tag = args.release_tag,
        .asset_name = args.asset_name,
        .local_path = args.local_path,
        .architecture = args.architecture,
        .expected_current_path = args.expected_current_path,
        .expected_current_build = args.expected_current_build,
        .mirror = state.release_mirror,
        .transition = transition,
        .persist = make_self_update_policy_callback(cells.policy_applied, block_updates, [&state](bool disabled) {
          // The actual write of the switch. The wrapper around it holds the policy_applied cell,
          // which tells a later failure whether there is a switch to put back.
          return app::apply_codex_self_update_setting(state.codex_self_update, disabled, app::manager_data_dir(),
                                                      state.host);
        }),
    };
    // The listing uses the proxy looked up in this task, while the package download uses the one
    // mac_update_env looked up for itself.
    return app::install_mac_historical_release(env, request, listing_text_fetcher(state, *proxy));
  };
  auto finished = co_await run_blocking(context.runtime, std::move(install));
  // Nothing can be known of what a lost task did: it never restores.
  if (!finished) cells.evidence->store(static_cast<std::uint8_t>(HistoricalEvidence::EvidenceAmbiguous));
  // A lost task has no result of its own, so its join error takes the same failure path as an
  // error from the install.
  Outcome installed = finished ? std::move(*finished) : Outcome(std::unexpect, std::move(finished.error()));
  if (!installed) {
    confirm_paused_download(lease, installed.error());
    // A stale expectation means the install no longer matches what the user confirmed, so a paused
    // snapshot made for it must not be resumed.
    if (installed.error().kind == ManagerError::Kind::StaleExpectation) state.operation_lock.discard_paused();
    // The restore step takes over the error and returns the one to answer. Both checks above read
    // the error, so they have to come before this move.
    co_return Outcome(std::unexpect, restore_policy_after_failed_historical_install(state, cells, transition,
                                                                                    std::move(installed.error())));
  }
  // A picked file's copy is already gone; a release's download is of no
  // further use.
  if (!args.local_path) (void)app::discard_download_cache();
  co_return installed;
}

}  // namespace

boost::asio::awaitable<void> mac_install_historical_release_command(CommandCall& call, CommandContext& context) {
  auto read = read_mac_historical_arguments(call);
  if (!read) {
    call.response.reject_text(read.error());
    co_return;
  }
  auto& [confirm, token, release_tag, asset_name, local_path, architecture_text, block_updates, expected_path,
         expected_build] = *read;
  if (refused_off_macos(call, context)) co_return;
  auto claimed = claim_historical_install(call, context.state, confirm, std::move(token), architecture_text,
                                          mac_historical_confirm_refused_text);
  // The claim was given the call and has already answered it on failure, so a second answer here
  // would be wrong.
  if (!claimed) co_return;
  // Held in an optional so that it can be dropped at a chosen point, before the answer, and not
  // only when the coroutine ends.
  std::optional<DestructiveLease> lease(std::move(claimed->lease));
  // A named local: GCC 12 mishandles a temporary made inside a co_await
  // expression.
  const MacHistoricalArguments args{std::move(release_tag),   std::move(asset_name), std::move(local_path),
                                    claimed->architecture,    block_updates,         std::move(expected_path),
                                    std::move(expected_build)};
  auto outcome = co_await mac_historical_under_lease(context, *lease, args);
  // Has to be set while the lease is alive, since dropping the lease is what records the
  // completion.
  if (outcome) lease->set_succeeded(true);
  lease.reset();
  answer_outcome(call.response, outcome, [](const records::MacInstallStatus& status) {
    return records::write_mac_install_status(status);
  });
}

}  // namespace tvq::commands
