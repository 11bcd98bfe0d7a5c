/*
 * Holds the result types that carry a Windows command's outcome to its JSON text. Data nests
 * upwards: a plan sits inside the update report, and a staged update inside both the auto-stage
 * and the perform report, so a change to either shows in more than one output. Enum values take
 * their text from the EnumSchema tables beside them. A report goes out through one of two
 * overloads of the same name, one writing into a caller's JsonWriter and one returning a string.
 */
#pragma once
// Results of the Windows plan, stage, pre-download, install, status and
// uninstall commands. Written compact, keys in table order, every key every
// time; absent values as `null`, empty lists as `[]`. Text fields are written
// as given: the commands that build the results fill them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/outcome_records.h"
#include "records/win_engine_records.h"

namespace tvq::records {

// The order here is tied to the EnumSchema texts below, so a new enumerator needs its text at the
// same index.
enum class WinInstallRoute : std::uint8_t { msix_sideload, portable_fallback };
enum class WinInstallAction : std::uint8_t {
  none,
  msix_sideload,
  portable_fallback,
  portable_fallback_after_msix_failure,
  portable_fallback_after_msix_unhealthy,
  portable_fallback_missing_framework,
};

template <>
struct EnumSchema<WinInstallRoute> {
  // Texts follow the enumerators by position: index 0 is msix_sideload, index 1 is
  // portable_fallback.
  static constexpr std::array<std::string_view, 2> texts = {"msix-sideload", "portable-fallback"};
};
template <>
struct EnumSchema<WinInstallAction> {
  // Raise the size together with the enum. Six entries cover values 0 to 5, and
  // portable_fallback_missing_framework is 5. An array given fewer texts than its size still
  // compiles and ends in empty views, so a forgotten text raises no error.
  static constexpr std::array<std::string_view, 6> texts = {
      "none",
      "msix-sideload",
      "portable-fallback",
      "portable-fallback-after-msix-failure",
      "portable-fallback-after-msix-unhealthy",
      "portable-fallback-missing-framework",
  };
};

struct WinUpdatePlan {
  bool up_to_date = false;
  std::optional<std::string> current_version;
  std::string latest_version;
  std::string package_moniker;
  std::string package_url;
  // Absent is not the same as zero here: an unset size prints as null, while the size in
  // WinStagedUpdate is a plain number that starts at 0.
  std::optional<std::uint64_t> download_size;
  std::string sha256;
  // This enum has no "none" value, so a plan whose route was never set reads as msix_sideload.
  WinInstallRoute route = WinInstallRoute::msix_sideload;
  bool portable_fallback_ready = false;
  std::vector<std::string> warnings;
  // The defaulted comparison covers each member, nested reports and lists included. A new field
  // joins it by itself, but its type must have an == of its own.
  friend bool operator==(const WinUpdatePlan&, const WinUpdatePlan&) = default;
};

struct WinUpdateReport {
  std::string manifest_url;
  std::string checksums_url;
  std::string package_url;
  WindowsReleaseInfo release;
  std::optional<InstalledWindowsCodex> installed;
  CapabilityReport capabilities;
  WinUpdatePlan plan;
  friend bool operator==(const WinUpdateReport&, const WinUpdateReport&) = default;
};

struct WinStagedUpdate {
  bool up_to_date = false;
  // Kept as text, so the compiler does not check it against the enum, and it starts empty rather
  // than at a default route.
  std::string route;  // a WinInstallRoute text
  std::string latest_version;
  std::string package_moniker;
  std::uint64_t download_size = 0;
  std::optional<std::string> staged_path;
  std::string sha256;
  // This flag and the later identity_verified and install_ready start false, so a half-filled
  // result claims nothing. The type does not tie them together; whoever fills it keeps them
  // consistent.
  bool hash_verified = false;
  std::optional<AuthenticodeReport> authenticode;
  std::optional<PackageIdentity> identity;
  bool identity_verified = false;
  bool install_ready = false;
  bool portable_fallback_ready = false;
  std::vector<std::string> notes;
  friend bool operator==(const WinStagedUpdate&, const WinStagedUpdate&) = default;
};

struct WinAutoStageReport {
  bool enabled = false;
  bool allow_metered = false;
  bool attempted = false;
  bool skipped = false;
  std::string reason;  // disabled, up-to-date, metered-network, metered-unknown, operation-busy, staged
  // Optional here, so a run that staged nothing can print null; WinPerformReport holds its stage
  // by value and prints one every time.
  std::optional<WinStagedUpdate> stage;
  std::optional<CapabilityReport> capabilities;
  std::vector<std::string> notes;
  friend bool operator==(const WinAutoStageReport&, const WinAutoStageReport&) = default;
};

struct WinPerformReport {
  bool success = false;
  WinInstallAction action = WinInstallAction::none;
  std::string message;
  WinStagedUpdate stage;
  std::optional<MsixSideloadReport> sideload;
  std::optional<PortableInstallReport> portable;
  std::optional<MsixHealthReport> msix_health;
  std::optional<InstalledWindowsCodex> installed;
  bool fallback_available = false;
  bool fallback_attempted = false;
  std::vector<std::string> notes;
  OperationOutcome outcome;
  friend bool operator==(const WinPerformReport&, const WinPerformReport&) = default;
};

struct WinInstallStatus {
  std::optional<InstalledWindowsCodex> installed;
  // Starts empty, which is none of the three words, so the filler has to set it even when nothing
  // is installed.
  std::string status;  // none, external, managed
  bool running = false;
  friend bool operator==(const WinInstallStatus&, const WinInstallStatus&) = default;
};

struct WinUninstallReport {
  bool success = false;
  std::string action;  // none, remove-msix, remove-portable, external-not-managed
  std::string message;
  std::optional<InstalledWindowsCodex> installed_before;
  std::optional<MsixRemoveReport> msix;
  std::optional<PortableUninstallReport> portable;
  bool purged_user_data = false;
  std::vector<std::string> notes;
  OperationOutcome outcome;
  friend bool operator==(const WinUninstallReport&, const WinUninstallReport&) = default;
};

void write_win_update_report(JsonWriter& writer, const WinUpdateReport& report);
void write_win_staged_update(JsonWriter& writer, const WinStagedUpdate& stage);
void write_win_auto_stage_report(JsonWriter& writer, const WinAutoStageReport& report);
void write_win_perform_report(JsonWriter& writer, const WinPerformReport& report);
void write_win_install_status(JsonWriter& writer, const WinInstallStatus& status);
void write_win_uninstall_report(JsonWriter& writer, const WinUninstallReport& report);

std::string write_win_update_report(const WinUpdateReport& report);
std::string write_win_staged_update(const WinStagedUpdate& stage);
std::string write_win_auto_stage_report(const WinAutoStageReport& report);
std::string write_win_perform_report(const WinPerformReport& report);
std::string write_win_install_status(const WinInstallStatus& status);
std::string write_win_uninstall_report(const WinUninstallReport& report);

}  // namespace tvq::records
