// The uninstall on a simulated Windows host, one row per situation: a real
// portable folder or a registered package whose Codex (the test program)
// runs, real provenance and a sandboxed Codex home, PowerShell answered by
// the stand-in. Each row checks the report, whom the uninstall closed, and
// what is left on disk afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "codex-win-engine/src/installed_codex.h"
#include "codex-win-engine/src/portable_integration.h"
#include "codex-win-engine/src/windows_process.h"
#include "codex-win-engine/tests/portable_fixture.h"
#include "src/app/core/provenance.h"
#include "src/app/windows/win_uninstall.h"
#include "src/app/windows/win_update.h"
#include "src/tests/windows_install_world.h"
#include "testing/log_capture.h"

namespace win_uninstall_test {

namespace fs = std::filesystem;
using tvq::records::AncillaryStatus;
using tvq::records::OperationOutcome;
using tvq::records::WinUninstallReport;
using tvq::test::SimulatedWindowsHost;
using tvq::test::WindowsInstallWorld;
using Strings = std::vector<std::string>;

// Expected at the end of the message when the removal itself worked but a later step has to be
// retried. In the rows below it goes together with a non-empty recovery_actions list; a mere
// warning, as when the folder was already gone, does not bring it.
const std::string retry_suffix = "（主卸载已完成，附属步骤有失败 — 可仅重试清理）";
const std::string portable_done = "Portable Codex uninstall completed.";
const std::string portable_warned = "Portable Codex uninstall completed with cleanup warnings.";
// Taken from the standard library rather than typed out, because the wording of this error differs
// between platforms.
const std::string no_space = std::make_error_code(std::errc::no_space_on_device).message();
// Built from no_space, so it has to stay below it: namespace-scope constants in one file are
// initialised from top to bottom. The same goes for the cases table further down, which copies
// these strings.
const std::string provenance_failure = "托管记录清除失败（write provenance: " + no_space + "）";

// One row's world: the host, the install it holds and how the uninstall
// closes Codex.
struct UninstallWorld {
  // Must stay the first member. Members are initialised in declaration order, and system, root and
  // msix_location are all computed from w; destruction runs the other way, so w outlives
  // everything built on it.
  WindowsInstallWorld w;
  // A row may replace single functions of this object, such as close_install, before the uninstall
  // is called with it.
  tvq::app::WindowsInstallSystem system = w.system();
  fs::path root = w.host.default_install_root();
  fs::path msix_location = w.host.windows_apps() / "OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0";
  // Empty in the rows that start no Codex.
  std::optional<tvq::platform::Child> codex;
  // Set only once a Codex has really started; codex_running() reads an empty path as "none was
  // started".
  fs::path codex_folder;
  // Filled by rows that make writes of the provenance file fail. The test empties it right after
  // the uninstall, so the checks that follow run with ordinary file operations.
  std::optional<tvq::app::ScopedFileOps> failing;

  UninstallWorld() {
    // The default answer for every row. arrange runs after this constructor, so a row that calls
    // this again with false has the last word.
    w.host.answer_uninstall_entry_removal(true);
    // The table test judges whether the Codex home was kept by this one file. The session file
    // below it gives a purge a nested folder to delete as well.
    tvq::testing::write_file(w.host.sandbox.codex_home() / "config.toml", "model = \"kept\"\n");
    tvq::testing::write_file(w.host.sandbox.codex_home() / "sessions" / "one.jsonl", "{}\n");
  }

  // A portable Codex the manager recorded at `recorded_version` (the
  // install's own unless it updated itself since), or never recorded;
  // running unless told otherwise.
  void portable(std::optional<const char*> recorded_version = "26.1.0.0", bool run = true) {
    w.host.place_portable_codex(root, "26.1.0.0");
    tvq::testing::write_file(shortcut(), "lnk");
    // With run false codex_folder stays empty, so codex_running() answers false without asking
    // about processes.
    if (run) start_codex(root);
    if (recorded_version) record(tvq::platform::path_to_utf8(root), *recorded_version);
  }
  // The registered package, running; Remove-AppxPackage deletes its folder.
  void msix(bool recorded = true) {
    w.host.place_portable_codex(msix_location, "26.1.0.0", "OpenAI.Codex", "app/Codex.exe");
    w.host.register_package(msix_location, "26.1.0.0");
    // Rows that want another result call answer_removal again after msix(), replacing this answer.
    w.host.answer_removal(SimulatedWindowsHost::Removal::Removes, msix_location);
    start_codex(msix_location, "app/Codex.exe");
    if (recorded) record(tvq::platform::path_to_utf8(msix_location), "26.1.0.0");
  }
  // Returns void because ASSERT_TRUE needs that. A failed start ends this function only: the
  // caller goes on, with the test already marked as failed and codex_folder still empty.
  void start_codex(const fs::path& folder, const char* entry = "Codex.exe") {
    codex = tvq::win_engine::testing::start_codex_copy(folder / entry);
    ASSERT_TRUE(codex.has_value());
    codex_folder = folder;
  }
  // Loads the store, adds to it and saves it whole, so records made earlier survive. The path has
  // to be written the way the uninstall will look it up, which is why callers pass it through
  // path_to_utf8.
  void record(const std::string& path, const char* version) {
    tvq::records::ProvenanceStore store = tvq::app::load_provenance_store();
    tvq::app::record_provenance(store, path, tvq::win_engine::version_key(version), "manager-installed-portable");
    ASSERT_TRUE(tvq::app::save_provenance(store).has_value());
  }
  // value() throws when there is no Start Menu path, so a badly set up host stops the test here
  // instead of yielding an empty path.
  static fs::path shortcut() { return tvq::win_engine::start_menu_shortcut_path().value(); }
  bool codex_running() const {
    // A query that fails counts as running. A row that expects Codex to be closed then fails
    // instead of passing on a missing answer.
    return !codex_folder.empty() && tvq::win_engine::managed_install_running(codex_folder).value_or(true);
  }
};

// One situation and everything expected from it. Rows name only what differs from these defaults,
// and designated initialisers must follow the order of the fields here. With error set, the report
// fields are not looked at, but events, records_left and the other after-the-fact fields still
// are.
struct Case {
  // Also becomes the name of the generated test, so it has to stay unique after every character
  // that is not a letter or digit has turned into an underscore.
  const char* name = "";
  std::function<void(UninstallWorld&)> arrange = {};
  bool purge = false;
  std::optional<std::string> error = {};  // what the error's text starts with
  // Decides more than the text comparison: the test derives from it which of msix and portable the
  // report must carry, whether installed_before is set, and which log lines are expected.
  std::string action = {};
  bool success = true;
  std::string message = {};
  Strings notes = {};  // an entry ending in "*" matches a note starting with the rest
  bool purged = false;
  // Its path member is never compared. The real paths are known only once a world exists, so the
  // expectation stands in the symbolic field below.
  OperationOutcome outcome = {};
  std::optional<std::string> path = {};  // "root" or "msix": the outcome's path
  // What close_install was asked, in order, as "close <label> <limit>s". "close root 30s" means
  // one close of the portable folder with a limit of 30 seconds; an empty list means that nothing
  // may be closed.
  Strings events = {};
  // Afterwards: provenance records left, the install still there, its
  // Codex still running, the Codex home kept.
  std::size_t records_left = 0;
  bool install_left = false;
  bool codex_left_running = false;
  bool home_kept = true;
};

// GoogleTest finds this by argument-dependent lookup. Without it a failing row would be printed as
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Only an asterisk at the very end is special. "Start Menu shortcut cleanup failed: *" loses its
// last character and is then compared as a prefix, so the system's own error wording after it may
// vary; any other text must be equal.
bool matches(const std::string& expected, const std::string& actual) {
  if (expected.ends_with('*')) return actual.starts_with(expected.substr(0, expected.size() - 1));
  return expected == actual;
}
// The size check comes first and is fatal, which keeps the index below within both lists. It
// leaves only this helper, so the caller still makes its remaining checks.
void expect_texts(const Strings& expected, const Strings& actual, const char* what) {
  ASSERT_EQ(expected.size(), actual.size()) << what << ": " << testing::PrintToString(actual);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(matches(expected[i], actual[i])) << what << " " << actual[i];
  }
}
// Compares member by member instead of with ==, so that an expected detail may end in an asterisk.
// Whether a detail is present is checked separately, because the text is compared only when both
// sides have one.
void expect_status(const AncillaryStatus& expected, const AncillaryStatus& actual, const char* what) {
  EXPECT_EQ(expected.state, actual.state) << what;
  EXPECT_EQ(expected.detail.has_value(), actual.detail.has_value()) << what;
  if (expected.detail && actual.detail) {
    EXPECT_TRUE(matches(*expected.detail, *actual.detail)) << *actual.detail;
  }
}

// The outcome of a removal with nothing left to retry. The parameter is there for the package
// road, which reports kept user data as a skipped cleanup.
OperationOutcome removed_outcome(AncillaryStatus cleanup = AncillaryStatus::ok_plain()) {
  OperationOutcome outcome = OperationOutcome::succeeded("absent", "none");
  outcome.cleanup = std::move(cleanup);
  return outcome;
}
// Used for the refusals and also for a package removal that answered failure: in both the app is
// still present, so neither the record nor the clean-up was touched and both count as not
// applicable.
OperationOutcome refused_outcome(Strings warnings) {
  return {false, "present", std::nullopt, std::nullopt, AncillaryStatus::not_applicable(),
          AncillaryStatus::not_applicable(), std::move(warnings), {}};
}
// Expected on the package road only. A portable removal that keeps the user data reports its
// cleanup as plain ok.
const AncillaryStatus preserved = AncillaryStatus::skipped("user data preserved");
const std::string external_note = "No files or packages were removed.";

// An install the manager does not own: refused even with a purge asked,
// nothing closed or removed.
Case refused_row(const char* name, std::function<void(UninstallWorld&)> arrange, std::size_t records = 0) {
  // The purge is asked for on purpose: with home_kept and events left at their defaults, the row
  // proves that the user data survives and that no close was attempted. records is 1 when a record
  // that no longer matches must stay in the store.
  return {.name = name,
          .arrange = std::move(arrange),
          .purge = true,
          .action = "external-not-managed",
          .success = false,
          .message = std::string(tvq::app::uninstall_external_refused),
          .notes = {external_note},
          .outcome = refused_outcome({"external install — refuse to uninstall"}),
          .records_left = records,
          .install_left = true,
          .codex_left_running = true};
}

// Each row gets its own UninstallWorld, so rows do not depend on their order. The rows that remove
// something expect the record gone unless the write of the provenance file is made to fail; the
// failed ones expect it kept, so a later uninstall still recognises the install as its own.
const Case cases[] = {
    {.name = "nothing installed, a purge asked",
     .arrange = [](UninstallWorld&) {},
     .purge = true,
     .action = "none",
     .message = "Windows Codex is not installed.",
     .outcome = OperationOutcome::succeeded("absent", "none")},
    // "Not installed" would be a success over a package that is still there.
    {.name = "a registered package PowerShell cannot ask about",
     .arrange = [](UninstallWorld& u) { u.msix(); u.w.host.fail_package_queries(); },
     .purge = true,
     .error = "update engine error: could not check for an installed Codex package: ",
     .records_left = 1,
     .install_left = false,  // the status asks the same failing query
     .codex_left_running = true},
    refused_row("an unrecorded portable copy", [](UninstallWorld& u) { u.portable(std::nullopt); }),
    refused_row("a recorded copy that updated itself since", [](UninstallWorld& u) { u.portable("26.0.0.0"); }, 1),
    refused_row("a registered package the manager never recorded", [](UninstallWorld& u) { u.msix(false); }),
    {.name = "the package removed, user data kept",
     .arrange = [](UninstallWorld& u) { u.msix(); },
     .action = "remove-msix",
     .message = "removed",
     .notes = {"removed 1 package", "User data was preserved."},
     .outcome = removed_outcome(preserved),
     .events = {"close WindowsApps 30s"}},
    {.name = "the package removed with the user data",
     .arrange = [](UninstallWorld& u) { u.msix(); },
     .purge = true,
     .action = "remove-msix",
     .message = "removed",
     .notes = {"removed 1 package", "User data was removed."},
     .purged = true,
     .outcome = removed_outcome(),
     .events = {"close WindowsApps 30s"},
     .home_kept = false},
    {.name = "the package removal answers failure, a purge asked",
     .arrange = [](UninstallWorld& u) { u.msix(); u.w.host.answer_removal(SimulatedWindowsHost::Removal::Fails); },
     .purge = true,
     .action = "remove-msix",
     .success = false,
     .message = "package in use",
     .notes = {"package in use"},
     .outcome = refused_outcome({"package in use"}),
     .events = {"close WindowsApps 30s"},
     .records_left = 1,
     .install_left = true},
    {.name = "the package removal answers nothing readable",
     .arrange = [](UninstallWorld& u) { u.msix(); u.w.host.answer_removal(SimulatedWindowsHost::Removal::Unreadable); },
     .error = "update engine error: install error: parse Remove-AppxPackage result: ",
     .events = {"close WindowsApps 30s"},
     .records_left = 1,
     .install_left = true},
    {.name = "Codex cannot be closed",
     .arrange =
         [](UninstallWorld& u) {
           u.msix();
           u.system.close_install = [&u](std::chrono::seconds limit, const fs::path& folder) {
             u.w.events.push_back(fmt::format("close {} {}s", u.w.label(folder), limit.count()));
             return std::expected<void, tvq::win_engine::WinEngineError>(
                 std::unexpect, tvq::win_engine::WinEngineError::install("Codex survived the close"));
           };
         },
     .purge = true,
     .error = "update engine error: install error: Codex survived the close",
     .events = {"close WindowsApps 30s"},
     .records_left = 1,
     .install_left = true,
     .codex_left_running = true},
    {.name = "the package removed, its record cannot be dropped",
     .arrange = [](UninstallWorld& u) { u.msix(); u.failing.emplace(tvq::test::failing_writes(tvq::test::provenance_file)); },
     .action = "remove-msix",
     .message = "removed" + retry_suffix,
     .notes = {"removed 1 package", "User data was preserved.", provenance_failure},
     .outcome = {true, "absent", "none", std::nullopt, AncillaryStatus::failed(provenance_failure), preserved,
                 {provenance_failure}, {"clear_provenance"}},
     .path = "msix",
     .events = {"close WindowsApps 30s"},
     .records_left = 1},
    {.name = "the portable copy removed, user data kept",
     .arrange = [](UninstallWorld& u) { u.portable(); },
     .action = "remove-portable",
     .message = portable_done,
     .outcome = removed_outcome(),
     .path = "root",
     .events = {"close root 30s"}},
    {.name = "the portable copy removed with the user data",
     .arrange = [](UninstallWorld& u) { u.portable(); },
     .purge = true,
     .action = "remove-portable",
     .message = portable_done,
     .purged = true,
     .outcome = removed_outcome(),
     .path = "root",
     .events = {"close root 30s"},
     .home_kept = false},
    {.name = "the portable copy removed, its shortcut cannot be",
     .arrange =
         [](UninstallWorld& u) {
           u.portable();
           // The file that portable() wrote has to go first, since its path is about to become a
           // folder. A folder with something in it cannot be removed the way a single file is, so
           // the shortcut clean-up fails while the rest of the uninstall goes through.
           fs::remove(u.shortcut());
           tvq::testing::write_file(u.shortcut() / "held", "x");
         },
     .action = "remove-portable",
     .message = portable_warned + retry_suffix,
     .notes = {"Start Menu shortcut cleanup failed: *"},
     .outcome = {true, "absent", "none", std::nullopt, AncillaryStatus::ok_plain(),
                 AncillaryStatus::failed("Start Menu shortcut cleanup failed: *"),
                 {"Start Menu shortcut cleanup failed: *"}, {"cleanup_metadata"}},
     .path = "root",
     .events = {"close root 30s"}},
    {.name = "the portable copy removed, its Apps & Features entry cannot be",
     .arrange = [](UninstallWorld& u) { u.portable(); u.w.host.answer_uninstall_entry_removal(false); },
     .purge = true,
     .action = "remove-portable",
     .message = portable_warned + retry_suffix,
     .notes = {"Apps & Features uninstall entry cleanup failed: *"},
     .purged = true,
     .outcome = {true, "absent", "none", std::nullopt, AncillaryStatus::ok_plain(),
                 AncillaryStatus::failed("Apps & Features uninstall entry cleanup failed: *"),
                 {"Apps & Features uninstall entry cleanup failed: *"}, {"cleanup_metadata"}},
     .path = "root",
     .events = {"close root 30s"},
     .home_kept = false},
    {.name = "the portable copy removed, its record cannot be dropped",
     .arrange = [](UninstallWorld& u) { u.portable(); u.failing.emplace(tvq::test::failing_writes(tvq::test::provenance_file)); },
     .action = "remove-portable",
     .message = portable_done + retry_suffix,
     .outcome = {true, "absent", "none", std::nullopt, AncillaryStatus::failed(provenance_failure),
                 AncillaryStatus::ok_plain(), {}, {"clear_provenance"}},
     .path = "root",
     .events = {"close root 30s"},
     .records_left = 1},
    {.name = "the portable folder gone by the time it is removed",
     .arrange =
         [](UninstallWorld& u) {
           // No Codex is started here, because Windows does not let the file of a running program
           // be deleted and the close below deletes the whole folder.
           u.portable("26.1.0.0", false);
           u.system.close_install = [&u](std::chrono::seconds limit, const fs::path& folder) {
             u.w.events.push_back(fmt::format("close {} {}s", u.w.label(folder), limit.count()));
             // By now the uninstall has already found the install and accepted it as managed.
             // Taking the folder away and then reporting success leaves the removal step with
             // nothing to remove, which must end as a success with a warning.
             fs::remove_all(folder);
             return std::expected<void, tvq::win_engine::WinEngineError>();
           };
         },
     .action = "remove-portable",
     .message = portable_done,
     .notes = {std::string(tvq::app::uninstall_already_absent)},
     .outcome = {true, "absent", "none", std::nullopt, AncillaryStatus::ok_plain(), AncillaryStatus::ok_plain(),
                 {std::string(tvq::app::uninstall_already_absent)}, {}},
     .path = "root",
     .events = {"close root 30s"}},
};

class Uninstall : public ::testing::TestWithParam<Case> {};

TEST_P(Uninstall, EveryRowOfTheOutcome) {
  const Case& c = GetParam();
  UninstallWorld u;
  c.arrange(u);
  // Created after arrange, so that only log lines from the uninstall are counted.
  tvq::testing::LogCapture log;
  const auto report = tvq::app::uninstall_windows_codex(u.system, u.w.context(), true, c.purge);
  // Has to come before the checks, which read the provenance store and the disk again.
  u.failing.reset();

  // Checked outside the branch below: the start is logged exactly once even when the uninstall
  // ends in an error.
  EXPECT_EQ(log.count(fmt::format("Windows uninstall start purge_user_data={}", c.purge)), 1u);
  if (c.error) {
    ASSERT_FALSE(report.has_value());
    EXPECT_TRUE(report.error().display().starts_with(*c.error)) << report.error().display();
  } else {
    ASSERT_TRUE(report.has_value()) << report.error().display();
    EXPECT_EQ(report->action, c.action);
    EXPECT_EQ(report->success, c.success);
    EXPECT_EQ(report->message, c.message);
    expect_texts(c.notes, report->notes, "notes");
    EXPECT_EQ(report->purged_user_data, c.purged);
    // Follows the action, not the success: a package removal that answered failure still has to
    // carry its msix part.
    EXPECT_EQ(report->msix.has_value(), c.action == "remove-msix");
    EXPECT_EQ(report->portable.has_value(), c.action == "remove-portable");
    EXPECT_EQ(report->installed_before.has_value(), c.action != "none");
    const OperationOutcome& got = report->outcome;
    EXPECT_EQ(got.primary_ok, c.outcome.primary_ok);
    EXPECT_EQ(got.app_state, c.outcome.app_state);
    EXPECT_EQ(got.install_class, c.outcome.install_class);
    // "root" and "msix" are turned into this world's real paths here. A row without a path demands
    // that the outcome has none.
    const std::optional<std::string> path =
        !c.path ? std::nullopt
                : std::optional(tvq::platform::path_to_utf8(*c.path == "root" ? u.root : u.msix_location));
    EXPECT_EQ(got.path, path);
    expect_status(c.outcome.provenance, got.provenance, "provenance");
    expect_status(c.outcome.cleanup, got.cleanup, "cleanup");
    expect_texts(c.outcome.warnings, got.warnings, "warnings");
    EXPECT_EQ(got.recovery_actions, c.outcome.recovery_actions);
    // Failure does not matter here either: the row whose package removal answers "package in use"
    // also expects the completion line once.
    const bool removed = c.action == "remove-msix" || c.action == "remove-portable";
    EXPECT_EQ(log.count(fmt::format("Windows uninstall complete purge_user_data={}", c.purge)), removed ? 1u : 0u);
    EXPECT_EQ(log.count("Windows uninstall rejected external install"), c.action == "external-not-managed" ? 1u : 0u);
  }
  EXPECT_EQ(u.w.events, c.events);
  EXPECT_EQ(tvq::app::load_provenance_store().managed.size(), c.records_left);
  // Asks for the state afresh instead of trusting the report. It sees only what the host can
  // answer, so where package queries fail it finds no install although the package is still there.
  const auto status = tvq::app::windows_provenance_state(u.w.context());
  EXPECT_EQ(status.installed.has_value(), c.install_left) << status.status;
  EXPECT_EQ(u.codex_running(), c.codex_left_running);
  EXPECT_EQ(fs::exists(u.w.host.sandbox.codex_home() / "config.toml"), c.home_kept);
}

// GoogleTest accepts only letters, digits and underscores in these names. "Codex cannot be closed"
// becomes Codex_cannot_be_closed, and a comma followed by a space gives two underscores. The cast
// is needed because isalnum is undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Rows, Uninstall, ::testing::ValuesIn(cases), [](const auto& info) {
  std::string name;
  for (const char ch : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

TEST(UninstallBody, RefusesWithoutConfirmationBeforeLookingAtTheMachine) {
  UninstallWorld u;
  u.portable("26.1.0.0", false);
  // The arguments are confirm, then purge. Everything else is set up for an uninstall that would
  // succeed, so the missing confirmation is the only reason left for a refusal.
  const auto report = tvq::app::uninstall_windows_codex(u.system, u.w.context(), false, true);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), tvq::errors::ManagerError::internal(std::string(tvq::app::uninstall_confirmation_required)));
  EXPECT_TRUE(u.w.events.empty());
  EXPECT_TRUE(fs::exists(u.root / "Codex.exe"));
  EXPECT_TRUE(fs::exists(u.w.host.sandbox.codex_home()));
}

// Without a home folder the purge deletes nothing and says why; the
// clean-up itself did not fail.
TEST(UninstallBody, APurgeWithoutAHomeFolderIsANote) {
  UninstallWorld u;
  u.msix();
  // Both variables have to go, so that neither can supply the home folder. This is done after the
  // install is in place, since the earlier setup may still need them.
  u.w.host.sandbox.set_env("USERPROFILE", std::nullopt);
  u.w.host.sandbox.set_env("HOME", std::nullopt);
  const auto report = tvq::app::uninstall_windows_codex(u.system, u.w.context(), true, true);
  ASSERT_TRUE(report.has_value()) << report.error().display();
  EXPECT_TRUE(report->success);
  // The three results are separate: the uninstall succeeds, nothing counts as purged, and the
  // cleanup is ok rather than failed, so no retry is suggested for something a retry could not
  // mend.
  EXPECT_FALSE(report->purged_user_data);
  EXPECT_EQ(report->outcome.cleanup, AncillaryStatus::ok_plain());
  EXPECT_NE(std::ranges::find(report->notes, "User data purge requested but home directory was not available."),
            report->notes.end());
  EXPECT_TRUE(fs::exists(u.w.host.sandbox.codex_home() / "config.toml"));
}

// A purge that fails after the removal: on the package road its own note
// and status, on the portable road the engine's note and its retry.
TEST(UninstallBody, AFailedPurgeAsksForItsRetry) {
  for (const bool packaged : {true, false}) {
    SCOPED_TRACE(packaged ? "package" : "portable");
    UninstallWorld u;
    if (packaged) {
      u.msix();
    } else {
      u.portable();
    }
    tvq::testing::write_file(u.w.host.sandbox.codex_home() / "locked" / "a.txt", "x");
    // Declared after u and therefore destroyed before it, so the denial ends before the world is
    // torn down.
    tvq::testing::DeniedFolder denied(u.w.host.sandbox.codex_home() / "locked");
    // GTEST_SKIP returns from the whole test, not just from this round: if the package round
    // cannot deny the folder, the portable one is not tried.
    if (!denied.active()) GTEST_SKIP() << "no folder can be made unremovable here";
    const auto report = tvq::app::uninstall_windows_codex(u.system, u.w.context(), true, true);
    ASSERT_TRUE(report.has_value()) << report.error().display();
    // The app is gone, so the uninstall still counts as a success; the failed purge shows only in
    // the cleanup status, the message suffix and the recovery action.
    EXPECT_TRUE(report->success);
    EXPECT_FALSE(report->purged_user_data);
    EXPECT_TRUE(report->message.ends_with(retry_suffix)) << report->message;
    EXPECT_EQ(report->outcome.cleanup.state, "failed");
    EXPECT_EQ(report->outcome.recovery_actions, Strings{"purge_user_data"});
    // The two roads word the same failure differently, and both the cleanup detail and the last
    // note must start with it. Only the prefix is compared, since the rest comes from the system.
    const std::string prefix = packaged ? "user data purge failed: io error: purge user data: "
                                        : "User data cleanup failed: io error: purge user data: ";
    EXPECT_TRUE(report->outcome.cleanup.detail.value_or("").starts_with(prefix)) << *report->outcome.cleanup.detail;
    EXPECT_TRUE(report->notes.back().starts_with(prefix)) << report->notes.back();
  }
}

// A portable uninstall killed once the folder had moved aside, its record
// still there, and not finished at start-up: the next uninstall, which finds
// nothing installed, finishes it, with the user data as this one asks.
TEST(UninstallBody, AnUninstallCutShortIsFinishedByTheNext) {
  for (const bool purge : {false, true}) {
    SCOPED_TRACE(purge ? "erase data" : "keep data");
    UninstallWorld u;
    u.portable("26.1.0.0", false);
    const fs::path staging = u.root.parent_path() / tvq::win_engine::portable_staging_folder_name;
    // Rebuilds what the interrupted run left: a note named after the moved folder, holding the
    // path it came from. The staging folder has to exist before the rename below, and it lies
    // beside root, so the rename stays on one volume.
    tvq::testing::write_file(staging / "uninstall-1.keep", tvq::platform::path_to_utf8(u.root));
    fs::rename(u.root, staging / "uninstall-1");

    const auto report = tvq::app::uninstall_windows_codex(u.system, u.w.context(), true, purge);
    ASSERT_TRUE(report.has_value()) << report.error().display();
    // Nothing stands at root any more, yet the answer is remove-portable and not none, because the
    // leftover in staging counts as this uninstall's work.
    EXPECT_EQ(report->action, "remove-portable");
    EXPECT_TRUE(report->success);
    EXPECT_EQ(report->message, portable_done);
    ASSERT_FALSE(report->notes.empty());
    EXPECT_EQ(report->notes.front(), "Finished an uninstall that had been interrupted.");
    EXPECT_EQ(report->purged_user_data, purge);
    EXPECT_EQ(report->outcome.path, tvq::platform::path_to_utf8(u.root));
    EXPECT_EQ(report->outcome.provenance, AncillaryStatus::ok_plain());
    EXPECT_TRUE(tvq::app::load_provenance_store().managed.empty());
    // Both the moved folder and its note must be gone, while the staging folder itself stays:
    // is_empty throws on a path that does not exist.
    EXPECT_TRUE(fs::is_empty(staging));
    EXPECT_FALSE(fs::exists(UninstallWorld::shortcut()));
    EXPECT_EQ(fs::exists(u.w.host.sandbox.codex_home()), !purge);

    // A second run proves that the first left nothing to finish; otherwise it would report
    // remove-portable again.
    const auto again = tvq::app::uninstall_windows_codex(u.system, u.w.context(), true, purge);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->action, "none");
  }
}

TEST(UninstallBody, TheRetriesAPortableCleanupAsksFor) {
  // Notes are sorted into retries by their text. "user DATA purge FAILED" shows that case is
  // ignored, and "user data kept" that naming the user data is not enough without a failure.
  // Metadata comes first even when its note came second, and notes that match nothing, or no notes
  // at all, still give cleanup_metadata, so there is always something to retry.
  const struct {
    Strings notes;
    Strings actions;
  } rows[] = {
      {{"Start Menu shortcut cleanup failed: x"}, {"cleanup_metadata"}},
      {{"Apps & Features uninstall entry cleanup failed: x"}, {"cleanup_metadata"}},
      {{"the uninstall entry stayed"}, {"cleanup_metadata"}},
      {{"User data cleanup failed: x"}, {"purge_user_data"}},
      {{"user DATA purge FAILED"}, {"purge_user_data"}},
      {{"user data kept"}, {"cleanup_metadata"}},
      {{"User data cleanup failed: x", "Start Menu shortcut cleanup failed: y"}, {"cleanup_metadata", "purge_user_data"}},
      {{"something else went wrong"}, {"cleanup_metadata"}},
      {{}, {"cleanup_metadata"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.notes));
    // A fresh outcome for each row, because the function adds to the list it is given and actions
    // from an earlier row would otherwise remain.
    OperationOutcome outcome = OperationOutcome::succeeded("absent", "none");
    tvq::app::push_portable_cleanup_actions(outcome, row.notes);
    EXPECT_EQ(outcome.recovery_actions, row.actions);
  }
}

}  // namespace win_uninstall_test
