/*
 * Turns the Windows engine records into compact JSON. For each record one function writes an
 * object into a JsonWriter that the caller owns, so records can be nested by writing a key and
 * then calling the function of the inner record. The order of the calls is the order of the keys
 * in the text, and the tests compare that text exactly. Four further functions set up a string and
 * a writer of their own and return the finished text.
 */
#include "records/win_engine_records.h"

namespace tvq::records {
namespace {

// Writes the key and its value together, so the caller must be inside an open object. The state
// goes through its text table: unknown with an empty detail gives {"state":"unknown","detail":""}.
void write_check(JsonWriter& w, std::string_view key, const CapabilityCheck& check) {
  w.key(key);
  w.begin_object();
  w.member("state", enum_text(check.state));
  w.member("detail", check.detail);
  w.end_object();
}

// Runs one record writer over a fresh string and returns the text. The record functions share
// their names with the ones that return text; the exact pointer type in the template parameter
// picks the overload that takes a writer.
template <class T, void (*Write)(JsonWriter&, const T&)>
std::string whole(const T& value) {
  // Declared before the writer that fills it, so the string outlives the writer.
  std::string out;
  JsonWriter w(out);
  Write(w, value);
  return out;
}

}  // namespace

// An empty list still writes its key, followed by [], so readers find an array in either case.
// Update records use this too, which is why it isn't local to this file.
void write_text_list(JsonWriter& w, std::string_view key, const std::vector<std::string>& texts) {
  w.key(key);
  w.begin_array();
  for (const auto& text : texts) w.string_value(text);
  w.end_array();
}

void write_capability_report(JsonWriter& w, const CapabilityReport& r) {
  w.begin_object();
  write_check(w, "addAppxPackage", r.add_appx_package);
  write_check(w, "appxService", r.appx_service);
  write_check(w, "sideloadPolicy", r.sideload_policy);
  write_check(w, "appInstaller", r.app_installer);
  write_check(w, "msixDeployment", r.msix_deployment);
  write_check(w, "meteredNetwork", r.metered_network);
  w.member("recommendation", enum_text(r.recommendation));
  write_text_list(w, "notes", r.notes);
  w.end_object();
}

// The object form, for a record known to exist. The optional fields go through the same member
// call as the plain ones and come out as null when empty.
void write_installed_windows_codex(JsonWriter& w, const InstalledWindowsCodex& i) {
  w.begin_object();
  w.member("path", i.path);
  w.member("version", i.version);
  w.member("arch", i.arch);
  w.member("source", i.source);
  w.member("packageFamilyName", i.package_family_name);
  w.member("installedAt", i.installed_at);
  w.end_object();
}

void write_installed_windows_codex(JsonWriter& w, const std::optional<InstalledWindowsCodex>& installed) {
  // Dereferencing gives the plain record and so selects the overload above. Passing the optional
  // itself would call this function again without end.
  if (installed) return write_installed_windows_codex(w, *installed);
  // A caller may already have written a key, and a key without a value would not be valid JSON, so
  // nothing found has to be written as null.
  w.null_value();
}

// Nine of the ten fields are written. The selected architecture is left out on purpose, so a new
// field doesn't appear in the text until a line is added here.
void write_windows_release_info(JsonWriter& w, const WindowsReleaseInfo& r) {
  w.begin_object();
  w.member("version", r.version);
  w.member("packageVersion", r.package_version);
  w.member("releasedAt", r.released_at);
  w.member("packageMoniker", r.package_moniker);
  w.member("architecture", r.architecture);
  w.member("contentLength", r.content_length);
  w.member("etag", r.etag);
  w.member("storeProductId", r.store_product_id);
  w.member("packageIdentity", r.package_identity);
  w.end_object();
}

void write_authenticode_report(JsonWriter& w, const AuthenticodeReport& r) {
  w.begin_object();
  w.member("trusted", r.trusted);
  w.member("publisherIsOpenai", r.publisher_is_openai);
  w.member("status", r.status);
  w.member("statusMessage", r.status_message);
  w.member("subject", r.subject);
  w.member("issuer", r.issuer);
  w.member("thumbprint", r.thumbprint);
  w.end_object();
}

void write_package_identity(JsonWriter& w, const PackageIdentity& i) {
  w.begin_object();
  w.member("name", i.name);
  w.member("publisher", i.publisher);
  w.member("version", i.version);
  w.member("processorArchitecture", i.processor_architecture);
  w.member("resourceId", i.resource_id);
  w.end_object();
}

void write_msix_sideload_report(JsonWriter& w, const MsixSideloadReport& r) {
  w.begin_object();
  w.member("success", r.success);
  w.member("message", r.message);
  // The installed record may be missing, so the key is written first and the optional overload
  // then adds an object or null.
  w.key("installed");
  write_installed_windows_codex(w, r.installed);
  w.member("fallbackRecommended", r.fallback_recommended);
  w.member("rawError", r.raw_error);
  w.end_object();
}

void write_msix_remove_report(JsonWriter& w, const MsixRemoveReport& r) {
  w.begin_object();
  w.member("success", r.success);
  w.member("message", r.message);
  w.member("rawError", r.raw_error);
  write_text_list(w, "notes", r.notes);
  w.end_object();
}

// The flags are written as they were stored. Nothing is derived here, so whoever fills the report
// must keep healthy in agreement with the single checks.
void write_msix_health_report(JsonWriter& w, const MsixHealthReport& r) {
  w.begin_object();
  w.member("healthy", r.healthy);
  w.member("verified", r.verified);
  w.member("packageRegistered", r.package_registered);
  w.member("status", r.status);
  w.member("statusOk", r.status_ok);
  w.member("aumidResolved", r.aumid_resolved);
  write_text_list(w, "missingDependencies", r.missing_dependencies);
  w.member("activationOk", r.activation_ok);
  w.member("failureKind", r.failure_kind);
  w.member("reason", r.reason);
  w.end_object();
}

void write_portable_install_report(JsonWriter& w, const PortableInstallReport& r) {
  w.begin_object();
  w.member("success", r.success);
  w.member("installRoot", r.install_root);
  w.member("executablePath", r.executable_path);
  w.member("version", r.version);
  w.member("backupPath", r.backup_path);
  w.member("shortcutCreated", r.shortcut_created);
  w.member("uninstallEntryCreated", r.uninstall_entry_created);
  w.member("relaunched", r.relaunched);
  w.member("message", r.message);
  write_text_list(w, "notes", r.notes);
  w.end_object();
}

// Partial and success are separate keys, and each removal step has its own flag, so a reader can
// tell which steps were done.
void write_portable_uninstall_report(JsonWriter& w, const PortableUninstallReport& r) {
  w.begin_object();
  w.member("success", r.success);
  w.member("partial", r.partial);
  w.member("installRoot", r.install_root);
  w.member("removedFiles", r.removed_files);
  w.member("removedShortcut", r.removed_shortcut);
  w.member("removedUninstallEntry", r.removed_uninstall_entry);
  w.member("purgedUserData", r.purged_user_data);
  w.member("message", r.message);
  write_text_list(w, "notes", r.notes);
  w.end_object();
}

std::string write_capability_report(const CapabilityReport& report) {
  return whole<CapabilityReport, &write_capability_report>(report);
}

// Does the same steps as the shared template but calls the optional overload directly, so an empty
// argument returns the four characters null and not an empty string.
std::string write_installed_windows_codex(const std::optional<InstalledWindowsCodex>& installed) {
  std::string out;
  JsonWriter w(out);
  write_installed_windows_codex(w, installed);
  return out;
}

std::string write_windows_release_info(const WindowsReleaseInfo& release) {
  return whole<WindowsReleaseInfo, &write_windows_release_info>(release);
}

std::string write_msix_health_report(const MsixHealthReport& report) {
  return whole<MsixHealthReport, &write_msix_health_report>(report);
}

}  // namespace tvq::records
