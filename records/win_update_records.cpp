/*
 * Builds the JSON of the update, staging, install, status and uninstall reports out of the
 * engine's record writers. Each report function opens an object, writes its own members, hands
 * nested records to their writers and closes the object, so the order of calls fixes the order of
 * keys. Parts that may be missing go through one helper, or through the optional overload for
 * installed records, and become null. The functions at the end wrap each report writer and return
 * the finished string.
 */
#include "records/win_update_records.h"

namespace tvq::records {
namespace {

// A nested record or `null`, its key written either way.
template <class T>
void write_nullable(JsonWriter& w, std::string_view key, const std::optional<T>& value,
                    void (*write)(JsonWriter&, const T&)) {
  // Written before the test, because the key is needed in both branches and each branch adds
  // exactly one value after it.
  w.key(key);
  if (value) {
    write(w, *value);
  } else {
    w.null_value();
  }
}

// The report functions come in pairs with the same name. The pointer type in the template
// parameter picks the one that takes a writer, so the text functions at the end of the file don't
// end up calling themselves.
template <class T, void (*Write)(JsonWriter&, const T&)>
std::string whole_record_text(const T& value) {
  std::string out;
  JsonWriter w(out);
  Write(w, value);
  return out;
}

// Local to this file because a plan is written only as part of an update report. Current version
// and download size may be empty, as with nothing installed, and are then null.
void write_plan(JsonWriter& w, const WinUpdatePlan& p) {
  w.begin_object();
  w.member("upToDate", p.up_to_date);
  w.member("currentVersion", p.current_version);
  w.member("latestVersion", p.latest_version);
  w.member("packageMoniker", p.package_moniker);
  w.member("packageUrl", p.package_url);
  w.member("downloadSize", p.download_size);
  w.member("sha256", p.sha256);
  // The plan keeps its route as an enum and needs the table text, while a staged update below
  // keeps its route as a text and writes it directly.
  w.member("route", enum_text(p.route));
  w.member("portableFallbackReady", p.portable_fallback_ready);
  write_text_list(w, "warnings", p.warnings);
  w.end_object();
}

}  // namespace

void write_win_update_report(JsonWriter& w, const WinUpdateReport& r) {
  w.begin_object();
  w.member("manifestUrl", r.manifest_url);
  w.member("checksumsUrl", r.checksums_url);
  w.member("packageUrl", r.package_url);
  w.key("release");
  // Release, capabilities and plan are always objects, even with defaults only. Of the nested
  // parts here, just the installed record can be null.
  write_windows_release_info(w, r.release);
  w.key("installed");
  write_installed_windows_codex(w, r.installed);
  w.key("capabilities");
  write_capability_report(w, r.capabilities);
  w.key("plan");
  write_plan(w, r.plan);
  w.end_object();
}

void write_win_staged_update(JsonWriter& w, const WinStagedUpdate& s) {
  w.begin_object();
  w.member("upToDate", s.up_to_date);
  w.member("route", s.route);
  w.member("latestVersion", s.latest_version);
  w.member("packageMoniker", s.package_moniker);
  // A plain number here: an up-to-date stage that downloaded nothing writes 0, where the plan
  // would write null for an unknown size.
  w.member("downloadSize", s.download_size);
  w.member("stagedPath", s.staged_path);
  w.member("sha256", s.sha256);
  w.member("hashVerified", s.hash_verified);
  // The signature and identity reports are null until they are filled in. The verified flags are
  // members of their own and are written either way, so null goes with a flag that is still false
  // by default.
  write_nullable(w, "authenticode", s.authenticode, &write_authenticode_report);
  write_nullable(w, "identity", s.identity, &write_package_identity);
  w.member("identityVerified", s.identity_verified);
  w.member("installReady", s.install_ready);
  w.member("portableFallbackReady", s.portable_fallback_ready);
  write_text_list(w, "notes", s.notes);
  w.end_object();
}

void write_win_auto_stage_report(JsonWriter& w, const WinAutoStageReport& r) {
  w.begin_object();
  w.member("enabled", r.enabled);
  w.member("allowMetered", r.allow_metered);
  w.member("attempted", r.attempted);
  w.member("skipped", r.skipped);
  w.member("reason", r.reason);
  write_nullable(w, "stage", r.stage, &write_win_staged_update);
  // The name has two overloads; the cast names the one that writes into w, not the one that
  // returns a finished text.
  const auto write_capabilities = static_cast<void (*)(JsonWriter&, const CapabilityReport&)>(&write_capability_report);
  write_nullable(w, "capabilities", r.capabilities, write_capabilities);
  write_text_list(w, "notes", r.notes);
  w.end_object();
}

void write_win_perform_report(JsonWriter& w, const WinPerformReport& r) {
  w.begin_object();
  w.member("success", r.success);
  w.member("action", enum_text(r.action));
  w.member("message", r.message);
  w.key("stage");
  // The stage is not optional in this report, so it is written as an object even when the action
  // is none.
  write_win_staged_update(w, r.stage);
  write_nullable(w, "sideload", r.sideload, &write_msix_sideload_report);
  write_nullable(w, "portable", r.portable, &write_portable_install_report);
  // Again an overloaded name, fixed to the form that takes a writer before it is passed on.
  const auto write_health = static_cast<void (*)(JsonWriter&, const MsixHealthReport&)>(&write_msix_health_report);
  write_nullable(w, "msixHealth", r.msix_health, write_health);
  w.key("installed");
  write_installed_windows_codex(w, r.installed);
  w.member("fallbackAvailable", r.fallback_available);
  w.member("fallbackAttempted", r.fallback_attempted);
  write_text_list(w, "notes", r.notes);
  // This call writes the outcome key itself, so no key may be written before it. It comes last,
  // and the tests expect the report to end with the outcome.
  write_outcome_member(w, r.outcome);
  w.end_object();
}

void write_win_install_status(JsonWriter& w, const WinInstallStatus& s) {
  w.begin_object();
  w.key("installed");
  // With nothing installed this gives null, and status and running still follow:
  // {"installed":null,"status":"none","running":false}.
  write_installed_windows_codex(w, s.installed);
  w.member("status", s.status);
  w.member("running", s.running);
  w.end_object();
}

void write_win_uninstall_report(JsonWriter& w, const WinUninstallReport& r) {
  w.begin_object();
  w.member("success", r.success);
  w.member("action", r.action);
  w.member("message", r.message);
  w.key("installedBefore");
  // This is the install as found before the removal, so it can be set even when the removal was
  // refused.
  write_installed_windows_codex(w, r.installed_before);
  write_nullable(w, "msix", r.msix, &write_msix_remove_report);
  write_nullable(w, "portable", r.portable, &write_portable_uninstall_report);
  // Separate from the key of the same name inside the portable report; one is not derived from the
  // other.
  w.member("purgedUserData", r.purged_user_data);
  write_text_list(w, "notes", r.notes);
  write_outcome_member(w, r.outcome);
  w.end_object();
}

// This and the five functions below differ only in the record type and the writer they pass to the
// shared template. A new report needs both forms if it is to be written alone and nested.
std::string write_win_update_report(const WinUpdateReport& r) {
  return whole_record_text<WinUpdateReport, &write_win_update_report>(r);
}
std::string write_win_staged_update(const WinStagedUpdate& s) {
  return whole_record_text<WinStagedUpdate, &write_win_staged_update>(s);
}
std::string write_win_auto_stage_report(const WinAutoStageReport& r) {
  return whole_record_text<WinAutoStageReport, &write_win_auto_stage_report>(r);
}
std::string write_win_perform_report(const WinPerformReport& r) {
  return whole_record_text<WinPerformReport, &write_win_perform_report>(r);
}
std::string write_win_install_status(const WinInstallStatus& s) {
  return whole_record_text<WinInstallStatus, &write_win_install_status>(s);
}
std::string write_win_uninstall_report(const WinUninstallReport& r) {
  return whole_record_text<WinUninstallReport, &write_win_uninstall_report>(r);
}

}  // namespace tvq::records
