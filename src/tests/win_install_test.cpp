// The install execution's decision and its MSIX route, one case per
// situation: what the install reports, what it told the operation on the
// way (phase, evidence, whom it closed, the updater switch), which
// PowerShell questions it asked in which order, and what it left on disk
// (journals, provenance).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codex-win-engine/tests/portable_fixture.h"
#include "records/win_update_records.h"
#include "src/app/core/download_flags.h"
#include "src/app/windows/win_install.h"
#include "src/app/windows/win_stage.h"
#include "src/tests/windows_install_world.h"
#include "testing/log_capture.h"

namespace win_install_test {

namespace {

namespace fs = std::filesystem;
using tvq::records::AncillaryStatus;
using tvq::records::InstalledWindowsCodex;
using tvq::records::WinPerformReport;
using tvq::test::SimulatedWindowsHost;
using tvq::test::WindowsInstallWorld;
using Strings = std::vector<std::string>;

// Copied into a std::string so that it can be used in the expected lists of notes.
const std::string staged_note(tvq::app::staged_note);
// The message a successful portable install reports. The portable cases expect it unchanged,
// whichever way they came to that route.
const std::string engine_done = "Portable Codex install completed.";
// Appears in the outcome's cleanup status, while the longer sentence below it appears among the
// report's notes. The two texts are checked separately.
const std::string removed_status = "superseded MSIX package removed after portable health check";
const std::string removed_note = "Superseded MSIX package was removed after portable fallback passed its health check.";
const std::string removed_by_windows = "removed 1 package";  // the stand-in removal's own note
// Fed to the simulated deployment and expected again at the end of the fallback note, which shows
// that the reason Windows gave reaches the user.
const std::string deploy_failure = "0x80073CF3 package failed updates";
// Used twice in one case, as the framework the package requires and as the one the host says is
// missing.
const std::string vclibs = "Microsoft.VCLibs.140.00.UWPDesktop";

// What one case puts in front of the install.
struct Arrangement {
  // The staged update is built from this file, so a case that writes another package must stage it
  // again.
  fs::path package;
  tvq::records::WinStagedUpdate staged;
  // The install as it was known before the execution starts. Empty means that no Codex was found.
  std::optional<InstalledWindowsCodex> detected;
  tvq::app::InstallPolicyChange policy;
};

// The old MSIX Codex, registered under WindowsApps and running.
InstalledWindowsCodex running_registered_msix(WindowsInstallWorld& w) {
  // Uses the staged package's family but an older version, so it counts as the Codex that the new
  // one supersedes.
  const fs::path location = w.host.windows_apps() / "OpenAI.Codex_26.0.0.0_x64__2p2nqsd0c76g0";
  w.host.place_portable_codex(location, "26.0.0.0");
  w.host.register_package(location, "26.0.0.0");
  // Started for real so that there is a process to close. The check is an EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  EXPECT_TRUE(tvq::win_engine::testing::start_codex_copy(location / "Codex.exe").has_value());
  InstalledWindowsCodex installed;
  installed.path = tvq::platform::path_to_utf8(location);
  // The app's version in three parts, while the package was registered with the four-part
  // 26.0.0.0.
  installed.version = "26.0.0";
  installed.source = "msix";
  return installed;
}

// A change of Codex's updater (off, from on) whose persisting is logged.
void change_policy(WindowsInstallWorld& w, Arrangement& s, std::optional<std::string> persist_failure = std::nullopt) {
  s.policy.transition = tvq::records::SelfUpdatePolicyTransition{.previous_disabled = false, .requested_disabled = true};
  // The world is captured by reference and must outlive the policy. The failure text is copied,
  // since the parameter is gone by the time the callback runs.
  s.policy.persist = [&w, persist_failure]() -> std::expected<void, tvq::errors::ManagerError> {
    // Logged before the failure is returned, so a failing persist also shows up in the events.
    w.events.push_back("persist");
    if (persist_failure) return std::unexpected(tvq::errors::ManagerError::internal(*persist_failure));
    return {};
  };
}

// What the report's outcome must say about the machine after the install. Cases that expect an
// error never reach this comparison.
struct ExpectedOutcome {
  std::string app_state = {};
  std::optional<std::string> install_class = {};
  std::optional<std::string> path = {};  // a label of WindowsInstallWorld
  AncillaryStatus provenance = {};
  AncillaryStatus cleanup = {};
  Strings warnings = {};
  Strings recovery_actions = {};
};

struct Case {
  const char* name = "";
  std::function<void(WindowsInstallWorld&, Arrangement&)> arrange = {};
  // When set, the checks of the report are skipped. Events, scripts, provenance and journals are
  // compared all the same, as a failed install must leave those right too.
  std::optional<std::string> error = {};  // the text the error starts with
  std::string action = {};
  std::string message = {};
  Strings notes = {};
  Strings events = {};
  // Labels of the PowerShell scripts the install ran, in order. Those the arrangement caused are
  // cut off before the comparison.
  Strings scripts = {};
  Strings provenance = {};
  ExpectedOutcome outcome = {};
  // How many policy journals stay on disk. Zero holds for finished and for rolled-back installs;
  // one means that the result of the deployment is not known.
  std::size_t msix_journals = 0;
  // The notes of the stage are separate from those of the report: a fallback after a failed
  // deployment adds its reason to the report only, a missing framework to both.
  Strings stage_notes = {staged_note};
};

const AncillaryStatus ok = AncillaryStatus::ok_plain();
const AncillaryStatus not_applicable = AncillaryStatus::not_applicable();
const AncillaryStatus removed = AncillaryStatus::ok(removed_status);
// Differs from the next one only in the cleanup: here an MSIX package was superseded and removed,
// there none was present.
const ExpectedOutcome portable_managed{"present", "managed", "root", ok, removed};
const ExpectedOutcome portable_fresh{"present", "managed", "root", ok, not_applicable};
const ExpectedOutcome msix_managed{"present", "managed", "WindowsApps", ok, not_applicable};
// What the portable route runs once its files are in place. The removal of an old MSIX, if there
// is one, comes after these.
const Strings portable_scripts = {"shortcut", "uninstall entry"};

Strings concat(std::initializer_list<Strings> parts) {
  Strings out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A deployment that answered failure, with a policy change: the portable
// route runs and journals the change again; `settled` is what the MSIX
// journal's finish applied.
const Strings after_failure_notes = {staged_note, "MSIX sideload failed without elevation or policy changes: " +
                                                      deploy_failure,
                                     removed_note, removed_by_windows};
// The registration is asked for right after the failed deployment, because the answer decides
// which updater setting is kept. The old package is removed last, when the portable copy has
// already been set up.
const Strings after_failure_scripts = concat({{"installed?", "installed?", "conflict?", "Add-AppxPackage",
                                               "registered name?"},
                                              portable_scripts,
                                              {"location?", "Remove-AppxPackage"}});
// Two "persist" events are expected, one for the change made with the MSIX attempt and one for the
// portable route that takes it over. Only the settled entry between them differs: "updater on"
// restores the old setting, "updater off" keeps the requested one.
Strings after_failure_events(const char* settled) {
  return {"phase committing", "persist", "phase committing", "ambiguous", settled, "phase committing",
          "persist", "started (root present)", "updater off", "phase finishing", "close msix 20s"};
}

TEST(WindowsInstallExecution, EverySituationOfTheDecisionAndTheMsixRoute) {
  // The cases share one list of defaults, so each spells out only what differs from a fresh host
  // with a deployable package. Fields left out are still compared, as empty.
  const Case cases[] = {
      {.name = "already current",
       .arrange = [](WindowsInstallWorld&, Arrangement& s) { s.staged.up_to_date = true; },
       .action = "none",
       .message = "Windows Codex is already current.",
       .notes = {staged_note},
       .events = {},
       .scripts = {"installed?"},
       .provenance = {},
       .outcome = {"present", "external", std::nullopt, ok, ok}},
      {.name = "a cancel after staging",
       .arrange =
           [](WindowsInstallWorld& w, Arrangement& s) {
             // A running Codex is put there so that closing it would be noticed. The expected
             // events hold no "close" entry, so a cancelled install leaves it running.
             s.detected = running_registered_msix(w);
             // Raised before the execution begins, yet noticed only after "phase committing" has
             // been reported.
             tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED = true;
           },
       .error = "download cancelled",
       .events = {"phase committing"},
       .scripts = {"installed?"}},
      {.name = "the staged portable route over a running registered MSIX",
       .arrange =
           [](WindowsInstallWorld& w, Arrangement& s) {
             s.detected = running_registered_msix(w);
             // Staged with the portable route from the start, so no deployment is tried and
             // neither the conflict nor the framework question is asked. The stage carries no
             // staged note either.
             s.staged = w.staged(s.package, "portable-fallback");
           },
       .action = "portable-fallback",
       .message = engine_done,
       .notes = {removed_note, removed_by_windows},
       .events = {"phase committing", "close WindowsApps 30s", "phase committing", "started (root present)",
                  "phase finishing", "close msix 20s"},
       .scripts = concat({{"installed?", "installed?"}, portable_scripts, {"location?", "Remove-AppxPackage"}}),
       .provenance = {"root manager-installed-portable"},
       .outcome = portable_managed,
       .stage_notes = {}},
      {.name = "no staged package",
       .arrange = [](WindowsInstallWorld&, Arrangement& s) { s.staged.staged_path.reset(); },
       .error = "staged MSIX path missing",
       .events = {"phase committing"},
       .scripts = {"installed?"}},
      {.name = "missing frameworks",
       .arrange =
           [](WindowsInstallWorld& w, Arrangement& s) {
             // A package that declares a framework needs its own file, and the update has to be
             // staged again from it.
             s.package = w.write_package({.frameworks = {vclibs}, .app_steps = {"sleep", "60000"}});
             s.staged = w.staged(s.package);
             // The host names the missing framework, and that answer alone sends the install to
             // the portable route. Add-AppxPackage does not appear among the scripts.
             w.host.answer_dependency_precheck(Strings{vclibs});
           },
       .action = "portable-fallback-missing-framework",
       .message = engine_done,
       .notes = {staged_note,
                 "Skipped MSIX sideload before attempting it: required framework packages are not installed: "
                 "Microsoft.VCLibs.140.00.UWPDesktop. Routed to the portable build, which carries its own runtime "
                 "and does not need these framework packages."},
       .events = {"phase committing", "phase committing", "started (root present)", "phase finishing"},
       .scripts = concat({{"installed?", "frameworks?", "installed?"}, portable_scripts}),
       .provenance = {"root manager-installed-portable"},
       .outcome = portable_fresh,
       .stage_notes = {staged_note,
                       "Skipped MSIX sideload before attempting it: required framework packages are not installed: "
                       "Microsoft.VCLibs.140.00.UWPDesktop. Routed to the portable build, which carries its own "
                       "runtime and does not need these framework packages."}},
      {.name = "a Windows Update deployment released by the approved recovery",
       .arrange = [](WindowsInstallWorld& w,
                     Arrangement& s) { w.host.answer_conflict_probe(s.staged.package_moniker, true); },
       .action = "msix-sideload",
       .message = "Add-AppxPackage succeeded",
       .notes = {staged_note},
       .events = {"phase committing", "phase committing", "ambiguous", "phase committing", "ambiguous"},
       .scripts = {"installed?", "installed?", "conflict?", "elevated recovery", "Add-AppxPackage", "health"},
       .provenance = {"WindowsApps manager-installed-msix"},
       .outcome = msix_managed},
      {.name = "a failed deployment with a policy change",
       .arrange =
           [](WindowsInstallWorld& w, Arrangement& s) {
             // The deployment fails and leaves nothing registered. With no MSIX that could use the
             // new setting, the updater is first put back on, and the portable route then applies
             // the change itself.
             w.host.answer_deployment(s.package, {.success = false, .registers = false, .message = deploy_failure});
             change_policy(w, s);
           },
       .action = "portable-fallback-after-msix-failure",
       .message = engine_done,
       .notes = after_failure_notes,
       .events = after_failure_events("updater on"),
       .scripts = after_failure_scripts,
       .provenance = {"root manager-installed-portable"},
       .outcome = portable_managed},
      {.name = "a failed deployment registered under another letter case keeps the requested setting",
       .arrange =
           [](WindowsInstallWorld& w, Arrangement& s) {
             // Puts the whole package name into capitals, so it equals the registered name only
             // when letter case is ignored.
             std::string upper;
             for (const char c : s.staged.package_moniker) upper += static_cast<char>(std::toupper(c));
             s.staged.package_moniker = upper;
             // The loop arranged the conflict answer under the original spelling, so it has to be
             // given again for the changed name.
             w.host.answer_conflict_probe(upper, false);
             // Unlike the case before, registration is not switched off: the deployment reports
             // failure although the package is there. An exact comparison would miss it and
             // restore the old updater setting.
             w.host.answer_deployment(s.package, {.success = false, .message = deploy_failure});
             change_policy(w, s);
           },
       .action = "portable-fallback-after-msix-failure",
       .message = engine_done,
       .notes = after_failure_notes,
       .events = after_failure_events("updater off"),
       .scripts = after_failure_scripts,
       .provenance = {"root manager-installed-portable"},
       .outcome = portable_managed},
      {.name = "a failed deployment whose registration cannot be asked keeps the requested setting",
       .arrange =
           [](WindowsInstallWorld& w, Arrangement& s) {
             w.host.answer_deployment(s.package, {.success = false, .registers = false, .message = deploy_failure});
             // With no answer the package may or may not be registered. The doubt is settled in
             // favour of the requested setting, hence "updater off" as in the previous case.
             w.host.fail_registered_full_name();
             change_policy(w, s);
           },
       .action = "portable-fallback-after-msix-failure",
       .message = engine_done,
       .notes = after_failure_notes,
       .events = after_failure_events("updater off"),
       .scripts = after_failure_scripts,
       .provenance = {"root manager-installed-portable"},
       .outcome = portable_managed},
      {.name = "an unhealthy deployment hands no policy to the portable route",
       .arrange =
           [](WindowsInstallWorld& w, Arrangement& s) {
             // The deployment itself succeeds, so the policy is settled as "updater off" with the
             // MSIX attempt. That is why "persist" occurs once here and twice after a failed
             // deployment.
             w.host.answer_health("the window never appeared");
             change_policy(w, s);
           },
       .action = "portable-fallback-after-msix-unhealthy",
       .message = engine_done,
       .notes = {staged_note,
                 "MSIX installed but failed its post-install health check (package activation failed: the window "
                 "never appeared); switched to the portable build.",
                 removed_note, removed_by_windows},
       .events = {"phase committing", "persist", "phase committing", "ambiguous", "updater off",
                  "close WindowsApps 20s", "close msix 20s", "phase committing", "started (root present)",
                  "phase finishing", "close msix 20s"},
       .scripts = concat({{"installed?", "installed?", "conflict?", "Add-AppxPackage", "health", "location?"},
                          portable_scripts,
                          {"location?", "Remove-AppxPackage"}}),
       .provenance = {"root manager-installed-portable"},
       .outcome = portable_managed},
      {.name = "a healthy deployment",
       .arrange = [](WindowsInstallWorld&, Arrangement&) {},
       .action = "msix-sideload",
       .message = "Add-AppxPackage succeeded",
       .notes = {staged_note},
       .events = {"phase committing", "phase committing", "ambiguous"},
       .scripts = {"installed?", "installed?", "conflict?", "Add-AppxPackage", "health"},
       .provenance = {"WindowsApps manager-installed-msix"},
       .outcome = msix_managed},
      {.name = "a healthy deployment whose answer names no install is found by detection",
       .arrange = [](WindowsInstallWorld& w,
                     Arrangement& s) { w.host.answer_deployment(s.package, {.names_install = false}); },
       .action = "msix-sideload",
       .message = "Add-AppxPackage succeeded",
       .notes = {staged_note},
       .events = {"phase committing", "phase committing", "ambiguous"},
       .scripts = {"installed?", "installed?", "conflict?", "Add-AppxPackage", "health", "installed?"},
       .provenance = {"WindowsApps manager-installed-msix"},
       .outcome = msix_managed},
      {.name = "a healthy deployment with a policy change",
       .arrange = [](WindowsInstallWorld& w, Arrangement& s) { change_policy(w, s); },
       .action = "msix-sideload",
       .message = "Add-AppxPackage succeeded",
       .notes = {staged_note},
       .events = {"phase committing", "persist", "phase committing", "ambiguous", "updater off"},
       .scripts = {"installed?", "installed?", "conflict?", "Add-AppxPackage", "health"},
       .provenance = {"WindowsApps manager-installed-msix"},
       .outcome = msix_managed},
      {.name = "a healthy deployment with no install found afterwards",
       .arrange = [](WindowsInstallWorld& w,
                     Arrangement& s) { w.host.answer_deployment(s.package, {.registers = false}); },
       .action = "msix-sideload",
       .message = "Add-AppxPackage succeeded（已安装，但托管记录未写入 — 请「开始管理」重试，勿重复安装）",
       .notes = {staged_note, "MSIX sideload reported success but no install was detected afterward."},
       .events = {"phase committing", "phase committing", "ambiguous"},
       .scripts = {"installed?", "installed?", "conflict?", "Add-AppxPackage", "health", "installed?"},
       .provenance = {},
       .outcome = {"unknown",
                   std::nullopt,
                   std::nullopt,
                   AncillaryStatus::failed("安装完成但未检测到可记录的安装，托管状态未知"),
                   not_applicable,
                   {"MSIX sideload reported success but no install was detected afterward.",
                    "请重新检查状态；若 Codex 已可用，用「开始管理」写入托管记录，勿盲目重装"},
                   {"record_provenance"}}},
      {.name = "a failed persist after the journal was written",
       .arrange = [](WindowsInstallWorld& w, Arrangement& s) { change_policy(w, s, "settings are read-only"); },
       .error = "io error: persist historical self-update policy before MSIX deployment: settings are read-only",
       .events = {"phase committing", "persist", "updater on"},
       .scripts = {"installed?", "installed?", "conflict?"}},
      {.name = "a deployment error after the journal was written",
       .arrange =
           [](WindowsInstallWorld& w, Arrangement& s) {
             // The deployment ran but its answer cannot be parsed, so it is not known whether the
             // package was installed. The install neither falls back nor undoes the setting, and
             // the journal stays for the next start.
             w.host.answer_deployment(s.package, {.registers = false, .unreadable = true});
             change_policy(w, s);
           },
       .error = "install error: parse Add-AppxPackage result: ",
       .events = {"phase committing", "persist", "phase committing", "ambiguous"},
       .scripts = {"installed?", "installed?", "conflict?", "Add-AppxPackage"},
       .msix_journals = 1},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created inside the loop so that the log counts further down cover this case alone.
    tvq::testing::LogCapture log;
    WindowsInstallWorld w;
    Arrangement s;
    s.package = w.write_package();
    s.staged = w.staged(s.package);
    // A deployment that works and a package with no conflict are the starting point. They are set
    // before the case's own step so that the case can override them.
    w.host.answer_deployment(s.package, {});
    w.host.answer_conflict_probe(s.staged.package_moniker, false);
    c.arrange(w, s);
    // Arranging a case can call PowerShell itself, for example to register a package. Remembering
    // the count here lets those calls be told from the install's.
    const auto before = w.host.powershell_calls().size();

    auto result = tvq::app::execute_windows_install(w.system(), w.context(), s.staged, s.detected, w.reporters(),
                                                    s.policy);
    // The flag is shared by the whole process. Without the reset, the cancel case would also
    // cancel the cases after it.
    tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED = false;

    EXPECT_EQ(w.events, c.events);
    Strings scripts = w.scripts_run(s.package);
    // Drops as many labels from the front as there were calls before the install, so scripts_run
    // has to give one label for each call.
    scripts.erase(scripts.begin(), scripts.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(scripts, c.scripts);
    EXPECT_EQ(w.provenance(), c.provenance);
    // No case may leave a portable transaction open, whether it took that route or not.
    EXPECT_TRUE(w.journals("install-transactions").empty());
    EXPECT_EQ(w.journals("msix-policy-transactions").size(), c.msix_journals);
    // A journal left on disk must also be announced in the log, once, with the name of the package
    // it waits for, so that the pending recovery can be traced.
    if (c.msix_journals > 0) {
      const auto messages = log.messages();
      EXPECT_EQ(std::ranges::count_if(messages,
                                      [&](const std::string& line) {
                                        return line.starts_with("MSIX policy transaction left pending for startup "
                                                                "recovery id=") &&
                                               line.ends_with("target=" + s.staged.package_moniker);
                                      }),
                1);
    }
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().kind, tvq::errors::ManagerError::Kind::Engine);
      // Compared by its beginning, because a parse error goes on with details that the table does
      // not fix.
      EXPECT_TRUE(result.error().text.starts_with(*c.error)) << result.error().text;
      continue;
    }
    // ASSERT returns from the test, so an unexpected error also ends the cases still to come.
    ASSERT_TRUE(result.has_value()) << result.error().display();
    const WinPerformReport& report = *result;
    EXPECT_TRUE(report.success);
    EXPECT_EQ(tvq::records::enum_text(report.action), c.action);
    EXPECT_EQ(report.message, c.message);
    EXPECT_EQ(report.notes, c.notes);
    EXPECT_EQ(report.stage.notes, c.stage_notes);
    const auto& outcome = report.outcome;
    EXPECT_TRUE(outcome.primary_ok);
    EXPECT_EQ(outcome.app_state, c.outcome.app_state);
    EXPECT_EQ(outcome.install_class, c.outcome.install_class);
    // The real path depends on where the host's root lies, so it is turned into a label such as
    // "root" or "WindowsApps" before it is compared.
    EXPECT_EQ(outcome.path ? std::optional(w.label(tvq::platform::path_from_utf8(*outcome.path))) : std::nullopt,
              c.outcome.path);
    EXPECT_EQ(outcome.provenance, c.outcome.provenance);
    EXPECT_EQ(outcome.cleanup, c.outcome.cleanup);
    EXPECT_EQ(outcome.warnings, c.outcome.warnings);
    EXPECT_EQ(outcome.recovery_actions, c.outcome.recovery_actions);

    // The remaining expectations follow from the action's name and need no fields of their own.
    // For "portable-fallback-after-msix-failure" they are: portable and sideload reports present,
    // health report absent.
    const bool portable = c.action.starts_with("portable");
    EXPECT_EQ(report.portable.has_value(), portable);
    EXPECT_EQ(report.fallback_attempted, portable);
    EXPECT_TRUE(report.fallback_available);
    // A sideload report exists when a deployment was tried, including one that failed before the
    // fallback. The missing-framework route never tried one.
    EXPECT_EQ(report.sideload.has_value(), c.action == "msix-sideload" || c.action.find("after-msix") != std::string::npos);
    // Health is checked only after a deployment that succeeded, so a failed one has a sideload
    // report but no health report.
    EXPECT_EQ(report.msix_health.has_value(), c.action == "msix-sideload" || c.action.ends_with("unhealthy"));
    // The report names an install exactly when one was recorded as managed. "Already current" has
    // neither, although its outcome says that Codex is present.
    EXPECT_EQ(report.installed.has_value(), !c.provenance.empty());
    // The log line says "none" for the sideload that succeeded without an install being found
    // afterwards.
    const std::string version = report.installed ? report.installed->version : "none";
    // The portable route logs its own action; the missing-framework one
    // replaces it afterwards.
    const std::string logged =
        c.action == "portable-fallback-missing-framework" ? std::string("portable-fallback") : c.action;
    // One success line per install, even when a failed MSIX attempt came first. An install that
    // was already current changes nothing and logs none.
    EXPECT_EQ(log.count(fmt::format("Windows perform success action={} installed_version={}", logged, version)),
              c.action == "none" ? 0u : 1u);
  }
}

}  // namespace

}  // namespace win_install_test
