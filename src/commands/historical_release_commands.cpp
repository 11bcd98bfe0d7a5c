/*
 * Lists the releases that can be installed, lets the user pick a local package, and installs a
 * chosen release on Windows. Each command checks its arguments and the host on the async runtime,
 * then moves the slow work into a blocking task and answers from its result. The install also
 * claims a lease with the page's token, holds it through the whole task and releases it before
 * answering. Proxy, mirror and settings are read from the manager state when the command runs.
 */
#include "src/commands/historical_release_commands.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "codex-win-engine/src/text_fetch.h"
#include "records/operation_argument_records.h"
#include "records/release_records.h"
#include "records/win_update_records.h"
#include "src/app/windows/codex_self_update.h"
#include "src/app/core/download_flags.h"
#include "src/app/macos/mac_package_inspect.h"
#include "src/app/core/paths.h"
#include "src/app/windows/release_selection.h"
#include "src/app/core/staging.h"
#include "src/app/windows/win_historical_install.h"
#include "src/commands/argument_readers.h"
#include "src/commands/blocking_task.h"
#include "src/commands/command_arguments.h"
#include "src/commands/install_root_checks.h"
#include "src/commands/install_root_commands.h"
#include "src/commands/operation_guards.h"
#include "src/commands/picker_tasks.h"
#include "src/commands/progress_callbacks.h"
#include "src/commands/self_update_policy.h"
#include "src/commands/start_folders.h"
#include "src/commands/windows_command_frame.h"

namespace tvq::commands {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;
using records::ReleaseArch;

// The steps both picker commands begin with: the architecture, then the
// host's platform.
std::expected<app::ReleaseTarget, ManagerError> picker_target(const state::ManagerState& state,
                                                              const std::string& given) {
  // The architecture comes first, so on an unsupported platform a bad architecture text is still
  // reported as such.
  auto architecture = historical_package_architecture(state, given);
  if (!architecture) return std::unexpected(std::move(architecture.error()));
  switch (state.host.platform) {
    case app::Platform::Windows:
      return app::ReleaseTarget{records::ReleasePlatform::Windows, *architecture};
    case app::Platform::Macos:
      return app::ReleaseTarget{records::ReleasePlatform::Macos, *architecture};
    default:
      return std::unexpected(ManagerError::unsupported_platform());
  }
}

// The arguments of one install after reading, with the architecture already parsed.
// install_under_lease takes them by reference across its suspensions, so the caller must keep them
// until it finishes.
struct HistoricalArguments {
  std::string release_tag;
  std::string asset_name;
  std::optional<std::string> local_path;
  ReleaseArch architecture = ReleaseArch::X64;
  bool block_updates = false;
  std::optional<std::string> install_root;
  records::HistoricalWinExpectation expected;
};

// Everything between the claim and the release of the lease; the count of
// running Windows downloads goes down before the caller drops the lease.
boost::asio::awaitable<std::expected<records::WinPerformReport, ManagerError>> install_under_lease(
    CommandContext& context, DestructiveLease& lease, const HistoricalArguments& args) {
  using Outcome = std::expected<records::WinPerformReport, ManagerError>;
  lease.set_phase(app::OperationPhase::Preparing);
  const app::DownloadCancelScope running_download(app::DownloadPlatform::Windows);
  const auto& state = context.state;
  const records::AppSettings settings = load_settings_for(state);
  app::WindowsUpdateContext update_context = windows_update_context(state, settings);
  // A root given with the call overrides the one in the settings, but only after the check, which
  // runs as a blocking task. The context gets the checked path, while the request below still
  // carries the text as given.
  if (args.install_root) {
    auto probe = [host = context.windows.install_root_host(), root = *args.install_root] {
      return check_install_root(host, root);
    };
    // Two things can fail here, the task itself and the check it ran; joined folds both into one
    // error.
    auto probed = joined(co_await run_blocking(context.runtime, std::move(probe)));
    if (!probed) co_return Outcome(std::unexpect, std::move(probed.error()));
    update_context.install_root = *probed;
  }
  const std::string install_mode(windows_install_mode(settings));
  DownloadProxy proxy = DownloadProxy::system();
  // A local package needs no download, so the configured proxy is not looked up and a proxy
  // problem cannot stop the install. The system default stays in place.
  if (!args.local_path) {
    auto chosen = windows_update_proxy(state);
    if (!chosen) co_return Outcome(std::unexpect, std::move(chosen.error()));
    proxy = std::move(*chosen);
  }
  const bool previous_disabled = load_settings_for(state).disable_codex_self_updates;
  std::optional<records::SelfUpdatePolicyTransition> transition;
  // A transition exists only when the setting would really change. With updates now allowed and
  // block_updates true it is {false, true}; with both true it stays empty, and there is no earlier
  // value to restore.
  if (previous_disabled != args.block_updates) {
    transition = records::SelfUpdatePolicyTransition{.previous_disabled = previous_disabled,
                                                     .requested_disabled = args.block_updates};
  }

  // Made outside the task and copied into it, because the failure paths below still need what its
  // callbacks recorded after the task has ended.
  const HistoricalInstallCells cells;
  app::HistoricalInstallRequest request{
      .release_tag = args.release_tag,
      .asset_name = args.asset_name,
      .local_path = args.local_path,
      .architecture = args.architecture,
      .block_updates = args.block_updates,
      .install_root = args.install_root,
      .token = lease.token(),
      .expected = args.expected,
      .context = update_context,
      .install_mode = install_mode,
      .proxy = engine_download_proxy(proxy),
      .mirror = state.release_mirror,
  };
  // Holds the manager state by reference, which works because this coroutine waits for the task.
  // The request is moved in, the text fetcher has its own copy of the proxy, and progress, phase
  // and evidence callbacks all get this lease's token and the operation lock.
  auto install = [&state, system = context.windows.install_system(state), request = std::move(request),
                  fetch = historical_text_fetcher(engine_download_proxy(proxy)),
                  progress = make_progress_callback(ProgressFlavour::Historical, context.app.shell.events,
                                                    *lease.token(), state.operation_lock),
                  token = lease.token(), lock = state.operation_lock, cells, transition] {
    const app::InstallReporters reporters{
        .phase = make_phase_callback(token, lock),
        .evidence = make_historical_evidence_callback(cells.evidence, token, lock),
    };
    const bool block_updates = request.block_updates;
    // The setting is written through a callback, so the install decides when that happens, and
    // policy_applied is handed along for the restore after a failure.
    const app::InstallPolicyChange policy{
        .transition = transition,
        .persist = make_self_update_policy_callback(cells.policy_applied, block_updates, [&state](bool disabled) {
          return app::apply_codex_self_update_setting(state.codex_self_update, disabled, app::manager_data_dir(),
                                                      state.host);
        }),
    };
    return app::install_historical_release_task(system, request, fetch, lock, progress, reporters, policy);
  };
  // The outer result says whether the task ran to its end, the inner one whether the install
  // worked. They are kept apart, not joined, because a lost task needs its evidence marked
  // ambiguous.
  auto finished = co_await run_blocking(context.runtime, std::move(install));
  if (!finished) {
    // Nothing can be known of what the lost task did.
    cells.evidence->store(static_cast<std::uint8_t>(HistoricalEvidence::EvidenceAmbiguous));
    co_return Outcome(std::unexpect, std::move(finished.error()));
  }
  Outcome installed = std::move(*finished);
  if (!installed) {
    // The lease is told of a paused download before the stale check. A stale expectation then
    // discards the paused state again, as what the page expected no longer holds.
    confirm_paused_download(lease, installed.error());
    if (installed.error().kind == ManagerError::Kind::StaleExpectation) state.operation_lock.discard_paused();
    // The install's own error goes in and an error comes out, with the recorded cells and the
    // transition to judge whether the self-update setting has to be put back.
    co_return Outcome(std::unexpect,
                      restore_policy_after_failed_historical_install(state, cells, transition, std::move(installed.error())));
  }
  // The root becomes the saved setting only if the call named one and a portable install succeeded
  // there, and it is the checked path that is saved. If saving fails, the command reports that
  // error although the install is done.
  if (args.install_root && installed->success && installed->portable) {
    if (auto saved = save_install_root(state, update_context.install_root); !saved) {
      co_return Outcome(std::unexpect, std::move(saved.error()));
    }
  }
  // A picked file's verified copy is already gone; the rest of the cache stays.
  if (installed->success && !args.local_path) (void)app::discard_download_cache();
  co_return installed;
}

}  // namespace

// Two separate refusals: text that names no known architecture, and a known one that
// check_package_architecture does not accept for this host. The check takes a flag that is true
// for x64 and false for arm64.
std::expected<ReleaseArch, ManagerError> historical_package_architecture(const state::ManagerState& state,
                                                                        const std::string& given) {
  const auto architecture = app::parse_architecture(given);
  if (!architecture) return std::unexpected(unsupported_architecture(given));
  if (auto fits = check_package_architecture(state, *architecture == ReleaseArch::X64); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  return *architecture;
}

// An empty result means the call has already been rejected, so the caller must simply return. On
// success the lease moves to the caller, and how long it keeps it decides how long the operation
// is held.
std::optional<HistoricalClaim> claim_historical_install(CommandCall& call, const state::ManagerState& state,
                                                       bool confirm, std::string token,
                                                       const std::string& architecture_text,
                                                       std::string_view unconfirmed_text) {
  // Refused before the claim, so the armed token stays usable.
  if (!confirm) {
    reject_manager_error(call.response, ManagerError::internal(std::string(unconfirmed_text)));
    return std::nullopt;
  }
  // Also checked ahead of the claim, so a wrong architecture does not use up the token.
  auto architecture = historical_package_architecture(state, architecture_text);
  if (!architecture) {
    reject_manager_error(call.response, architecture.error());
    return std::nullopt;
  }
  auto claimed = claim_destructive_lease(state, std::move(token), historical_install_token_kinds);
  if (!claimed) {
    call.response.reject_error(claimed.error());
    return std::nullopt;
  }
  return HistoricalClaim{std::move(*claimed), *architecture};
}

ManagerError unsupported_architecture(std::string_view given) {
  return ManagerError::internal(fmt::format("不支持的安装包架构：{}（仅支持 arm64 / x64）", given));
}

// The proxy settings carry which engine they were chosen for, and that decides the fetcher. The
// macOS one refers to the state's tools and must not outlive the state; the Windows one owns
// everything it needs.
app::ReleaseTextFetcher listing_text_fetcher(const state::ManagerState& state, const TargetProxy& proxy) {
  if (proxy.windows_target) return historical_text_fetcher(engine_download_proxy(proxy.proxy));
  return [&tools = state.mac_tools,
          mac_proxy = mac_engine_download_proxy(proxy.proxy)](const std::string& url) -> std::expected<std::string, ManagerError> {
    auto text = mac_engine::fetch_mac_text(tools, url, mac_proxy);
    if (!text) return std::unexpected(ManagerError::engine(text.error().display()));
    return std::move(*text);
  };
}

// Keeps its own copy of the proxy, so it can be moved into a blocking task. An engine failure
// becomes a manager error with the engine's display text.
app::ReleaseTextFetcher historical_text_fetcher(const win_engine::DownloadProxy& proxy) {
  return [proxy](const std::string& url) -> std::expected<std::string, ManagerError> {
    auto text = win_engine::fetch_windows_text(url, proxy);
    if (!text) return std::unexpected(ManagerError::engine(text.error().display()));
    return std::move(*text);
  };
}

boost::asio::awaitable<void> historical_release_catalog_command(CommandCall& call, CommandContext& context) {
  auto read = read_arguments<Arg<"architecture", std::string>>(call);
  if (!read) {
    call.response.reject_text(read.error());
    co_return;
  }
  const auto& state = context.state;
  const auto target = picker_target(state, std::get<0>(*read));
  if (!target) {
    reject_manager_error(call.response, target.error());
    co_return;
  }
  // Chosen by the target's platform and resolved before the task starts, so a proxy error is
  // answered without any request being made.
  auto proxy = update_proxy_for(state, target->platform == records::ReleasePlatform::Windows);
  if (!proxy) {
    reject_manager_error(call.response, proxy.error());
    co_return;
  }
  // Target and mirror are copied, so the listing works with the values from the start of the
  // command.
  auto list = [fetch = listing_text_fetcher(state, *proxy), target = *target, mirror = state.release_mirror] {
    return app::list_github_releases(target, fetch, mirror);
  };
  const auto listed = joined(co_await run_blocking(context.runtime, std::move(list)));
  answer_outcome(call.response, listed, records::write_historical_release_catalog);
}

boost::asio::awaitable<void> historical_pick_local_package_command(CommandCall& call, CommandContext& context) {
  auto read = read_arguments<Arg<"architecture", std::string>>(call);
  if (!read) {
    call.response.reject_text(read.error());
    co_return;
  }
  const auto target = picker_target(context.state, std::get<0>(*read));
  if (!target) {
    reject_manager_error(call.response, target.error());
    co_return;
  }
  // The pickers and tools are references that must live until the task ends, while the start
  // folder is worked out now. Running in a blocking task lets a thread wait for the user without
  // holding up the main loop.
  auto pick = [&pickers = context.app.pickers, &tools = context.state.mac_tools, start = downloads_dir(),
               target = *target] {
    // Runs on the picked path: the target's platform selects the inspection, which also gets the
    // wanted architecture. Its error is passed on unchanged, and a good record is combined with
    // the path into the selection.
    const LocalPackageReader read_package =
        [&tools, target](const fs::path& path) -> std::expected<records::LocalPackageSelection, ManagerError> {
      auto record = target.platform == records::ReleasePlatform::Windows
                        ? app::inspect_local_windows_package(path, target.architecture)
                        : app::inspect_local_macos_package(app::MacPackageEnv{.tools = tools}, path, target.architecture);
      if (!record) return std::unexpected(std::move(record.error()));
      return app::local_package_selection(path, *record);
    };
    // Two cases are enough, because picker_target has already refused every other platform.
    const app::Platform platform =
        target.platform == records::ReleasePlatform::Windows ? app::Platform::Windows : app::Platform::Macos;
    return pick_package_file_task(pickers, platform, start, read_package);
  };
  const auto picked = joined(co_await run_blocking(context.runtime, std::move(pick)));
  answer_outcome(call.response, picked, records::write_local_package_selection);
}

boost::asio::awaitable<void> win_install_historical_release_command(CommandCall& call, CommandContext& context) {
  auto read = read_arguments<Arg<"confirm", bool>, Arg<"token", std::string>, Arg<"releaseTag", std::string>,
                             Arg<"assetName", std::string>, Arg<"localPath", std::optional<std::string>>,
                             Arg<"architecture", std::string>, Arg<"blockUpdates", bool>,
                             Arg<"installRoot", std::optional<std::string>>,
                             Arg<"expected", records::HistoricalWinExpectation>>(call);
  if (!read) {
    call.response.reject_text(read.error());
    co_return;
  }
  auto& [confirm, token, release_tag, asset_name, local_path, architecture_text, block_updates, install_root,
         expected] = *read;
  // Comes before the claim, so a call on another platform leaves the token untouched.
  if (auto gate = require_windows(context.state); !gate) {
    reject_manager_error(call.response, gate.error());
    co_return;
  }
  auto claimed = claim_historical_install(call, context.state, confirm, std::move(token), architecture_text,
                                          historical_confirm_refused_text);
  if (!claimed) co_return;
  // Held in an optional so it can be released at a chosen point, ahead of the answer, rather than
  // at the end of the coroutine.
  std::optional<DestructiveLease> lease(std::move(claimed->lease));
  // A named local: GCC 12 mishandles a temporary made inside a co_await
  // expression.
  const HistoricalArguments args{std::move(release_tag), std::move(asset_name), std::move(local_path),
                                 claimed->architecture,  block_updates,         std::move(install_root),
                                 std::move(expected)};
  auto outcome = co_await install_under_lease(context, *lease, args);
  // Must be set while the lease is still held. On an error it is left unset, and the release goes
  // ahead without it.
  if (outcome) lease->set_succeeded(true);
  // Released before the answer, so a page that starts its next operation as soon as it hears back
  // does not meet this lease.
  lease.reset();
  answer_outcome(call.response, outcome, [](const records::WinPerformReport& report) {
    return records::write_win_perform_report(report);
  });
}

}  // namespace tvq::commands
