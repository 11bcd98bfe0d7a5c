#pragma once
// Results of the macOS plan, stage, perform, status and uninstall commands,
// written compact in the order the front end reads them. Only written, never
// read back.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "records/json_writer.h"
#include "records/outcome_records.h"

namespace tvq::records {

// A Codex app bundle found on the machine.
struct InstalledMacCodex {
  std::string path;
  std::uint64_t build = 0;
  std::string short_version;
  std::string arch;
  std::optional<std::uint64_t> installed_at;  // seconds since 1970
  friend bool operator==(const InstalledMacCodex&, const InstalledMacCodex&) = default;
};

struct MacDeltaStrategy {
  std::uint64_t from_build = 0;
  friend bool operator==(const MacDeltaStrategy&, const MacDeltaStrategy&) = default;
};
struct MacFullStrategy {
  friend bool operator==(const MacFullStrategy&, const MacFullStrategy&) = default;
};
using MacUpdateStrategy = std::variant<MacDeltaStrategy, MacFullStrategy>;

struct MacUpdatePlan {
  bool up_to_date = false;
  std::uint64_t current_build = 0;
  std::uint64_t latest_build = 0;
  std::string latest_short_version;
  MacUpdateStrategy strategy = MacFullStrategy{};
  std::string download_url;
  std::uint64_t download_size = 0;
  std::optional<std::string> ed_signature;
  std::uint64_t full_size = 0;
  double savings_pct = 0;  // written `null` when not finite
};

// `mac_plan_update`.
struct MacUpdateReport {
  std::string appcast_url;
  std::optional<InstalledMacCodex> installed;
  std::optional<std::uint64_t> simulated_build;
  std::optional<MacUpdatePlan> plan;
  std::optional<std::string> installed_pub_date;
  std::optional<std::string> latest_pub_date;
};

// `mac_stage_update`.
struct MacStageReport {
  bool up_to_date = false;
  std::string strategy;
  std::uint64_t latest_build = 0;
  std::string latest_short_version;
  std::uint64_t download_size = 0;
  std::uint64_t full_size = 0;
  double savings_pct = 0;
  std::optional<std::string> staged_path;
  bool verified = false;
};

// `mac_perform_update`.
struct MacPerformReport {
  bool up_to_date = false;
  std::uint64_t from_build = 0;
  std::uint64_t to_build = 0;
  std::string strategy;
  std::string installed_path;
  bool verified = false;
  bool relaunched = false;
  bool relaunch_failed = false;
  bool rolled_back = false;
  std::optional<std::string> warning;
  std::string message;
};

// `mac_status`, `mac_adopt`, `mac_adopt_path`, `mac_install` and the
// historical install.
struct MacInstallStatus {
  std::optional<InstalledMacCodex> installed;
  std::string status = "none";  // none, external, managed
  bool running = false;
  // Only when an unmanaged app was detected among several.
  std::optional<std::vector<std::string>> ambiguous_paths;
  std::optional<OperationOutcome> outcome;  // none when no operation ran
};

// `mac_uninstall`.
struct MacUninstallReport {
  bool removed = false;
  bool kept_codex_home = false;
  std::string message;
  OperationOutcome outcome;
};

// `null` when no app was found or chosen.
std::string write_installed_mac_codex(const std::optional<InstalledMacCodex>& installed);
std::string write_mac_update_strategy(const MacUpdateStrategy& strategy);
std::string write_mac_update_plan(const MacUpdatePlan& plan);
std::string write_mac_update_report(const MacUpdateReport& report);
std::string write_mac_stage_report(const MacStageReport& report);
std::string write_mac_perform_report(const MacPerformReport& report);
std::string write_mac_install_status(const MacInstallStatus& status);
std::string write_mac_uninstall_report(const MacUninstallReport& report);

}  // namespace tvq::records
