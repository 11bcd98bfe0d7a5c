/*
 * Updates, freshly installs and uninstalls the macOS Codex bundle. Update and install share one
 * path: stage_mac_update gets hooks that compare the fresh plan with what the user confirmed and
 * prepare a staging place beside the install path, then swap_in_mac_bundle puts the staged bundle
 * in. Uninstall uses the same kind of staging place the other way round, renaming the installed
 * bundle into it and deleting it there. The optional place and the cleanup object are the state
 * passed between these steps, so both are created before staging and live until the operation
 * returns. Errors end an operation, while trouble after the main change is carried in the report.
 */
#include "src/app/macos/mac_perform.h"

#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "codex-mac-engine/src/codesign.h"
#include "codex-mac-engine/src/sys.h"
#include "logging/log.h"
#include "src/app/core/install_common.h"
#include "src/app/windows/install_tx_recovery.h"
#include "src/app/macos/mac_ancillary_retry.h"
#include "src/app/macos/mac_install.h"
#include "src/app/core/provenance.h"
#include "src/app/windows/win_install_texts.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/random_uuid.h"
#include "platform/stop_points.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using commands::OperationEvidence;
using errors::ManagerError;
using records::MacPerformReport;

constexpr std::string_view mac_perform_log = "zorv_tessarin_lib::app::mac_update";

// The text serves for comparison as well as display: with an empty version and build 42 it gives
// "build 42", and the confirmed to_version must hold exactly that string to match. Changing the
// wording here would make such confirmations stale.
std::string version_or_build(const std::string& version, std::uint64_t build) {
  return version.empty() ? fmt::format("build {}", build) : version;
}

ManagerError stale(std::string text) { return ManagerError::stale_expectation(std::move(text)); }

void report_phase(const MacPerformEnv& env, OperationPhase phase) { report_mac_phase(env, phase); }

std::string text_of(const fs::path& path) { return platform::path_to_utf8(path); }

void report_evidence(const MacPerformEnv& env, OperationEvidence evidence) {
  if (env.evidence) env.evidence(evidence);
}

// A failed relaunch is logged and flagged but not returned as an error, because the bundle on disk
// is already settled by then. Without a relaunch callback both flags keep their defaults.
void relaunch(const MacPerformEnv& env, MacPerformReport& report) {
  if (!env.relaunch) return;
  if (auto started = env.relaunch(); !started) {
    TVQ_WARN(mac_perform_log, "macOS relaunch after update failed error={}", started.error().display());
    report.relaunch_failed = true;
    return;
  }
  report.relaunched = true;
}

}  // namespace

// Also covers a bundle that has vanished, which is shown as "none" in place of a path and build.
ManagerError mac_installed_changed(const records::MacPerformResumeExpectation& expected,
                                   const std::optional<records::InstalledMacCodex>& installed) {
  const std::string found = installed ? fmt::format("{} build {}", installed->path, installed->build) : "none";
  return stale(fmt::format(
      "macOS Codex changed before install (expected current {} build {}, found {}); please re-check and confirm again.",
      expected.path, expected.from_build, found));
}

// Ties the user's confirmation to the plan just fetched. The installed side is compared first, by
// path and build together, so a bundle that moved or was updated by other means is reported as
// such before the target is looked at.
std::expected<void, ManagerError> check_mac_perform_expectation(const records::MacPerformResumeExpectation& expected,
                                                               const records::MacUpdateReport& plan) {
  if (!plan.installed || plan.installed->path != expected.path || plan.installed->build != expected.from_build) {
    return std::unexpected(mac_installed_changed(expected, plan.installed));
  }
  const std::string target =
      plan.plan ? fmt::format("{} ({})", plan.plan->latest_build,
                              version_or_build(plan.plan->latest_short_version, plan.plan->latest_build))
                : std::string("none");
  // Build and version text must both agree: build 42 confirmed as "1.2" is refused if the feed now
  // calls the same build "1.3". The null test comes first because the later operands dereference
  // the plan.
  if (!plan.plan || plan.plan->latest_build != expected.to_build ||
      version_or_build(plan.plan->latest_short_version, plan.plan->latest_build) != expected.to_version) {
    return std::unexpected(stale(fmt::format(
        "macOS update target changed from {} ({}) to {}; please re-check and confirm again.", expected.to_build,
        expected.to_version, target)));
  }
  return {};
}

std::expected<MacPerformReport, ManagerError> perform_mac_update(const MacPerformEnv& env,
                                                                 const records::MacPerformResumeExpectation& expected) {
  TVQ_INFO(mac_perform_log, "macOS perform start path={} from={} to={}", expected.path, expected.from_build,
           expected.to_build);
  report_phase(env, OperationPhase::Preparing);
  // The hooks capture both by reference. The place stays empty unless keep_bundle runs and fills
  // it, and that emptiness is later read as "nothing was staged".
  std::optional<MacSwapPlace> place;
  MacStagingCleanup staging;
  MacStageHooks hooks{
      .check_plan = [&](const records::MacUpdateReport& plan) { return check_mac_perform_expectation(expected, plan); },
      .keep_bundle = [&](const records::MacUpdateReport& plan) {
        // Dereferencing the installed bundle relies on check_plan having passed first, since that
        // check refuses a plan without one.
        return mac_stage_beside(platform::path_from_utf8(plan.installed->path), place, staging);
      },
      .on_verifying = [&] { report_phase(env, OperationPhase::Verifying); },
  };
  auto staged = stage_mac_update(mac_download_with_stop_point(env), std::nullopt, hooks);
  if (!staged) return std::unexpected(std::move(staged.error()));

  MacPerformReport report;
  report.from_build = expected.from_build;
  report.to_build = staged->latest_build;
  report.strategy = staged->strategy;
  report.installed_path = expected.path;
  // Testing the place too guards the dereferences below. The target build copied from the staged
  // result is put back to the starting build, so the report shows no change of version.
  if (staged->up_to_date || !place) {
    report.up_to_date = true;
    report.to_build = expected.from_build;
    report.message = "Codex 已是最新版本";
    return report;
  }

  report_phase(env, OperationPhase::Applying);
  // Asked before Codex is closed, so a refusal leaves the running app alone.
  if (auto refused = refuse_translocated_instance(env.update.tools, expected.path); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  // Read before closing, because afterwards the answer would be no. The value decides whether
  // Codex is started again, both after a successful swap and after a rollback.
  const bool was_running = mac_engine::codex_running_from(env.update.tools, expected.path);
  if (was_running && env.close_codex) {
    if (auto closed = env.close_codex(place->install); !closed) return std::unexpected(std::move(closed.error()));
  }
  auto swapped = swap_in_mac_bundle(env, *place, staging,
                                    MacSwapRequest{.had_previous = true,
                                                   .was_running = was_running,
                                                   .expected = {staged->latest_build, staged->latest_short_version},
                                                   .label = "update"});
  if (!swapped) return std::unexpected(std::move(swapped.error()));
  // A refusal is a completed run with the old bundle back in place, so it yields a report with
  // rolled_back set; a swap error just above yields no report at all.
  if (swapped->refused) {
    report.to_build = expected.from_build;
    report.rolled_back = true;
    report.warning = swapped->refused->text;
    report.message = "更新未完成：新版本未通过安装后校验，已恢复原来的 Codex";
    // This starts the restored old version, so the user gets back the app that was closed for the
    // swap.
    if (was_running) relaunch(env, report);
    return report;
  }

  report.verified = true;
  // From here on the update stands. Quarantine, provenance and journal troubles are gathered into
  // one warning text, in that order, and do not turn the result into a failure.
  std::optional<std::string> warning = swapped->quarantine_warning;
  if (swapped->provenance_failed) add_mac_warning(warning, *swapped->provenance_failed);
  for (const auto& note : swapped->journal_notes) add_mac_warning(warning, note);
  if (was_running) relaunch(env, report);
  report.warning = std::move(warning);
  report.message = fmt::format("Codex 已更新到 {}", version_or_build(staged->latest_short_version, staged->latest_build));
  TVQ_INFO(mac_perform_log, "macOS perform success path={} build={}", expected.path, staged->latest_build);
  return report;
}


namespace {

constexpr std::string_view mac_uninstall_not_installed = "macOS Codex is not installed.";
constexpr std::string_view mac_uninstall_external_refused =
    "Detected macOS Codex is external. Adopt it before uninstalling via manager.";

// Whether a folder can take a new entry, tried with a private probe folder.
bool folder_writable(const fs::path& folder) {
  // The error_code overloads turn file system failures into a plain "no" instead of an exception.
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  const fs::path probe = folder / fmt::format(".zorv-tessarin-probe-{}", platform::random_uuid_v4());
  // create_directory also returns false without an error when the name already exists, so only a
  // folder really made by this call counts as proof.
  if (!fs::create_directory(probe, ec) || ec) return false;
  fs::remove(probe, ec);
  return true;
}

// The counterpart of the update check: here an installed bundle is itself the reason to refuse,
// and it gives an internal error, while a changed target gives a stale one that asks for a new
// confirmation.
std::expected<void, ManagerError> check_install_target(const records::MacUpdateReport& plan,
                                                       std::uint64_t expected_build,
                                                       const std::string& expected_version) {
  if (plan.installed) {
    return std::unexpected(ManagerError::internal(fmt::format(
        "macOS Codex is already installed at {}; update or adopt it instead", plan.installed->path)));
  }
  const std::string target =
      plan.plan ? fmt::format("{} ({})", plan.plan->latest_build,
                              version_or_build(plan.plan->latest_short_version, plan.plan->latest_build))
                : std::string("none");
  if (!plan.plan || plan.plan->latest_build != expected_build ||
      version_or_build(plan.plan->latest_short_version, plan.plan->latest_build) != expected_version) {
    return std::unexpected(stale(fmt::format(
        "macOS install target changed from {} ({}) to {}; please re-check and confirm again.", expected_build,
        expected_version, target)));
  }
  return {};
}

}  // namespace

// Tries the tools' applications folder, then Applications under HOME, which is created if missing.
// When neither takes the probe, the first path is returned all the same, so a result does not
// prove that the folder is writable.
fs::path mac_fresh_install_path(const mac_engine::MacTools& tools) {
  const fs::path system = platform::path_from_utf8(tools.applications_folder);
  if (folder_writable(system)) return system / "Codex.app";
  const auto home = platform::env_var("HOME");
  if (home && !home->empty()) {
    const fs::path user = platform::path_from_utf8(*home) / "Applications";
    std::error_code ec;
    // The error is not looked at here because the probe that follows answers no if the folder
    // could not be made.
    fs::create_directories(user, ec);
    if (folder_writable(user)) return user / "Codex.app";
  }
  return system / "Codex.app";
}

std::expected<records::MacInstallStatus, ManagerError> install_mac_codex(const MacPerformEnv& env,
                                                                       const fs::path& install,
                                                                       std::uint64_t expected_build,
                                                                       const std::string& expected_version) {
  TVQ_INFO(mac_perform_log, "macOS install start path={} build={}", text_of(install), expected_build);
  report_phase(env, OperationPhase::Preparing);
  // Refuses before anything is staged. check_install_target asks again against the plan, which
  // catches a bundle that appeared in between.
  if (auto installed = detect_macos_codex(env.update.tools)) {
    return std::unexpected(ManagerError::internal(
        fmt::format("macOS Codex is already installed at {}; update or adopt it instead", installed->path)));
  }
  std::optional<MacSwapPlace> place;
  MacStagingCleanup staging;
  MacStageHooks hooks{
      .check_plan =
          [&](const records::MacUpdateReport& plan) {
            return check_install_target(plan, expected_build, expected_version);
          },
      .keep_bundle = [&](const records::MacUpdateReport&) { return mac_stage_beside(install, place, staging); },
      .on_verifying = [&] { report_phase(env, OperationPhase::Verifying); },
  };
  auto staged = stage_mac_update(mac_download_with_stop_point(env), std::nullopt, hooks);
  if (!staged) return std::unexpected(std::move(staged.error()));
  // An update treats this case as success, but here no bundle exists that could be current, so it
  // has to be an error.
  if (staged->up_to_date || !place) {
    return std::unexpected(ManagerError::internal("the feed offers no Codex build to install"));
  }

  report_phase(env, OperationPhase::Applying);
  auto swapped = swap_in_mac_bundle(env, *place, staging,
                                    MacSwapRequest{.had_previous = false,
                                                   .was_running = false,
                                                   .expected = {staged->latest_build, staged->latest_short_version},
                                                   .label = "install"});
  if (!swapped) return std::unexpected(std::move(swapped.error()));
  // With no earlier bundle to fall back on, a refused swap is the failure of the whole install,
  // unlike the rolled-back report an update gives.
  if (swapped->refused) return std::unexpected(std::move(*swapped->refused));
  records::MacInstallStatus status = mac_install_status_after_swap(env.update.tools, install, *swapped);
  TVQ_INFO(mac_perform_log, "macOS install success path={} build={}", text_of(install), staged->latest_build);
  return status;
}

std::expected<records::MacUninstallReport, ManagerError> uninstall_mac_codex(const MacPerformEnv& env,
                                                                            bool keep_codex_home) {
  TVQ_INFO(mac_perform_log, "macOS uninstall start keep_codex_home={}", keep_codex_home);
  const records::MacInstallStatus state = macos_provenance_state(env.update.tools);
  records::MacUninstallReport report;
  // Set up front so that the early report below says the user data was left alone, even when the
  // caller asked for its removal. The real choice is written once the bundle is gone.
  report.kept_codex_home = true;
  // Only a bundle with status "managed" goes further. One that is installed but not managed is
  // refused with nothing removed, while no bundle at all counts as success, so repeating an
  // uninstall does no harm.
  if (!state.installed || state.status != "managed") {
    const bool external = state.installed.has_value();
    if (external) TVQ_WARN(mac_perform_log, "macOS uninstall rejected external install");
    report.message = std::string(external ? mac_uninstall_external_refused : mac_uninstall_not_installed);
    // An external install is refused before any step: none of the after-steps applies.
    report.outcome =
        external ? records::OperationOutcome::nothing_removed(std::string(records::external_uninstall_refused_warning))
                 : records::OperationOutcome::succeeded("absent", "none");
    return report;
  }
  const std::string path = state.installed->path;
  if (auto refused = refuse_translocated_instance(env.update.tools, path); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  const fs::path install = platform::path_from_utf8(path);
  if (mac_engine::codex_running_from(env.update.tools, path) && env.close_codex) {
    if (auto closed = env.close_codex(install); !closed) return std::unexpected(std::move(closed.error()));
  }
  platform::stop_point("after uninstall close Codex");
  std::optional<MacSwapPlace> place;
  MacStagingCleanup staging;
  // Here the place serves as a parking spot: its new_bundle path receives the old bundle. Lying
  // beside the install path, it can be reached by a rename rather than a copy.
  if (auto staged = mac_stage_beside(install, place, staging); !staged) return std::unexpected(std::move(staged.error()));
  report_phase(env, OperationPhase::Committing);
  // One rename takes the bundle out of the install path whole.
  if (auto failed = env.rename(install, place->new_bundle)) {
    return std::unexpected(ManagerError::engine(fmt::format("macOS uninstall failed: move the bundle aside: {}",
                                                            failed->message)));
  }
  // Sent only after the rename succeeded, so a failed move is not recorded as a change to the
  // system.
  report_evidence(env, OperationEvidence::MutationStarted);
  platform::stop_point("after uninstall rename before removal");
  // Deletes the parked bundle now instead of leaving it to the end of the scope, so it is dealt
  // with before the provenance record is cleared.
  staging.remove_now();
  platform::stop_point("after uninstall remove before record");

  // Clearing the provenance record always takes part; purging user data joins only when the home
  // is not kept. Both run through the same function that retries these steps later.
  std::vector<std::string> actions{std::string(records::recovery_clear_provenance)};
  if (!keep_codex_home) actions.emplace_back(records::recovery_purge_user_data);
  auto after = retry_macos_ancillary(env.update.tools, actions, path, !keep_codex_home);
  // Holds whatever the after-steps did, since the bundle has already left the install path.
  report.removed = true;
  report.kept_codex_home = keep_codex_home;
  report.outcome = records::OperationOutcome::succeeded("absent", "none");
  report.outcome.path = path;
  // Copies only the after-step fields, so the main result "absent" and the path set above stay as
  // they are.
  if (after) {
    report.outcome.provenance = after->outcome.provenance;
    report.outcome.cleanup = after->outcome.cleanup;
    report.outcome.warnings = after->outcome.warnings;
    report.outcome.recovery_actions = after->outcome.recovery_actions;
  }
  // Must follow the copy above, which would otherwise overwrite the skipped status with the one
  // from the after-steps.
  if (keep_codex_home) report.outcome.cleanup = records::AncillaryStatus::skipped("user data preserved");
  // A failed after-step changes only the wording: the report is still returned as a success, and
  // its recovery actions tell what can be retried.
  report.message = outcome_has_failed_ancillary(report.outcome)
                       ? "macOS Codex was removed.（主卸载已完成，附属步骤有失败 — 可仅重试清理）"
                       : "macOS Codex was removed.";
  report_phase(env, OperationPhase::Finishing);
  TVQ_INFO(mac_perform_log, "macOS uninstall complete keep_codex_home={}", keep_codex_home);
  return report;
}

}  // namespace tvq::app
