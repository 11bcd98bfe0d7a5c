#pragma once
// Start-up after the main window exists: the start line, the smoke-run note,
// log pruning and start-up recovery as background tasks, and the warning
// for an unhealthy configuration.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "src/app/windows/install_tx_recovery.h"
#include "src/app/windows/msix_policy_tx.h"
#include "src/app/shell/shell.h"
#include "src/app/core/staging.h"

namespace tvq {

using app::InstallRecoverySummary;
using app::MsixPolicyRecoverySummary;

// What an earlier run may have left half done. Each step logs its own
// details; a subsystem not built into this program reports nothing to do.
struct StartupRecoveries {
  std::function<void()> recover_theme_state = [] {};
  std::function<MsixPolicyRecoverySummary()> recover_msix_policy_transactions = [] {
    return MsixPolicyRecoverySummary{};
  };
  std::function<InstallRecoverySummary()> recover_install_transactions = [] {
    return InstallRecoverySummary{};
  };
  // Portable uninstalls an earlier run left half done; how many were finished.
  std::function<std::size_t()> finish_interrupted_uninstalls = [] { return std::size_t{0}; };
  std::function<app::StagingCleanupSummary()> cleanup_staging = [] {
    return app::StagingCleanupSummary{};
  };
};

// Waits for the safety gate (polling both flags), then recovers in order; a
// failed gate gets only the skip warning.
void startup_recovery_task(const app::ShellFlags& flags, const StartupRecoveries& recoveries,
                           std::chrono::milliseconds poll = std::chrono::milliseconds(10));

// The health fields the warning names, in their debug form.
struct HealthReport {
  bool healthy = true;
  std::string settings_status;
  std::string provenance_status;
  std::optional<std::string> unknown_source;
  std::optional<std::string> detail;
  std::string payload_json;  // the app://config-health payload
};

struct SetupContext {
  std::function<std::expected<void, std::string>()> create_main_window;
  std::string_view version;
  std::string_view os;
  std::string_view arch;
  std::function<std::optional<std::string>()> smoke_run_id;  // a valid run's identifier
  std::function<std::optional<std::filesystem::path>()> log_folder;
  std::function<void(std::function<void()>)> spawn_blocking;
  std::function<void()> recovery_task;
  std::function<HealthReport()> config_health;
  std::function<void(std::string_view event, std::string_view payload)> emit;
};

std::expected<void, std::string> setup_app(const SetupContext& context);

// `None` or `Some("text")`, as the warning writes optional values, with
// control characters escaped.
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace tvq
