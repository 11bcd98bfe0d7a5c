/*
 * Carries out a staged Windows install, by deploying the MSIX package or by handing over to
 * install_windows_portable. execute_windows_install chooses the way: nothing to do, portable from
 * the start, portable because a framework is missing, or an MSIX deployment that falls back to
 * portable when it is refused or proves unhealthy. MsixRouteResult carries what the MSIX attempt
 * found into the portable install. A policy change is journalled in the hook just before the
 * deployment and settled by finish_msix_policy_transaction once the answer is known, with
 * MsixPolicyGuard holding the journal entry in between.
 */
#include "src/app/windows/win_install.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "codex-win-engine/src/installed_codex.h"
#include "codex-win-engine/src/msix_health.h"
#include "codex-win-engine/src/powershell.h"
#include "codex-win-engine/src/sideload.h"
#include "logging/log.h"
#include "src/app/core/install_common.h"
#include "src/app/windows/msix_policy_tx.h"
#include "src/app/windows/win_install_texts.h"
#include "src/app/windows/win_stage.h"
#include "src/app/windows/win_update.h"
#include "platform/path_text.h"
#include "platform/stop_points.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using commands::OperationEvidence;
using errors::ManagerError;
using records::InstalledWindowsCodex;
using records::WinInstallAction;
using records::WinPerformReport;
using records::WinStagedUpdate;

constexpr std::string_view win_install_log = "zorv_tessarin_lib::app::win_update";

namespace texts = win_install_texts;

// Used in the hook before the deployment, where a Codex that does not close stops the deployment.
constexpr std::chrono::seconds close_before_deploy{30};
// Used after a failed health check, where a close that fails is only logged and the portable
// install goes on.
constexpr std::chrono::seconds close_after_unhealthy{20};

std::unexpected<ManagerError> engine_failure(const win_engine::WinEngineError& error) {
  return std::unexpected(ManagerError::engine(error.display()));
}

bool is_source(const std::optional<InstalledWindowsCodex>& install, std::string_view source) {
  return install && install->source == source;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Step 1: nothing to install; no callback and no process question.
WinPerformReport already_current_report(const WindowsUpdateContext& context, WinStagedUpdate staged) {
  const auto state = windows_provenance_state(
      context, [](const fs::path&) -> std::expected<bool, win_engine::WinEngineError> { return false; });
  WinPerformReport report;
  report.success = true;
  report.action = WinInstallAction::none;
  report.message = std::string(texts::already_current);
  report.installed = state.installed;
  report.notes = staged.notes;
  report.fallback_available = staged.portable_fallback_ready;
  report.fallback_attempted = false;
  report.outcome = records::OperationOutcome::succeeded("present", state.status == "managed" ? "managed" : "external");
  // Moved last, because the notes and the fallback flag above are still read from `staged`.
  report.stage = std::move(staged);
  return report;
}

// Step 2: whether Codex runs from the registered package (or the copy at the
// install root) or from the detected install.
std::expected<bool, ManagerError> codex_was_running(const WindowsUpdateContext& context,
                                                    const std::optional<InstalledWindowsCodex>& detected) {
  std::vector<std::string> folders;
  if (const auto current = win_engine::query_installed_msix_codex(context.install_root)) folders.push_back(current->path);
  // The detected install is added only when its path is not in the list yet, so one folder is not
  // asked about twice. With neither install present the list is empty and the answer is false.
  if (detected && !contains_path(detected->path, folders)) folders.push_back(detected->path);
  for (const auto& folder : folders) {
    auto running = win_engine::managed_install_running(platform::path_from_utf8(folder));
    // A query that fails is an error and not "not running": the answer later steers the health
    // check and is passed to the portable install.
    if (!running) return engine_failure(running.error());
    if (*running) return true;
  }
  return false;
}

std::expected<void, win_engine::WinEngineError> close_folder(const WindowsInstallSystem& system,
                                                             const InstalledWindowsCodex& install,
                                                             std::chrono::seconds limit) {
  return system.close_install(limit, platform::path_from_utf8(install.path));
}

// What the pre-deployment hook sees of the install.
struct PreflightInputs {
  // References to locals and parameters of execute_windows_install. The struct is valid during the
  // sideload_msix call there and must not be kept beyond it.
  const WindowsInstallSystem& system;
  const std::optional<InstalledWindowsCodex>& before;
  const std::optional<InstalledWindowsCodex>& detected;
  const InstallPolicyChange& policy;
  MsixPolicyGuard& guard;
  const std::string& target;
  const InstallReporters& reporters;
};

// Runs immediately before Add-AppxPackage: Codex closed, the policy change
// journalled and persisted; from its end the deployment may change the
// machine, so the outcome is ambiguous until it answers.
std::expected<void, win_engine::WinEngineError> msix_deployment_preflight(const PreflightInputs& in) {
  // `before` is the registered package and `detected` may be a separate portable copy. When both
  // exist both are closed, and a failure of either returns before the journal or the policy is
  // touched.
  if (is_source(in.before, "msix")) {
    if (auto closed = close_folder(in.system, *in.before, close_before_deploy); !closed) return closed;
  }
  if (is_source(in.detected, "portable")) {
    if (auto closed = close_folder(in.system, *in.detected, close_before_deploy); !closed) return closed;
  }
  if (in.policy.transition) {
    // Written before the policy is persisted, so that a stop between the two leaves an entry with
    // the previous and the requested value.
    auto journal = write_msix_policy_journal(in.guard.context(), in.target, in.policy.transition->previous_disabled,
                                             in.policy.transition->requested_disabled);
    if (!journal) return std::unexpected(manager_error_to_io(journal.error()));
    msix_policy_pending_note(in.guard);
    // The guard owns the entry from here; finish_msix_policy_transaction reaches it through the
    // guard.
    in.guard.hold(std::move(*journal));
    platform::stop_point("after journal msix-policy");
  }
  if (in.policy.persist) {
    if (auto persisted = in.policy.persist(); !persisted) {
      // Nothing has been deployed yet, so the transaction is settled with false. Its warnings join
      // the error text: none add nothing, two add separator, first, separator, second.
      const auto warnings = finish_msix_policy_transaction(in.guard, false);
      const std::string joined =
          warnings.empty() ? std::string()
                           : fmt::format("{}{}", texts::warning_separator, fmt::join(warnings, texts::warning_separator));
      return std::unexpected(win_engine::WinEngineError::io(
          fmt::format(texts::persist_failed, persisted.error().display(), joined)));
    }
  }
  // These reports come last on purpose: a close, journal or persist that failed has returned
  // already and is not reported as an ambiguous outcome.
  in.reporters.report_phase(OperationPhase::Committing);
  in.reporters.report_evidence(OperationEvidence::OutcomeAmbiguous);
  return {};
}

// The administrator-approved release of a Windows Update deployment has
// started to act: the system's package state may change from here.
void msix_recovery_hook(const InstallReporters& reporters) {
  reporters.report_phase(OperationPhase::Committing);
  reporters.report_evidence(OperationEvidence::OutcomeAmbiguous);
}

// Step 11: whether a deployment that answered failure left the target
// package registered anyway.
bool deployed_despite_failure(const std::string& target) {
  auto registered = win_engine::query_registered_msix_full_name();
  if (!registered) {
    TVQ_WARN(win_install_log, texts::policy_unresolved, registered.error().display());
    // When Windows can't say what is registered, the target counts as deployed. The result is
    // passed to the policy transaction, which is then settled as for a package that is in place.
    return true;
  }
  // False when no package is registered or when another one is, such as the previous version,
  // since the full name includes the version.
  return registered->has_value() && eq_ignore_ascii_case(**registered, target);
}

void add_policy_warnings(WinPerformReport& report, const std::vector<std::string>& warnings) {
  append(report.notes, warnings);
  append(report.outcome.warnings, warnings);
}

// Step 13, healthy: the deployed Codex recorded and the report assembled.
WinPerformReport healthy_msix_report(const WindowsUpdateContext& context, WinStagedUpdate staged,
                                     records::MsixSideloadReport deployment, records::MsixHealthReport health,
                                     const std::optional<InstalledWindowsCodex>& detected,
                                     const std::vector<std::string>& policy_warnings) {
  // The deployment's own answer is preferred; without one the install is looked up anew. That may
  // find nothing either, which the next branch handles.
  const auto installed = deployment.installed ? deployment.installed : unwrap_or_detect_provenance(std::nullopt, context);
  WinPerformReport report;
  report.notes = staged.notes;
  if (!installed) {
    auto& outcome = report.outcome;
    // The package was deployed and is healthy, so this remains a success with unknown details.
    // Only the provenance record is marked failed, and a recovery action is listed for it. This
    // assignment replaces the whole outcome, so the fields must be set after it.
    outcome = records::OperationOutcome::succeeded("unknown");
    outcome.provenance = records::AncillaryStatus::failed(std::string(texts::nothing_detected_status));
    outcome.cleanup = records::AncillaryStatus::not_applicable();
    outcome.recovery_actions = {std::string(records::recovery_record_provenance)};
    outcome.warnings = {std::string(texts::nothing_detected_note)};
    report.notes.emplace_back(texts::nothing_detected_note);
    outcome.warnings.emplace_back(texts::nothing_detected_advice);
  } else {
    report.outcome = record_windows_provenance(detected, *installed, provenance_source_msix);
    append(report.notes, report.outcome.warnings);
  }
  // Added after the outcome's warnings were copied into the notes; done earlier, the policy
  // warnings would appear in the notes twice.
  append(report.outcome.warnings, policy_warnings);
  append(report.notes, policy_warnings);
  report.message = deployment.message;
  // A failed side step changes the message only; `success` below stays true because Codex itself
  // is installed.
  if (outcome_has_failed_ancillary(report.outcome) || report.outcome.provenance.state == "failed") {
    report.message = fmt::format(texts::provenance_suffix, deployment.message);
  }
  report.success = true;
  report.action = WinInstallAction::msix_sideload;
  report.fallback_available = staged.portable_fallback_ready;
  report.fallback_attempted = false;
  report.stage = std::move(staged);
  report.sideload = std::move(deployment);
  report.msix_health = std::move(health);
  report.installed = installed;
  TVQ_INFO(win_install_log, texts::perform_success, "msix-sideload",
           installed ? installed->version : std::string("none"));
  return report;
}

}  // namespace

// execute_windows_install compares the route with the literal "portable-fallback", so the enum's
// text for the portable route has to stay equal to it.
std::string win_install_route_text(bool portable) {
  return std::string(records::enum_text(portable ? records::WinInstallRoute::portable_fallback
                                                 : records::WinInstallRoute::msix_sideload));
}

// A deployment that answers failure is not an error of this function but continues as a portable
// install. Errors come from the steps around it: the process query, a cancel, closing Codex, the
// engine call or the portable install.
std::expected<WinPerformReport, ManagerError> execute_windows_install(
    const WindowsInstallSystem& system, const WindowsUpdateContext& context, WinStagedUpdate staged,
    const std::optional<InstalledWindowsCodex>& detected, const InstallReporters& reporters,
    const InstallPolicyChange& policy) {
  if (staged.up_to_date) return already_current_report(context, std::move(staged));

  // Asked before anything is closed, since closing Codex would turn the answer into false.
  const auto was_running = codex_was_running(context, detected);
  if (!was_running) return std::unexpected(was_running.error());
  // The phase is reported before the cancel check. In the other order a cancel accepted between
  // the two would go unnoticed, as this function does not ask again.
  reporters.report_phase(OperationPhase::Committing);
  if (auto go_on = check_windows_download_cancel(); !go_on) return std::unexpected(std::move(go_on.error()));

  MsixRouteResult msix{.was_running = *was_running};
  if (staged.route == "portable-fallback") {
    TVQ_WARN(win_install_log, texts::route_changed);
    if (auto closed = close_existing_for_portable_fallback(system, context, detected); !closed) {
      return std::unexpected(closed.error());
    }
    return install_windows_portable(system, context, std::move(staged), msix, detected, reporters, policy);
  }

  // Needed from here on for the MSIX route; the portable route has returned above without this
  // test.
  if (!staged.staged_path) return std::unexpected(ManagerError::engine(std::string(texts::staged_path_missing)));
  const fs::path package = platform::path_from_utf8(*staged.staged_path);

  const auto precheck = win_engine::precheck_msix_dependencies(package);
  // Only a definite answer that names missing frameworks skips the deployment. An inconclusive
  // precheck, or one with an empty list, lets the deployment itself decide.
  if (precheck.conclusive && !precheck.satisfied && !precheck.missing.empty()) {
    TVQ_WARN(win_install_log, texts::route_changed);
    if (auto closed = close_existing_for_portable_fallback(system, context, detected); !closed) {
      return std::unexpected(closed.error());
    }
    staged.notes.push_back(fmt::format(texts::framework_skip_note, precheck.detail));
    auto report = install_windows_portable(system, context, std::move(staged), msix, detected, reporters, policy);
    // Replaces the action set by the portable install, so the report shows that the missing
    // framework was the reason.
    if (report) report->action = WinInstallAction::portable_fallback_missing_framework;
    return report;
  }

  // Read before the deployment, because the same query afterwards could return the new package and
  // the hook has to close the old one.
  const auto before = win_engine::query_installed_msix_codex(context.install_root);
  MsixPolicyGuard guard(system.journal);  // released with its pending note on every way out
  const std::string target = staged.package_moniker;
  const PreflightInputs preflight{system, before, detected, policy, guard, target, reporters};
  auto deployment = win_engine::sideload_msix(
      package, target, [&reporters] { msix_recovery_hook(reporters); },
      [&preflight] { return msix_deployment_preflight(preflight); });
  // No value means the engine call itself failed, and the install ends without a portable attempt.
  // A deployment that ran and was refused comes back as a value with `success` false.
  if (!deployment) return engine_failure(deployment.error());
  platform::stop_point("after msix deployment");

  // Windows is asked only after a failure. If the target is registered all the same, `deployed` is
  // true for the policy, while the install still goes on to the portable route below.
  const bool deployed = deployment->success || deployed_despite_failure(target);
  const auto policy_warnings = finish_msix_policy_transaction(guard, deployed);

  if (!deployment->success) {
    msix.deployment = std::move(*deployment);
    auto report = install_windows_portable(system, context, std::move(staged), msix, detected, reporters, policy);
    if (report) add_policy_warnings(*report, policy_warnings);
    return report;
  }

  auto health = win_engine::check_msix_health(*was_running);
  if (!health.healthy) {
    TVQ_WARN(win_install_log, texts::route_changed);
    // `installed` can be empty after a successful deployment; the close by package below runs in
    // either case.
    if (deployment->installed) {
      if (auto closed = close_folder(system, *deployment->installed, close_after_unhealthy); !closed) {
        TVQ_WARN(win_install_log, texts::unhealthy_close_install, closed.error().display());
      }
    }
    if (auto closed = system.close_msix(close_after_unhealthy); !closed) {
      TVQ_WARN(win_install_log, texts::unhealthy_close_package, closed.error().display());
    }
    // Both results go along, so the portable install receives the deployment's answer and the
    // failed health check. The branch for a refused deployment sets no health, because none was
    // checked.
    msix.deployment = std::move(*deployment);
    msix.health = std::move(health);
    // The policy was settled above for the deployed package.
    auto report = install_windows_portable(system, context, std::move(staged), msix, detected, reporters, {});
    if (report) add_policy_warnings(*report, policy_warnings);
    return report;
  }
  return healthy_msix_report(context, std::move(staged), std::move(*deployment), std::move(health), detected,
                             policy_warnings);
}

}  // namespace tvq::app
