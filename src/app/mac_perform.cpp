/*
 * Updates, freshly installs and uninstalls the macOS Codex bundle by renaming whole bundles next
 * to the install path. Update and install unpack into a staging folder through stage_mac_update,
 * whose hooks hold the plan against the confirmed target and choose where to unpack. They then
 * open a journal before the first rename, note their progress in it and read the moved bundle
 * again. SwapPlace fixes the paths, StagingCleanup owns the staging folder, and a journal file
 * that remains after a failure decides whether that folder is kept. Uninstall uses the same
 * staging layout without a journal.
 */
#include "src/app/mac_perform.h"

#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "codex-mac-engine/src/codesign.h"
#include "codex-mac-engine/src/sys.h"
#include "logging/log.h"
#include "src/app/install_common.h"
#include "src/app/install_tx_recovery.h"
#include "src/app/mac_ancillary_retry.h"
#include "src/app/mac_install.h"
#include "src/app/provenance.h"
#include "src/app/win_install_texts.h"
#include "src/platform/environment.h"
#include "src/platform/path_text.h"
#include "src/platform/random_uuid.h"
#include "src/platform/stop_points.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using commands::OperationEvidence;
using errors::ManagerError;
using records::InstallTransactionStep;
using records::MacPerformReport;

constexpr std::string_view mac_perform_log = "zorv_tessarin_lib::app::mac_update";

// The text a target is known by when it is compared and shown: an empty version with build 42
// gives "build 42", while version "1.2" gives "1.2" whatever the build. Expected versions have to
// be in this same form, or the comparisons below report a changed target.
std::string version_or_build(const std::string& version, std::uint64_t build) {
  return version.empty() ? fmt::format("build {}", build) : version;
}

ManagerError stale(std::string text) { return ManagerError::stale_expectation(std::move(text)); }

void report_phase(const MacPerformEnv& env, OperationPhase phase) {
  if (env.phase) env.phase(phase);
}
void report_evidence(const MacPerformEnv& env, OperationEvidence evidence) {
  if (env.evidence) env.evidence(evidence);
}

// The folders of one swap, fixed once the plan names the installed bundle.
struct SwapPlace {
  fs::path install;
  fs::path backup;
  fs::path staging;  // <parent>/.zorv-tessarin-staging/macos-<id>
  fs::path new_bundle;
};

// Each call draws a new id, so two calls give different places; callers keep the result and use it
// for the whole operation. The backup name is built with concat, which adds no separator, so the
// backup is a sibling of the bundle and not an entry inside it. The staged bundle keeps the
// installed file name.
SwapPlace swap_place_for(const fs::path& install) {
  const std::string id = platform::random_uuid_v4();
  const fs::path parent = install.parent_path();
  const fs::path name = install.filename();
  SwapPlace place{.install = install,
                  .backup = parent / fs::path(name).concat(mac_backup_infix).concat(id),
                  .staging = parent / mac_staging_folder_name / fmt::format("{}{}", mac_staging_prefix, id),
                  .new_bundle = {}};
  place.new_bundle = place.staging / name;
  return place;
}

// Removes the staging folder, and the shared one above it once empty,
// unless a journal left for the recovery still needs what is in it.
struct StagingCleanup {
  // Empty until a staging folder is chosen, and again after remove_now, so the destructor does
  // nothing after an explicit removal.
  std::optional<fs::path> folder;
  // Holds back the destructor only; a direct call of remove_now deletes the folder regardless.
  bool keep = false;
  ~StagingCleanup() {
    if (!keep) remove_now();
  }
  void remove_now() {
    if (!folder) return;
    remove_path_best_effort(*folder);
    std::error_code ec;
    // If another operation still has a folder under the shared parent, this removal fails and the
    // ignored error leaves the parent in place.
    fs::remove(folder->parent_path(), ec);  // only when empty
    folder.reset();
  }
};

std::string text_of(const fs::path& path) { return platform::path_to_utf8(path); }

// Makes the staging folder beside `install`, where the checked bundle is
// unpacked, and keeps it for the clean-up.
std::expected<MacUnpackPlace, ManagerError> stage_beside(const fs::path& install, std::optional<SwapPlace>& place,
                                                         StagingCleanup& staging) {
  place = swap_place_for(install);
  // Handed over before the folders are created, so a creation that fails halfway is cleaned up as
  // well.
  staging.folder = place->staging;
  std::error_code ec;
  fs::create_directories(place->staging, ec);
  if (ec) return std::unexpected(ManagerError::internal(fmt::format("创建暂存目录失败: {}", ec.message())));
  return MacUnpackPlace{.work = place->staging, .bundle = place->new_bundle};
}

// The caller's progress, with the kill suite's stop point inside a transfer.
MacUpdateEnv with_download_stop_point(const MacPerformEnv& env) {
  MacUpdateEnv update = env.update;
  // The lambda holds a reference to `env`, so the returned copy must not outlive it. The caller's
  // own callback is reached through `env` because this assignment replaces the one in the copy.
  // The stop point needs a transfer under way: with a total of 100, it is reached at 1 to 99 but
  // not at 0 or 100, and a total of 0 never reaches it.
  update.on_progress = [&env](std::uint64_t downloaded, std::uint64_t total, const std::string& source) {
    if (env.update.on_progress) env.update.on_progress(downloaded, total, source);
    if (downloaded > 0 && downloaded < total) platform::stop_point("during download");
  };
  return update;
}


ManagerError swap_error(std::string_view what, const platform::FileMoveError& error) {
  return ManagerError::engine(fmt::format("macOS update swap failed: {}: {}", what, error.message));
}

// Changes the step of the transaction the guard holds. A guard that holds none counts as success,
// so callers need to handle only a step that could not be set.
std::expected<void, ManagerError> journal_step(InstallTransactionGuard& guard, InstallTransactionStep step) {
  InstallTransaction* tx = guard.get();
  if (tx == nullptr) return {};
  return set_install_transaction_step(guard.context(), *tx, step);
}

// The swapped-in bundle read again: the feed's build and version, and the gate.
std::expected<void, ManagerError> check_swapped_in(const MacPerformEnv& env, const fs::path& install,
                                                   const records::MacStageReport& staged) {
  const std::string path = text_of(install);
  const auto build = mac_engine::plist_value(env.update.tools, path, "CFBundleVersion");
  // The plist value is text, so the build is compared in decimal form: build 42 must read exactly
  // "42". A value that cannot be read counts as a mismatch.
  if (!build || *build != std::to_string(staged.latest_build)) {
    return std::unexpected(ManagerError::engine(fmt::format("the installed bundle reports build {} instead of {}",
                                                            build.value_or("<unreadable>"), staged.latest_build)));
  }
  const auto version = mac_engine::plist_value(env.update.tools, path, "CFBundleShortVersionString");
  // The version is compared only when the feed named one; then an unreadable version is refused
  // too, since an absent value never equals a present one.
  if (!staged.latest_short_version.empty() && version != staged.latest_short_version) {
    return std::unexpected(ManagerError::engine(fmt::format("the installed bundle reports version {} instead of {}",
                                                            version.value_or("<unreadable>"),
                                                            staged.latest_short_version)));
  }
  // A supplied gate replaces the code-signature check entirely; it does not run in addition to it.
  // The build and version checks above apply either way.
  if (env.gate) return env.gate(install);
  if (auto gate = mac_engine::codesign_gatekeeper_gate(env.update.tools, install, env.update.team_id); !gate) {
    return std::unexpected(ManagerError::engine(fmt::format("code signature check failed: {}", gate.error().display())));
  }
  return {};
}

// Puts the previous bundle back after a check of the swapped-in one failed.
std::expected<void, ManagerError> roll_back(const MacPerformEnv& env, InstallTransactionGuard& guard,
                                            const SwapPlace& place) {
  // The step is recorded before anything moves, so an interruption during the two renames leaves a
  // journal that already says a rollback was under way. If it cannot be recorded, no bundle is
  // touched and the caller leaves the state for the recovery.
  if (auto stepped = journal_step(guard, InstallTransactionStep::RollingBack); !stepped) return stepped;
  // The refused bundle goes back where it was staged, so the install path is free.
  if (auto failed = env.rename(place.install, place.new_bundle)) return std::unexpected(swap_error("set aside", *failed));
  platform::stop_point("after rename set aside refused bundle");
  if (auto failed = env.rename(place.backup, place.install)) return std::unexpected(swap_error("restore", *failed));
  platform::stop_point("after rename restore previous bundle");
  if (auto closed = finalize_rolled_back_install_transaction(guard); !closed) return closed;
  // Reported only after both renames succeeded and the journal was closed; a rollback that stops
  // earlier returns an error without this evidence.
  report_evidence(env, OperationEvidence::MutationRolledBack);
  return {};
}

// Returns the warning to show the user, or nothing on success. A tool that could not run and one
// that exited with an error are treated alike: neither stops the install, since the bundle may
// still open after a confirmation by macOS.
std::optional<std::string> remove_quarantine(const MacPerformEnv& env, const fs::path& bundle) {
  const auto ran = mac_engine::run_mac_tool(env.update.tools, mac_engine::MacTool::Xattr,
                                            {"-dr", "com.apple.quarantine", mac_engine::path_argument(bundle)});
  std::string failure;
  if (!ran) {
    failure = mac_engine::tool_run_error_text(env.update.tools, mac_engine::MacTool::Xattr, ran.error());
  } else if (ran->exit_code != 0) {
    failure = fmt::format("xattr exited with {}: {}", platform::exit_code_text(ran->exit_code), ran->stderr_bytes);
  } else {
    return std::nullopt;
  }
  TVQ_WARN(mac_perform_log, "macOS update quarantine removal failed error={}", failure);
  return fmt::format("无法清除新版本的隔离属性（{}）；首次打开时 macOS 可能会再次确认", failure);
}

// Provenance of the new bundle; a failed save becomes a warning.
std::optional<std::string> record_installed(const fs::path& install, std::uint64_t build) {
  records::ProvenanceStore store = load_provenance_store();
  record_provenance(store, text_of(install), build, std::string(mac_provenance_source_installed));
  // The bundle is already in place by now, so a failed save is handed back as text and cannot undo
  // the move.
  auto saved = save_provenance(store);
  if (saved) return std::nullopt;
  TVQ_WARN(mac_perform_log, "macOS provenance save failed path={} error={}", text_of(install), saved.error().display());
  return fmt::format(win_install_texts::provenance_save_failed_warning,
                     fmt::format(win_install_texts::provenance_save_failed_detail, saved.error().display()));
}

// Joins warnings into one text: adding "b" to "a" gives "a", the separator, then "b", and the
// first warning is taken as it is.
void add_warning(std::optional<std::string>& warnings, const std::string& warning) {
  warnings = warnings ? fmt::format("{}{}{}", *warnings, win_install_texts::warning_separator, warning) : warning;
}

// Without a callback neither flag is set, so a report with both false means that no start was
// tried. A failed start is only noted in the report, because the bundle on disk is already
// settled.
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

ManagerError mac_installed_changed(const records::MacPerformResumeExpectation& expected,
                                   const std::optional<records::InstalledMacCodex>& installed) {
  const std::string found = installed ? fmt::format("{} build {}", installed->path, installed->build) : "none";
  return stale(fmt::format(
      "macOS Codex changed before install (expected current {} build {}, found {}); please re-check and confirm again.",
      expected.path, expected.from_build, found));
}

std::expected<void, ManagerError> check_mac_perform_expectation(const records::MacPerformResumeExpectation& expected,
                                                               const records::MacUpdateReport& plan) {
  // The path is compared as well as the build, so the same build found in another place is refused
  // too. This test comes first: when both the installed bundle and the target changed, the user is
  // told about the installed bundle.
  if (!plan.installed || plan.installed->path != expected.path || plan.installed->build != expected.from_build) {
    return std::unexpected(mac_installed_changed(expected, plan.installed));
  }
  const std::string target =
      plan.plan ? fmt::format("{} ({})", plan.plan->latest_build,
                              version_or_build(plan.plan->latest_short_version, plan.plan->latest_build))
                : std::string("none");
  // Both build and version must match. With latest_build 42 and no short version, the expectation
  // has to carry to_build 42 and to_version "build 42".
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
  std::optional<SwapPlace> place;
  StagingCleanup staging;
  MacStageHooks hooks{
      .check_plan = [&](const records::MacUpdateReport& plan) { return check_mac_perform_expectation(expected, plan); },
      .keep_bundle = [&](const records::MacUpdateReport& plan) {
        // Dereferences plan.installed without a test and so relies on check_plan having refused a
        // plan that has no installed bundle.
        return stage_beside(platform::path_from_utf8(plan.installed->path), place, staging);
      },
      .on_verifying = [&] { report_phase(env, OperationPhase::Verifying); },
  };
  auto staged = stage_mac_update(with_download_stop_point(env), std::nullopt, hooks);
  if (!staged) return std::unexpected(std::move(staged.error()));

  MacPerformReport report;
  report.from_build = expected.from_build;
  report.to_build = staged->latest_build;
  report.strategy = staged->strategy;
  report.installed_path = expected.path;
  // An empty `place` means keep_bundle never ran, so there is no staged bundle to swap in. The
  // target build set above is put back to the current one, and Codex is neither closed nor
  // restarted.
  if (staged->up_to_date || !place) {
    report.up_to_date = true;
    report.to_build = expected.from_build;
    report.message = "Codex 已是最新版本";
    return report;
  }

  report_phase(env, OperationPhase::Applying);
  // Tested before Codex is closed, so a refusal leaves the running application alone.
  if (auto refused = refuse_translocated_instance(env.update.tools, expected.path); !refused) {
    return std::unexpected(std::move(refused.error()));
  }
  // Read before closing, as afterwards the answer would be lost; it goes into the journal and
  // later decides whether Codex is started again, after a success as well as after a rollback.
  const bool was_running = mac_engine::codex_running_from(env.update.tools, expected.path);
  if (was_running && env.close_codex) {
    if (auto closed = env.close_codex(place->install); !closed) return std::unexpected(std::move(closed.error()));
  }
  // Done while the bundle is still in staging, before a journal exists and before the installed
  // bundle is touched.
  std::optional<std::string> warning = remove_quarantine(env, place->new_bundle);

  InstallTransactionGuard guard(env.journal);
  // The journal names all three paths before the first rename, so an interruption at any later
  // point can be traced to them. The `true` is `false` in the fresh install, where no previous
  // bundle is moved aside. If the journal cannot be begun, nothing has moved and the staging
  // folder is simply removed.
  auto tx = begin_install_transaction(env.journal, records::InstallTransactionKind::MacosSwap, place->install,
                                      place->new_bundle, place->backup, true, was_running);
  if (!tx) return std::unexpected(std::move(tx.error()));
  guard.hold(std::move(*tx));
  report_phase(env, OperationPhase::Committing);
  // From here a way out that leaves the journal leaves the staged bundle too.
  const auto leave_for_recovery = [&](ManagerError error) {
    TVQ_ERROR(mac_perform_log, "macOS update swap stopped path={} error={}", expected.path, error.display());
    std::optional<fs::path> journal;
    if (const InstallTransaction* live = guard.get()) journal = install_transaction_path(env.journal, live->id);
    install_tx_pending_note(guard);
    std::error_code ec;
    staging.keep = journal && fs::exists(*journal, ec);
    return std::unexpected(std::move(error));
  };

  // The install path must be emptied first, because the second rename would otherwise meet an
  // existing bundle. If this one fails, both bundles are still where they were.
  if (auto failed = env.rename(place->install, place->backup)) {
    return leave_for_recovery(swap_error("move the installed bundle aside", *failed));
  }
  platform::stop_point("after rename move installed bundle to rollback");
  // Reported only once a rename has succeeded, so a failure up to here does not count as a change
  // to the installation.
  report_evidence(env, OperationEvidence::MutationStarted);
  if (auto stepped = journal_step(guard, InstallTransactionStep::OldMoved); !stepped) {
    return leave_for_recovery(std::move(stepped.error()));
  }
  if (auto failed = env.rename(place->new_bundle, place->install)) {
    const ManagerError error = swap_error("move the new bundle in", *failed);
    // The callback returns an error or nothing, so an empty result means that the old bundle is
    // back. Only then is the journal closed as rolled back. If the restore fails too, the journal
    // is left open, and leave_for_recovery keeps the staged bundle for as long as the journal file
    // exists.
    const bool restored = !env.rename(place->backup, place->install).has_value();
    if (restored && finalize_rolled_back_install_transaction(guard)) {
      report_evidence(env, OperationEvidence::MutationRolledBack);
    }
    return leave_for_recovery(error);
  }
  platform::stop_point("after rename install new bundle");
  // Recorded before the checks, so an interruption while they run leaves a journal saying that the
  // new bundle is in place.
  if (auto stepped = journal_step(guard, InstallTransactionStep::NewInstalled); !stepped) {
    return leave_for_recovery(std::move(stepped.error()));
  }

  // A refused bundle that was rolled back is answered with a report and not an error: the old
  // build is named as the result, and the reason travels in the warning. Only a failed rollback
  // becomes an error, which then carries both reasons.
  if (auto checked = check_swapped_in(env, place->install, *staged); !checked) {
    TVQ_WARN(mac_perform_log, "macOS update refused after the swap, rolling back error={}", checked.error().display());
    if (auto undone = roll_back(env, guard, *place); !undone) {
      return leave_for_recovery(ManagerError::engine(
          fmt::format("{}; rolling back failed: {}", checked.error().text, undone.error().text)));
    }
    report.to_build = expected.from_build;
    report.rolled_back = true;
    report.warning = checked.error().text;
    report.message = "更新未完成：新版本未通过安装后校验，已恢复原来的 Codex";
    if (was_running) relaunch(env, report);
    return report;
  }

  report.verified = true;
  if (auto failed = record_installed(place->install, staged->latest_build)) add_warning(warning, *failed);
  // From here there is no way back to the previous bundle, so this must stay after the checks.
  // Backup and staging folder are removed while the journal is still open, so an interruption in
  // between leaves a record that names them. Leaving the staging folder to the destructor would
  // remove it after the journal was closed.
  remove_path_best_effort(place->backup);
  staging.remove_now();
  for (const auto& note : finalize_live_install_transaction(guard)) add_warning(warning, note);
  report_phase(env, OperationPhase::Finishing);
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
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  const fs::path probe = folder / fmt::format(".zorv-tessarin-probe-{}", platform::random_uuid_v4());
  if (!fs::create_directory(probe, ec) || ec) return false;
  fs::remove(probe, ec);
  return true;
}

// Looks for an installed bundle again, this time in the plan, since one may have appeared after
// install_mac_codex made its first check. That case is an internal error; only a changed target is
// reported as stale.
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

fs::path mac_fresh_install_path(const mac_engine::MacTools& tools) {
  const fs::path system = platform::path_from_utf8(tools.applications_folder);
  if (folder_writable(system)) return system / "Codex.app";
  const auto home = platform::env_var("HOME");
  if (home && !home->empty()) {
    const fs::path user = platform::path_from_utf8(*home) / "Applications";
    std::error_code ec;
    // The error is not looked at because the probe that follows gives the answer, including when
    // the folder could not be made.
    fs::create_directories(user, ec);
    if (folder_writable(user)) return user / "Codex.app";
  }
  // Also returned when neither folder took the probe, so a path from here is no promise that it
  // can be written; creating the staging folder beside it can still fail.
  return system / "Codex.app";
}

std::expected<records::MacInstallStatus, ManagerError> install_mac_codex(const MacPerformEnv& env,
                                                                       const fs::path& install,
                                                                       std::uint64_t expected_build,
                                                                       const std::string& expected_version) {
  TVQ_INFO(mac_perform_log, "macOS install start path={} build={}", text_of(install), expected_build);
  report_phase(env, OperationPhase::Preparing);
  // Asked before any staging, so an existing installation is refused without a download.
  if (auto installed = detect_macos_codex(env.update.tools)) {
    return std::unexpected(ManagerError::internal(
        fmt::format("macOS Codex is already installed at {}; update or adopt it instead", installed->path)));
  }
  std::optional<SwapPlace> place;
  StagingCleanup staging;
  MacStageHooks hooks{
      .check_plan =
          [&](const records::MacUpdateReport& plan) {
            return check_install_target(plan, expected_build, expected_version);
          },
      .keep_bundle = [&](const records::MacUpdateReport&) { return stage_beside(install, place, staging); },
      .on_verifying = [&] { report_phase(env, OperationPhase::Verifying); },
  };
  auto staged = stage_mac_update(with_download_stop_point(env), std::nullopt, hooks);
  if (!staged) return std::unexpected(std::move(staged.error()));
  // The update treats this as already being current; here nothing is installed, so having nothing
  // to stage is an error.
  if (staged->up_to_date || !place) {
    return std::unexpected(ManagerError::internal("the feed offers no Codex build to install"));
  }

  report_phase(env, OperationPhase::Applying);
  std::optional<std::string> warning = remove_quarantine(env, place->new_bundle);
  InstallTransactionGuard guard(env.journal);
  auto tx = begin_install_transaction(env.journal, records::InstallTransactionKind::MacosSwap, place->install,
                                      place->new_bundle, place->backup, false, false);
  if (!tx) return std::unexpected(std::move(tx.error()));
  guard.hold(std::move(*tx));
  report_phase(env, OperationPhase::Committing);
  const auto leave_for_recovery = [&](ManagerError error) {
    TVQ_ERROR(mac_perform_log, "macOS install stopped path={} error={}", text_of(install), error.display());
    std::optional<fs::path> journal;
    if (const InstallTransaction* live = guard.get()) journal = install_transaction_path(env.journal, live->id);
    install_tx_pending_note(guard);
    std::error_code ec;
    // As in the update, the staged bundle is kept only while a journal file remains that refers to
    // it.
    staging.keep = journal && fs::exists(*journal, ec);
    return std::unexpected(std::move(error));
  };
  // The rename never replaces: a bundle that appeared meanwhile stays.
  if (auto failed = env.rename(place->new_bundle, place->install)) {
    const ManagerError error = swap_error("move the new bundle in", *failed);
    // This is the only rename so far, so its failure leaves nothing to move back and the journal
    // can be closed at once. If its file is then gone, leave_for_recovery lets the staging folder
    // be deleted.
    if (finalize_rolled_back_install_transaction(guard)) report_evidence(env, OperationEvidence::MutationRolledBack);
    return leave_for_recovery(error);
  }
  platform::stop_point("after rename install new bundle");
  report_evidence(env, OperationEvidence::MutationStarted);
  if (auto stepped = journal_step(guard, InstallTransactionStep::NewInstalled); !stepped) {
    return leave_for_recovery(std::move(stepped.error()));
  }
  // With no previous bundle to restore, undoing means moving the refused one back into staging,
  // where the clean-up deletes it and the install path is empty again. Unlike the update, a clean
  // undo still returns the check's error, because no Codex is installed.
  if (auto checked = check_swapped_in(env, place->install, *staged); !checked) {
    TVQ_WARN(mac_perform_log, "macOS install refused after the move, removing error={}", checked.error().display());
    if (auto stepped = journal_step(guard, InstallTransactionStep::RollingBack); !stepped) {
      return leave_for_recovery(std::move(stepped.error()));
    }
    if (auto failed = env.rename(place->install, place->new_bundle)) {
      return leave_for_recovery(ManagerError::engine(
          fmt::format("{}; removing the refused bundle failed: {}", checked.error().text, failed->message)));
    }
    platform::stop_point("after rename set aside refused bundle");
    if (auto closed = finalize_rolled_back_install_transaction(guard); !closed) {
      return leave_for_recovery(std::move(closed.error()));
    }
    report_evidence(env, OperationEvidence::MutationRolledBack);
    return std::unexpected(std::move(checked.error()));
  }

  // Kept apart from `warning` because it changes the outcome below: the provenance is marked as
  // failed and a recovery action is offered.
  const std::optional<std::string> provenance_failed = record_installed(place->install, staged->latest_build);
  staging.remove_now();
  for (const auto& note : finalize_live_install_transaction(guard)) add_warning(warning, note);
  report_phase(env, OperationPhase::Finishing);

  // Read after the record was saved, so the status reflects it. If saving failed, this detected
  // status replaces "managed" as the install class.
  records::MacInstallStatus status = macos_provenance_state(env.update.tools);
  records::OperationOutcome outcome = records::OperationOutcome::succeeded("present", "managed");
  outcome.path = text_of(install);
  if (provenance_failed) {
    outcome.install_class = status.status;
    outcome.provenance = records::AncillaryStatus::failed(*provenance_failed);
    push_recovery_action(outcome, records::recovery_record_provenance);
  } else {
    outcome.provenance = records::AncillaryStatus::ok_plain();
  }
  if (warning) outcome.warnings.push_back(*warning);
  status.outcome = std::move(outcome);
  TVQ_INFO(mac_perform_log, "macOS install success path={} build={}", text_of(install), staged->latest_build);
  return status;
}

std::expected<records::MacUninstallReport, ManagerError> uninstall_mac_codex(const MacPerformEnv& env,
                                                                            bool keep_codex_home) {
  TVQ_INFO(mac_perform_log, "macOS uninstall start keep_codex_home={}", keep_codex_home);
  const records::MacInstallStatus state = macos_provenance_state(env.update.tools);
  records::MacUninstallReport report;
  report.kept_codex_home = true;
  // Neither case is an error: the report says that nothing was removed. For an external bundle
  // primary_ok is also cleared, which tells a refusal from there being nothing to remove.
  if (!state.installed || state.status != "managed") {
    const bool external = state.installed.has_value();
    if (external) TVQ_WARN(mac_perform_log, "macOS uninstall rejected external install");
    report.message = std::string(external ? mac_uninstall_external_refused : mac_uninstall_not_installed);
    report.outcome = external ? records::OperationOutcome::succeeded("present", "external")
                              : records::OperationOutcome::succeeded("absent", "none");
    if (external) {
      report.outcome.primary_ok = false;
      report.outcome.warnings = {"external install — refuse to uninstall"};
    }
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
  const SwapPlace place = swap_place_for(install);
  std::error_code ec;
  fs::create_directories(place.staging, ec);
  if (ec) return std::unexpected(ManagerError::internal(fmt::format("创建暂存目录失败: {}", ec.message())));
  // If the rename below fails, the bundle is still installed and this removes the empty staging
  // folder on return.
  StagingCleanup staging{.folder = place.staging};
  report_phase(env, OperationPhase::Committing);
  // One rename takes the bundle out of the install path whole.
  if (auto failed = env.rename(install, place.new_bundle)) {
    return std::unexpected(ManagerError::engine(fmt::format("macOS uninstall failed: move the bundle aside: {}",
                                                            failed->message)));
  }
  report_evidence(env, OperationEvidence::MutationStarted);
  platform::stop_point("after uninstall rename before removal");
  // Deleting starts only after the rename, so an interruption leaves remains in staging and never
  // a half-deleted bundle at the install path.
  staging.remove_now();
  platform::stop_point("after uninstall remove before record");

  // The provenance record is dropped in either case; erasing user data is added only when the
  // caller did not ask to keep it.
  std::vector<std::string> actions{std::string(records::recovery_clear_provenance)};
  if (!keep_codex_home) actions.emplace_back(records::recovery_purge_user_data);
  auto after = retry_macos_ancillary(env.update.tools, actions, path, !keep_codex_home);
  report.removed = true;
  report.kept_codex_home = keep_codex_home;
  report.outcome = records::OperationOutcome::succeeded("absent", "none");
  report.outcome.path = path;
  // Only these four fields are taken over, so the main result stays "absent" whatever the
  // follow-up steps report.
  if (after) {
    report.outcome.provenance = after->outcome.provenance;
    report.outcome.cleanup = after->outcome.cleanup;
    report.outcome.warnings = after->outcome.warnings;
    report.outcome.recovery_actions = after->outcome.recovery_actions;
  }
  // Set after the copy above, so a kept home is shown as skipped whatever the retry answered.
  if (keep_codex_home) report.outcome.cleanup = records::AncillaryStatus::skipped("user data preserved");
  report.message = outcome_has_failed_ancillary(report.outcome)
                       ? "macOS Codex was removed.（主卸载已完成，附属步骤有失败 — 可仅重试清理）"
                       : "macOS Codex was removed.";
  report_phase(env, OperationPhase::Finishing);
  TVQ_INFO(mac_perform_log, "macOS uninstall complete keep_codex_home={}", keep_codex_home);
  return report;
}

}  // namespace tvq::app
