/*
 * Plain data records with defaults, the text tables of two enums, and two layers of writer
 * functions. The first layer writes a record into a JsonWriter, for nesting in a larger object;
 * the second returns a finished string and exists only for the records needed on their own.
 * Optional fields mean "not known" and are written as null, while plain strings are written even
 * when empty. The records compare field by field and can be filled by position, so the order of
 * fields matters to code that does so.
 */
#pragma once
// What the Windows package engine reports: the capability probe, the
// installed Codex, the release the manifest describes, the Authenticode
// check, a package's identity and the results of MSIX and portable installs
// and removals. Written compact, keys in table order, every key every time.
// The engine reads three of them back from its scripts' answers with its own
// readers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_writer.h"
#include "records/record_reader.h"

namespace tvq::records {

// The order is tied to the table of texts below: unavailable has the value 1 and its text stands
// at index 1. Insert or move a value in both places.
enum class CapabilityState : std::uint8_t { available, unavailable, unknown };
enum class InstallRecommendation : std::uint8_t { msix_preferred, portable_fallback };

template <>
struct EnumSchema<CapabilityState> {
  // One text for each enumerator, in the same order. These texts end up in the JSON, so changing
  // one changes the output.
  static constexpr std::array<std::string_view, 3> texts = {"available", "unavailable", "unknown"};
};
template <>
struct EnumSchema<InstallRecommendation> {
  // The texts use hyphens where the enumerators use underscores: portable_fallback is written as
  // portable-fallback.
  static constexpr std::array<std::string_view, 2> texts = {"msix-preferred", "portable-fallback"};
};

// One probed capability. Unknown is the starting state, so a check that was never filled in
// doesn't read as a clear yes or no.
struct CapabilityCheck {
  CapabilityState state = CapabilityState::unknown;
  std::string detail;
  friend bool operator==(const CapabilityCheck&, const CapabilityCheck&) = default;
};

// The six checks have the same type, so two of them swapped in a positional list would still
// compile. The recommendation starts as msix_preferred although every check starts as unknown; set
// it together with the checks.
struct CapabilityReport {
  CapabilityCheck add_appx_package;
  CapabilityCheck appx_service;
  CapabilityCheck sideload_policy;
  CapabilityCheck app_installer;
  CapabilityCheck msix_deployment;
  CapabilityCheck metered_network;
  InstallRecommendation recommendation = InstallRecommendation::msix_preferred;
  std::vector<std::string> notes;
  friend bool operator==(const CapabilityReport&, const CapabilityReport&) = default;
};

struct InstalledWindowsCodex {
  std::string path;
  std::string version;
  // Empty when the architecture isn't known, written as null.
  std::optional<std::string> arch;
  std::string source;  // "msix" or "portable"
  // Goes with MSIX installs in the tests; a portable install leaves it empty.
  std::optional<std::string> package_family_name;
  std::optional<std::uint64_t> installed_at;  // seconds since the Unix epoch
  friend bool operator==(const InstalledWindowsCodex&, const InstalledWindowsCodex&) = default;
};

// The Windows release of the mirror manifest for this machine.
struct WindowsReleaseInfo {
  std::string version;
  std::string package_version;
  std::optional<std::string> released_at;
  std::string package_moniker;
  std::optional<std::string> architecture;
  // A 64-bit count, as packages can pass the 32-bit range. Empty means that no length is known,
  // which differs from a length of 0.
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> etag;
  std::optional<std::string> store_product_id;
  std::optional<std::string> package_identity;
  // The per-architecture entry chosen ("x64" or "arm64"); never written.
  std::optional<std::string> selected_architecture;
  friend bool operator==(const WindowsReleaseInfo&, const WindowsReleaseInfo&) = default;
};

// Trusted and publisher_is_openai are separate results and both start as false, so a report that
// was never filled in claims neither.
struct AuthenticodeReport {
  bool trusted = false;
  bool publisher_is_openai = false;
  std::string status;
  std::string status_message;
  std::string subject;
  std::string issuer;
  std::string thumbprint;
  friend bool operator==(const AuthenticodeReport&, const AuthenticodeReport&) = default;
};

// Only the resource id may be missing; the other four are written as text even when empty.
struct PackageIdentity {
  std::string name;
  std::string publisher;
  std::string version;
  std::string processor_architecture;
  std::optional<std::string> resource_id;
  friend bool operator==(const PackageIdentity&, const PackageIdentity&) = default;
};

// The installed record and the raw error are both optional and nothing ties them to success, so
// code that reads this must test each one.
struct MsixSideloadReport {
  bool success = false;
  std::string message;
  std::optional<InstalledWindowsCodex> installed;
  bool fallback_recommended = false;
  std::optional<std::string> raw_error;
  friend bool operator==(const MsixSideloadReport&, const MsixSideloadReport&) = default;
};

struct MsixRemoveReport {
  bool success = false;
  std::string message;
  std::optional<std::string> raw_error;
  std::vector<std::string> notes;
  friend bool operator==(const MsixRemoveReport&, const MsixRemoveReport&) = default;
};

// Healthy starts as false like the single checks and is not computed from them: setting all the
// others to true leaves it false.
struct MsixHealthReport {
  bool healthy = false;
  bool verified = false;
  bool package_registered = false;
  std::string status;
  bool status_ok = false;
  bool aumid_resolved = false;
  // An empty list is written as [] and stands for no missing dependency.
  std::vector<std::string> missing_dependencies;
  bool activation_ok = false;
  std::string failure_kind;  // "" when healthy
  std::string reason;
  friend bool operator==(const MsixHealthReport&, const MsixHealthReport&) = default;
};

// The shortcut, uninstall entry and relaunch flags are kept apart from success, so a successful
// install can still report that one of these steps was not done.
struct PortableInstallReport {
  bool success = false;
  std::string install_root;
  std::optional<std::string> executable_path;
  std::string version;
  std::optional<std::string> backup_path;
  bool shortcut_created = false;
  bool uninstall_entry_created = false;
  bool relaunched = false;
  std::string message;
  std::vector<std::string> notes;
  friend bool operator==(const PortableInstallReport&, const PortableInstallReport&) = default;
};

// Each removal step has its own flag, all false at first, so only steps that were set explicitly
// count as done.
struct PortableUninstallReport {
  bool success = false;
  bool partial = false;
  std::string install_root;
  bool removed_files = false;
  bool removed_shortcut = false;
  bool removed_uninstall_entry = false;
  bool purged_user_data = false;
  std::string message;
  std::vector<std::string> notes;
  friend bool operator==(const PortableUninstallReport&, const PortableUninstallReport&) = default;
};

// A list of texts as one member.
void write_text_list(JsonWriter& writer, std::string_view key, const std::vector<std::string>& texts);

// The functions that take a writer add one complete object at the writer's current place. Inside
// an object the caller must write the key first.
void write_capability_report(JsonWriter& writer, const CapabilityReport& report);
void write_installed_windows_codex(JsonWriter& writer, const InstalledWindowsCodex& installed);
// Adds null for an empty optional. A plain record still goes to the overload above, since that is
// an exact match and this one would need a conversion.
void write_installed_windows_codex(JsonWriter& writer, const std::optional<InstalledWindowsCodex>& installed);
void write_windows_release_info(JsonWriter& writer, const WindowsReleaseInfo& release);
void write_authenticode_report(JsonWriter& writer, const AuthenticodeReport& report);
void write_package_identity(JsonWriter& writer, const PackageIdentity& identity);
void write_msix_sideload_report(JsonWriter& writer, const MsixSideloadReport& report);
void write_msix_remove_report(JsonWriter& writer, const MsixRemoveReport& report);
void write_msix_health_report(JsonWriter& writer, const MsixHealthReport& report);
void write_portable_install_report(JsonWriter& writer, const PortableInstallReport& report);
void write_portable_uninstall_report(JsonWriter& writer, const PortableUninstallReport& report);

// Whole compact texts.
std::string write_capability_report(const CapabilityReport& report);
// `null` when nothing was found or chosen (`win_pick_existing_install`).
std::string write_installed_windows_codex(const std::optional<InstalledWindowsCodex>& installed);
// Leaves out the selected architecture, so the record can't be fully rebuilt from this text.
std::string write_windows_release_info(const WindowsReleaseInfo& release);
std::string write_msix_health_report(const MsixHealthReport& report);

}  // namespace tvq::records
