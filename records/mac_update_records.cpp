/*
 * Lays out the results of the macOS commands as JSON objects. Each exported function hands a
 * record and its private layout function to `compact_text`; the layout functions call one another
 * for nested records. The order of the calls on the writer is the order of the members in the
 * text. Absent optional members written here appear as `null` rather than being left out, so a
 * reader finds the same keys each time.
 */
#include "records/mac_update_records.h"

#include <type_traits>

#include "records/compact_text.h"

namespace tvq::records {
namespace {

// Writes one complete value, so inside another object the caller must have written the key just
// before.
void write_installed(JsonWriter& w, const InstalledMacCodex& i) {
  w.begin_object();
  w.member("path", i.path);
  w.member("build", i.build);
  w.member("shortVersion", i.short_version);
  w.member("arch", i.arch);
  w.member("installedAt", i.installed_at);
  w.end_object();
}

// Shared by the report and the status so that both use the same key and the same `null` when no
// app is present.
void write_installed_member(JsonWriter& w, const std::optional<InstalledMacCodex>& installed) {
  w.key("installed");
  installed ? write_installed(w, *installed) : w.null_value();
}

// A delta from build 12 gives `{"kind":"delta","from_build":12}`, a full update just
// `{"kind":"full"}`. The else branch takes whatever is not a delta, so a new alternative in the
// variant needs its own branch before it.
void write_strategy(JsonWriter& w, const MacUpdateStrategy& strategy) {
  w.begin_object();
  std::visit(
      [&](const auto& variant) {
        if constexpr (std::is_same_v<std::decay_t<decltype(variant)>, MacDeltaStrategy>) {
          w.member("kind", "delta");
          // This key has an underscore, unlike the camel-case keys of the records around it;
          // changing it changes the output format.
          w.member("from_build", variant.from_build);
        } else {
          w.member("kind", "full");
        }
      },
      strategy);
  w.end_object();
}

// The strategy is a nested object here, so its key is written separately first. A whole
// `savings_pct` keeps its fraction: 40 is written as `40.0`.
void write_plan(JsonWriter& w, const MacUpdatePlan& p) {
  w.begin_object();
  w.member("upToDate", p.up_to_date);
  w.member("currentBuild", p.current_build);
  w.member("latestBuild", p.latest_build);
  w.member("latestShortVersion", p.latest_short_version);
  w.key("strategy");
  write_strategy(w, p.strategy);
  w.member("downloadUrl", p.download_url);
  w.member("downloadSize", p.download_size);
  w.member("edSignature", p.ed_signature);
  w.member("fullSize", p.full_size);
  w.member("savingsPct", p.savings_pct);
  w.end_object();
}

void write_report(JsonWriter& w, const MacUpdateReport& r) {
  w.begin_object();
  w.member("appcastUrl", r.appcast_url);
  write_installed_member(w, r.installed);
  w.member("simulatedBuild", r.simulated_build);
  w.key("plan");
  // A missing plan is `null`, which differs from a plan whose `upToDate` is true.
  r.plan ? write_plan(w, *r.plan) : w.null_value();
  w.member("installedPubDate", r.installed_pub_date);
  w.member("latestPubDate", r.latest_pub_date);
  w.end_object();
}

// Here `strategy` is plain text copied from the record, not the object that `write_plan` nests
// under the same key.
void write_stage(JsonWriter& w, const MacStageReport& r) {
  w.begin_object();
  w.member("upToDate", r.up_to_date);
  w.member("strategy", r.strategy);
  w.member("latestBuild", r.latest_build);
  w.member("latestShortVersion", r.latest_short_version);
  w.member("downloadSize", r.download_size);
  w.member("fullSize", r.full_size);
  w.member("savingsPct", r.savings_pct);
  w.member("stagedPath", r.staged_path);
  w.member("verified", r.verified);
  w.end_object();
}

// The flags are written as they stand, with no check that they agree with one another. An absent
// `warning` is `null`, while an empty `message` is `""`.
void write_perform(JsonWriter& w, const MacPerformReport& r) {
  w.begin_object();
  w.member("upToDate", r.up_to_date);
  w.member("fromBuild", r.from_build);
  w.member("toBuild", r.to_build);
  w.member("strategy", r.strategy);
  w.member("installedPath", r.installed_path);
  w.member("verified", r.verified);
  w.member("relaunched", r.relaunched);
  w.member("relaunchFailed", r.relaunch_failed);
  w.member("rolledBack", r.rolled_back);
  w.member("warning", r.warning);
  w.member("message", r.message);
  w.end_object();
}

void write_status(JsonWriter& w, const MacInstallStatus& s) {
  w.begin_object();
  write_installed_member(w, s.installed);
  w.member("status", s.status);
  w.member("running", s.running);
  w.key("ambiguousPaths");
  // Written by hand because `member` has no overload for an optional list. An absent list gives
  // `null`, a present but empty one `[]`.
  if (s.ambiguous_paths) {
    w.begin_array();
    for (const auto& path : *s.ambiguous_paths) w.string_value(path);
    w.end_array();
  } else {
    w.null_value();
  }
  write_outcome_member(w, s.outcome);
  w.end_object();
}

// The outcome is a plain field in this record, whereas the install status holds an optional one.
void write_uninstall(JsonWriter& w, const MacUninstallReport& r) {
  w.begin_object();
  w.member("removed", r.removed);
  w.member("keptCodexHome", r.kept_codex_home);
  w.member("message", r.message);
  write_outcome_member(w, r.outcome);
  w.end_object();
}

}  // namespace

std::string write_installed_mac_codex(const std::optional<InstalledMacCodex>& installed) {
  // Handled before `compact_text` because `write_installed` takes a record, not an optional.
  if (!installed) return "null";
  return compact_text(*installed, write_installed);
}

std::string write_mac_update_strategy(const MacUpdateStrategy& strategy) {
  return compact_text(strategy, write_strategy);
}
std::string write_mac_update_plan(const MacUpdatePlan& plan) { return compact_text(plan, write_plan); }
std::string write_mac_update_report(const MacUpdateReport& report) {
  return compact_text(report, write_report);
}
std::string write_mac_stage_report(const MacStageReport& report) { return compact_text(report, write_stage); }
std::string write_mac_perform_report(const MacPerformReport& report) {
  return compact_text(report, write_perform);
}
std::string write_mac_install_status(const MacInstallStatus& status) {
  return compact_text(status, write_status);
}
std::string write_mac_uninstall_report(const MacUninstallReport& report) {
  return compact_text(report, write_uninstall);
}

}  // namespace tvq::records
