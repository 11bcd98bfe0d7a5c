/*
 * Runs the start-up sequence and the recovery of work an earlier run left unfinished. setup_app
 * creates the main window first, then logs the start, hands log pruning and the recovery task to
 * spawn_blocking and last reports an unhealthy configuration. startup_recovery_task blocks its
 * thread until a ShellFlags gate flag is set, so it must not run on the thread that sets those
 * flags.
 */
#include "src/lib/startup.h"

#include <thread>

#include "logging/log.h"
#include "records/debug_text.h"
#include "src/app/shell/app_config.h"
#include "src/app/core/log_pruning.h"

namespace tvq {
namespace {
using app_config::shell_log_target;
constexpr std::size_t kept_log_files = 5;
}  // namespace

std::string debug_optional(const std::optional<std::string>& value) {
  return records::debug_optional_quoted(value);
}

void startup_recovery_task(const app::ShellFlags& flags, const StartupRecoveries& recoveries,
                           std::chrono::milliseconds poll) {
  for (;;) {
    // Failure is tested before completion, so recovery is skipped when both flags are set. The
    // loop has no time limit: it ends only through one of them.
    if (flags.safety_gate_failed.load()) {
      TVQ_WARN(shell_log_target, "startup recovery skipped after WebView2 safety gate failure");
      return;
    }
    if (flags.safety_gate_done.load()) break;
    std::this_thread::sleep_for(poll);
  }
  recoveries.recover_theme_state();
  const auto msix = recoveries.recover_msix_policy_transactions();
  if (msix.failed > 0) {
    TVQ_WARN(shell_log_target,
             "MSIX policy recovery finished scanned={} committed={} rolled_back={} failed={}",
             msix.scanned, msix.committed, msix.rolled_back, msix.failed);
  }
  const auto install = recoveries.recover_install_transactions();
  // An install kept for manual handling warns even when nothing failed: scanned=2 completed=1
  // kept_manual=1 is logged, scanned=2 completed=2 is not.
  if (install.kept_manual > 0 || install.failed > 0) {
    TVQ_WARN(shell_log_target,
             "install transaction recovery finished scanned={} continued={} rolled_back={} "
             "completed={} cleared={} kept_manual={} failed={}",
             install.scanned, install.continued, install.rolled_back, install.completed,
             install.cleared, install.kept_manual, install.failed);
  }
  if (const auto finished = recoveries.finish_interrupted_uninstalls(); finished > 0) {
    TVQ_WARN(shell_log_target, "finished interrupted portable uninstalls count={}", finished);
  }
  const auto staging = recoveries.cleanup_staging();
  if (staging.failed > 0) {
    TVQ_WARN(shell_log_target, "staging cleanup completed with failures scanned={} removed={} failed={}",
             staging.scanned, staging.removed, staging.failed);
  }
}

std::expected<void, std::string> setup_app(const SetupContext& context) {
  // A window error goes back unchanged, before any log line or background task.
  if (auto created = context.create_main_window(); !created) return created;
  TVQ_INFO(shell_log_target, "Tessarin v{} starting (os={}, arch={})", context.version, context.os,
           context.arch);
  if (auto id = context.smoke_run_id()) {
    TVQ_INFO(shell_log_target, "packaged smoke run id={} data_dir_isolated=true", *id);
  }
  if (auto folder = context.log_folder()) {
    // The path is copied into the closure because `folder` ends with this block, while the task
    // may run later.
    context.spawn_blocking([folder = *folder] { app::prune_old_logs(folder, kept_log_files); });
  }
  context.spawn_blocking(context.recovery_task);
  const auto health = context.config_health();
  if (!health.healthy) {
    TVQ_WARN(shell_log_target, "config health not ok: settings={} provenance={} unknown_source={} detail={}",
             health.settings_status, health.provenance_status,
             debug_optional(health.unknown_source), debug_optional(health.detail));
    context.emit("app://config-health", health.payload_json);
  }
  return {};
}

}  // namespace tvq
