/*
 * Puts a staged macOS bundle at its install path by renames, under an install journal that says
 * how far the swap has got. mac_stage_beside comes first: it fixes the paths and gives the staging
 * folder to its clean-up, and once the caller has filled that folder swap_in_mac_bundle does the
 * moves. Inside the swap the journal is opened before the first rename and closed after the last
 * clean-up, and the bundle is checked again at its final path. A refused bundle is moved out and
 * the previous one moved back; a stop halfway leaves the journal, and with it the staged bundle.
 * mac_install_status_after_swap then turns the swap's result into the status and warnings for the
 * user.
 */
#include "src/app/macos/mac_swap.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "codex-mac-engine/src/codesign.h"
#include "codex-mac-engine/src/sys.h"
#include "logging/log.h"
#include "src/app/core/install_common.h"
#include "src/app/macos/mac_install.h"
#include "src/app/core/provenance.h"
#include "src/app/windows/win_install_texts.h"
#include "platform/path_text.h"
#include "platform/random_uuid.h"
#include "platform/stop_points.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using commands::OperationEvidence;
using errors::ManagerError;
using records::InstallTransactionStep;

constexpr std::string_view mac_swap_log = "zorv_tessarin_lib::app::mac_update";

void report_swap_evidence(const MacPerformEnv& env, OperationEvidence evidence) {
  if (env.evidence) env.evidence(evidence);
}

// One random id names both the backup and the staging folder, so the leftovers of one swap can be
// matched and two swaps do not collide. For /Applications/Codex.app and id U the backup is
// /Applications/Codex.app.rollback-U, and the new bundle is staged as
// /Applications/.zorv-tessarin-staging/macos-U/Codex.app. Nothing is created here.
MacSwapPlace swap_place_for(const fs::path& install) {
  const std::string id = platform::random_uuid_v4();
  const fs::path parent = install.parent_path();
  const fs::path name = install.filename();
  MacSwapPlace place{.install = install,
                     .backup = parent / fs::path(name).concat(mac_backup_infix).concat(id),
                     .staging = parent / mac_staging_folder_name / fmt::format("{}{}", mac_staging_prefix, id),
                     .new_bundle = {}};
  place.new_bundle = place.staging / name;
  return place;
}

ManagerError swap_error(std::string_view what, const platform::FileMoveError& error) {
  return ManagerError::engine(fmt::format("macOS update swap failed: {}: {}", what, error.message));
}

// Writes the step into the journal of the transaction the guard holds. With none held there is
// nothing to write, and that counts as success.
std::expected<void, ManagerError> journal_step(InstallTransactionGuard& guard, InstallTransactionStep step) {
  InstallTransaction* tx = guard.get();
  if (tx == nullptr) return {};
  return set_install_transaction_step(guard.context(), *tx, step);
}

// The swapped-in bundle read again: the expected build and version, and the gate.
std::expected<void, ManagerError> check_swapped_in(const MacPerformEnv& env, const fs::path& install,
                                                   const MacBundleExpectation& expected) {
  const std::string path = platform::path_to_utf8(install);
  const auto build = mac_engine::plist_value(env.update.tools, path, "CFBundleVersion");
  // Compared as decimal text, so the bundle must spell the number just as std::to_string does: for
  // build 150, "0150" is refused. An unreadable value is refused too.
  if (!build || *build != std::to_string(expected.build)) {
    return std::unexpected(ManagerError::engine(fmt::format("the installed bundle reports build {} instead of {}",
                                                            build.value_or("<unreadable>"), expected.build)));
  }
  const auto version = mac_engine::plist_value(env.update.tools, path, "CFBundleShortVersionString");
  // An empty expected version skips this check. Otherwise an unreadable version fails as well,
  // since an empty optional never equals a string.
  if (!expected.short_version.empty() && version != expected.short_version) {
    return std::unexpected(ManagerError::engine(fmt::format("the installed bundle reports version {} instead of {}",
                                                            version.value_or("<unreadable>"),
                                                            expected.short_version)));
  }
  // A gate given by the caller takes the place of the code-signature check; the two are not
  // combined.
  if (env.gate) return env.gate(install);
  if (auto gate = mac_engine::codesign_gatekeeper_gate(env.update.tools, install, env.update.team_id); !gate) {
    return std::unexpected(ManagerError::engine(fmt::format("code signature check failed: {}", gate.error().display())));
  }
  return {};
}

// Takes the refused bundle out of the install path again and puts the
// previous one back.
std::expected<void, ManagerError> roll_back(const MacPerformEnv& env, InstallTransactionGuard& guard,
                                            const MacSwapPlace& place, bool had_previous) {
  // Written before the first move back, so a stop between the two renames leaves a journal that
  // already says the swap is being undone.
  if (auto stepped = journal_step(guard, InstallTransactionStep::RollingBack); !stepped) return stepped;
  // The refused bundle goes back where it was staged, so the install path is free.
  if (auto failed = env.rename(place.install, place.new_bundle)) return std::unexpected(swap_error("set aside", *failed));
  platform::stop_point("after rename set aside refused bundle");
  // Without a previous bundle the undo ends here, with the install path empty as it was before.
  if (had_previous) {
    if (auto failed = env.rename(place.backup, place.install)) return std::unexpected(swap_error("restore", *failed));
    platform::stop_point("after rename restore previous bundle");
  }
  // The journal is closed only once the old state stands again, and the rollback is reported only
  // after that. An error at an earlier point returns with the transaction still open.
  if (auto closed = finalize_rolled_back_install_transaction(guard); !closed) return closed;
  report_swap_evidence(env, OperationEvidence::MutationRolledBack);
  return {};
}

// Returns nothing on success and the user's warning text on failure. It never stops the swap: with
// the attribute still there, macOS may only ask again at first launch.
std::optional<std::string> remove_quarantine(const MacPerformEnv& env, const fs::path& bundle) {
  const auto ran = mac_engine::run_mac_tool(env.update.tools, mac_engine::MacTool::Xattr,
                                            {"-dr", "com.apple.quarantine", mac_engine::path_argument(bundle)});
  std::string failure;
  // Two kinds of failure: xattr could not be run at all, or it ran and exited with a code other
  // than zero, in which case its own error output goes into the text.
  if (!ran) {
    failure = mac_engine::tool_run_error_text(env.update.tools, mac_engine::MacTool::Xattr, ran.error());
  } else if (ran->exit_code != 0) {
    failure = fmt::format("xattr exited with {}: {}", platform::exit_code_text(ran->exit_code), ran->stderr_bytes);
  } else {
    return std::nullopt;
  }
  TVQ_WARN(mac_swap_log, "macOS update quarantine removal failed error={}", failure);
  return fmt::format("无法清除新版本的隔离属性（{}）；首次打开时 macOS 可能会再次确认", failure);
}

// Provenance of the new bundle; a failed save becomes a warning.
std::optional<std::string> record_installed(const fs::path& install, std::uint64_t build) {
  // The whole store is loaded, changed and saved again. The path is written in the same UTF-8 form
  // that the status outcome uses.
  const std::string path = platform::path_to_utf8(install);
  records::ProvenanceStore store = load_provenance_store();
  record_provenance(store, path, build, std::string(mac_provenance_source_installed));
  auto saved = save_provenance(store);
  if (saved) return std::nullopt;
  TVQ_WARN(mac_swap_log, "macOS provenance save failed path={} error={}", path, saved.error().display());
  return fmt::format(win_install_texts::provenance_save_failed_warning,
                     fmt::format(win_install_texts::provenance_save_failed_detail, saved.error().display()));
}

}  // namespace

void report_mac_phase(const MacPerformEnv& env, OperationPhase phase) {
  if (env.phase) env.phase(phase);
}

// Copies the update environment and wraps its progress callback. The wrapper holds a reference to
// `env`, so the copy must not outlive it.
MacUpdateEnv mac_download_with_stop_point(const MacPerformEnv& env) {
  MacUpdateEnv update = env.update;
  update.on_progress = [&env](std::uint64_t downloaded, std::uint64_t total, const std::string& source) {
    if (env.update.on_progress) env.update.on_progress(downloaded, total, source);
    // Strictly inside the transfer: with a total of 100 the stop point is reached for 1 to 99
    // bytes, not for the first report at 0 nor the last at 100.
    if (downloaded > 0 && downloaded < total) platform::stop_point("during download");
  };
  return update;
}

records::MacInstallStatus mac_install_status_after_swap(const mac_engine::MacTools& tools, const fs::path& install,
                                                        const MacSwapResult& swapped) {
  records::MacInstallStatus status = macos_provenance_state(tools);
  records::OperationOutcome outcome = records::OperationOutcome::succeeded("present", "managed");
  outcome.path = platform::path_to_utf8(install);
  // The bundle is in place either way, so the outcome stays a success. Only its class is taken
  // from the state just read, and the follow-up action is added.
  if (swapped.provenance_failed) {
    outcome.install_class = status.status;
    outcome.provenance = records::AncillaryStatus::failed(*swapped.provenance_failed);
    push_recovery_action(outcome, records::recovery_record_provenance);
  } else {
    outcome.provenance = records::AncillaryStatus::ok_plain();
  }
  // The quarantine warning and the journal notes are joined into one string, so the outcome gets
  // at most one warning from here.
  std::optional<std::string> warning = swapped.quarantine_warning;
  for (const auto& note : swapped.journal_notes) add_mac_warning(warning, note);
  if (warning) outcome.warnings.push_back(*warning);
  status.outcome = std::move(outcome);
  return status;
}

// Does not look at `keep`; that is the destructor's test. Resetting the folder makes a second call
// do nothing, so the destructor is harmless after an explicit call.
void MacStagingCleanup::remove_now() {
  if (!folder) return;
  remove_path_best_effort(*folder);
  std::error_code ec;
  fs::remove(folder->parent_path(), ec);  // only when empty
  folder.reset();
}

std::expected<MacUnpackPlace, ManagerError> mac_stage_beside(const fs::path& install,
                                                            std::optional<MacSwapPlace>& place,
                                                            MacStagingCleanup& staging) {
  place = swap_place_for(install);
  // Handed over before the folder is made, so a creation that fails halfway is cleaned up too.
  staging.folder = place->staging;
  std::error_code ec;
  fs::create_directories(place->staging, ec);
  if (ec) return std::unexpected(ManagerError::internal(fmt::format("创建暂存目录失败: {}", ec.message())));
  return MacUnpackPlace{.work = place->staging, .bundle = place->new_bundle};
}

void add_mac_warning(std::optional<std::string>& warnings, const std::string& warning) {
  warnings = warnings ? fmt::format("{}{}{}", *warnings, win_install_texts::warning_separator, warning) : warning;
}

// Runs the swap in a fixed order: quarantine, journal, persist, old bundle out, new bundle in,
// check, clean up. A returned result is not yet a success: callers must look at `refused`, which
// is set when the swap was undone.
std::expected<MacSwapResult, ManagerError> swap_in_mac_bundle(const MacPerformEnv& env, const MacSwapPlace& place,
                                                             MacStagingCleanup& staging,
                                                             const MacSwapRequest& request) {
  MacSwapResult result;
  // Done while the bundle is still staged, so it is already cleared when it reaches the install
  // path.
  result.quarantine_warning = remove_quarantine(env, place.new_bundle);
  InstallTransactionGuard guard(env.journal);
  auto tx = begin_install_transaction(env.journal, records::InstallTransactionKind::MacosSwap, place.install,
                                      place.new_bundle, place.backup, request.had_previous, request.was_running,
                                      request.transition);
  // Nothing has moved yet and `keep` is still false, so the caller's clean-up removes the staged
  // bundle.
  if (!tx) return std::unexpected(std::move(tx.error()));
  guard.hold(std::move(*tx));
  report_mac_phase(env, OperationPhase::Committing);
  // From here a way out that leaves the journal leaves the staged bundle too.
  const auto leave_for_recovery = [&](ManagerError error) {
    TVQ_ERROR(mac_swap_log, "macOS {} swap stopped path={} error={}", request.label,
              platform::path_to_utf8(place.install), error.display());
    // The journal's path is taken while the guard still holds the transaction, before the pending
    // note is made.
    std::optional<fs::path> journal;
    if (const InstallTransaction* live = guard.get()) journal = install_transaction_path(env.journal, live->id);
    install_tx_pending_note(guard);
    std::error_code ec;
    // The staged bundle is worth keeping only while a journal file refers to it. When the journal
    // has been closed, `keep` is false and the folder goes.
    staging.keep = journal && fs::exists(*journal, ec);
    return std::unexpected(std::move(error));
  };

  if (request.persist) {
    if (auto persisted = request.persist(); !persisted) {
      // Nothing has moved: the journal puts the previous choice back and goes.
      if (auto closed = finalize_rolled_back_install_transaction(guard); !closed) {
        return leave_for_recovery(ManagerError::internal(
            fmt::format("{}; closing the install journal failed: {}", persisted.error().text, closed.error().text)));
      }
      return std::unexpected(std::move(persisted.error()));
    }
  }
  if (request.had_previous) {
    if (auto failed = env.rename(place.install, place.backup)) {
      return leave_for_recovery(swap_error("move the installed bundle aside", *failed));
    }
    platform::stop_point("after rename move installed bundle to rollback");
    // Reported after the first rename that succeeds: this one when there was a previous bundle,
    // else the one that moves the new bundle in.
    report_swap_evidence(env, OperationEvidence::MutationStarted);
    // OldMoved and NewInstalled are written after the rename they describe, so the journal can be
    // one move behind the disk but does not claim a move that has not happened.
    if (auto stepped = journal_step(guard, InstallTransactionStep::OldMoved); !stepped) {
      return leave_for_recovery(std::move(stepped.error()));
    }
  }
  if (auto failed = env.rename(place.new_bundle, place.install)) {
    const ManagerError error = swap_error("move the new bundle in", *failed);
    // The rename returns an error when it fails, so an empty answer means the previous bundle is
    // back. On a fresh install there is nothing to put back.
    const bool restored = !request.had_previous || !env.rename(place.backup, place.install).has_value();
    if (restored && finalize_rolled_back_install_transaction(guard)) {
      report_swap_evidence(env, OperationEvidence::MutationRolledBack);
    }
    // Taken whether or not the restore worked, and the error is that of the first failed move. If
    // the journal was closed above, its file is gone and the staged bundle is not kept.
    return leave_for_recovery(error);
  }
  platform::stop_point("after rename install new bundle");
  if (!request.had_previous) report_swap_evidence(env, OperationEvidence::MutationStarted);
  if (auto stepped = journal_step(guard, InstallTransactionStep::NewInstalled); !stepped) {
    return leave_for_recovery(std::move(stepped.error()));
  }

  if (auto checked = check_swapped_in(env, place.install, request.expected); !checked) {
    TVQ_WARN(mac_swap_log, "macOS {} refused after the swap, rolling back error={}", request.label,
             checked.error().display());
    if (auto undone = roll_back(env, guard, place, request.had_previous); !undone) {
      return leave_for_recovery(ManagerError::engine(
          fmt::format("{}; rolling back failed: {}", checked.error().text, undone.error().text)));
    }
    // The refused bundle lies in the staging folder again, and `keep` is still false, so the
    // caller's clean-up deletes it.
    result.refused = std::move(checked.error());
    return result;
  }

  result.provenance_failed = record_installed(place.install, request.expected.build);
  // The previous bundle is deleted only now, after the checks: up to this point it is what a
  // rollback needs.
  if (request.had_previous) remove_path_best_effort(place.backup);
  staging.remove_now();
  // Closed last, so a stop during the removals above still leaves a journal for the next start.
  result.journal_notes = finalize_live_install_transaction(guard);
  report_mac_phase(env, OperationPhase::Finishing);
  return result;
}

}  // namespace tvq::app
