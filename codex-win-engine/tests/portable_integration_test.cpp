// The shortcut and Apps & Features scripts as exact texts; the folder size;
// removal, uninstall and purge on real folders with the stand-in PowerShell
// answering the registry steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "codex-win-engine/src/portable_integration.h"
#include "codex-win-engine/src/powershell.h"
#include "codex-win-engine/tests/portable_fixture.h"
#include "codex-win-engine/tests/stand_in_powershell.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "testing/file_system.h"
#include "testing/log_capture.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace {

namespace fs = std::filesystem;
namespace we = tvq::win_engine;
using nlohmann::json;
using tvq::platform::path_to_utf8;
using tvq::testing::write_file;

// Copied into a std::string so the expected texts below can be joined to it with +. Both
// exact-script tests expect it at the very front, followed by the script's first statement with
// nothing in between.
const std::string preamble(we::script_preamble);

TEST(PortableScripts, ShortcutScriptIsExact) {
  // Each path carries a single quote because the script holds the paths in single-quoted
  // PowerShell literals, where a quote is written twice: o'neil has to come out as o''neil, or the
  // literal would end early.
  const std::string script = we::start_menu_shortcut_script(R"(C:\Users\o'neil\Start Menu\Programs\Codex.lnk)",
                                                            R"(C:\Apps\Co'dex\ChatGPT.exe)", R"(C:\Apps\Co'dex)");
  // The comparison covers the closing newline too. The icon index belongs inside the quotes: the
  // executable's path and ",0" form one literal.
  EXPECT_EQ(script, preamble + R"($shell = New-Object -ComObject WScript.Shell
$shortcut = $shell.CreateShortcut('C:\Users\o''neil\Start Menu\Programs\Codex.lnk')
$shortcut.TargetPath = 'C:\Apps\Co''dex\ChatGPT.exe'
$shortcut.WorkingDirectory = 'C:\Apps\Co''dex'
$shortcut.IconLocation = 'C:\Apps\Co''dex\ChatGPT.exe,0'
$shortcut.Save()
)");
}

// The root is doubled once here, Co'dex to Co''dex, because this text is a command run directly.
// Storing it in a script literal is a second level of quoting, which the next test covers. The
// shortcut's path is left to $env:APPDATA, so it is resolved when the command runs and not when it
// is built.
TEST(PortableScripts, UninstallCommandQuotesTheRootForItsOwnLiteral) {
  EXPECT_EQ(we::portable_uninstall_command(R"(C:\Apps\Co'dex)"),
            "powershell.exe -NoProfile -ExecutionPolicy Bypass -Command \"if ($env:APPDATA) { $Shortcut = Join-Path "
            "$env:APPDATA 'Microsoft\\Windows\\Start Menu\\Programs\\Codex.lnk'; Remove-Item -LiteralPath $Shortcut "
            "-Force -ErrorAction SilentlyContinue }; Remove-Item -LiteralPath 'C:\\Apps\\Co''dex' -Recurse -Force "
            "-ErrorAction SilentlyContinue; Remove-Item -LiteralPath "
            "'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Codex' -Recurse -Force -ErrorAction "
            "SilentlyContinue\"");
}

TEST(PortableScripts, UninstallEntryScriptIsExact) {
  tvq::testing::Sandbox sandbox;
  // No such folder here: the icon falls back to Codex.exe under the root.
  const fs::path root = sandbox.root() / "Co'dex";
  const std::string root_text = path_to_utf8(root);
  // Expected values are wrapped the way the script writes a literal: double the quotes inside,
  // then add one on each side.
  const std::string quoted_root = fmt::format("'{}'", we::double_single_quotes(root_text));
  const std::string command = we::portable_uninstall_command(root);
  const std::string quoted_command = fmt::format("'{}'", we::double_single_quotes(command));
  // Checks the two quoting levels together. The command already holds 'Co''dex'; as a registry
  // value it becomes a literal itself, so each quote doubles again: the path's single quote ends
  // up as four and the literal's own delimiters as two. PowerShell takes one level off when the
  // entry is written and the other when the uninstall command runs.
  EXPECT_TRUE(quoted_command.contains("-LiteralPath ''" + we::double_single_quotes(we::double_single_quotes(root_text)) +
                                      "'' -Recurse"));

  // One size handed to the script builder and the digits the script must then hold.
  struct Case {
    std::uint64_t size_kib;
    std::string written;
  };
  // EstimatedSize is a DWord, so it holds at most 4294967295. The cases are 3 GiB in KiB
  // (3145728), the largest value that fits, one above it, and the largest 64-bit value; the last
  // two must be held at the limit instead of wrapping, which would turn 4294967296 into 0.
  for (const Case& c : {Case{3145728, "3145728"}, Case{4294967295u, "4294967295"},
                        Case{4294967296u, "4294967295"}, Case{std::numeric_limits<std::uint64_t>::max(), "4294967295"}}) {
    // The shared tail of the string values. The three numeric values end in DWord instead and are
    // spelled out below.
    const std::string line = " -PropertyType String -Force | Out-Null\n";
    EXPECT_EQ(we::uninstall_entry_script(root, "26.1.0.0", c.size_kib),
              preamble + "$key = 'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Codex'\n"
                         "New-Item -Path $key -Force | Out-Null\n"
                         "New-ItemProperty -Path $key -Name DisplayName -Value 'Codex'" + line +
                  "New-ItemProperty -Path $key -Name DisplayVersion -Value '26.1.0.0'" + line +
                  "New-ItemProperty -Path $key -Name Publisher -Value 'OpenAI'" + line +
                  "New-ItemProperty -Path $key -Name InstallLocation -Value " + quoted_root + line +
                  "New-ItemProperty -Path $key -Name DisplayIcon -Value '" +
                  we::double_single_quotes(path_to_utf8(root / "Codex.exe")) + ",0'" + line +
                  "New-ItemProperty -Path $key -Name UninstallString -Value " + quoted_command + line +
                  "New-ItemProperty -Path $key -Name QuietUninstallString -Value " + quoted_command + line +
                  "New-ItemProperty -Path $key -Name NoModify -Value 1 -PropertyType DWord -Force | Out-Null\n"
                  "New-ItemProperty -Path $key -Name NoRepair -Value 1 -PropertyType DWord -Force | Out-Null\n"
                  "New-ItemProperty -Path $key -Name EstimatedSize -Value " + c.written +
                  " -PropertyType DWord -Force | Out-Null\n")
        << c.size_kib;
  }
}

// ---- folder size ----

TEST(PortableFolderSize, CountsFilesBelowTheFolderOnly) {
  tvq::testing::Sandbox sandbox;
  const fs::path root = sandbox.root() / "Codex";
  write_file(root / "ChatGPT.exe", std::string(3000, 'x'));
  write_file(root / "resources" / "app.asar", std::string(5000, 'x'));
  write_file(root / "resources" / "deep" / "more" / "a.bin", std::string(2288, 'x'));
  // One MiB beside the folder. If it were counted through the link made below, the result would
  // rise by 1024 KiB, so a followed link can't hide in the rounding.
  write_file(sandbox.root() / "outside.bin", std::string(1 << 20, 'x'));
  // 10,288 bytes: 10 KiB and a dropped remainder.
  const bool linked = tvq::testing::make_symlink(sandbox.root() / "outside.bin", root / "big.lnk", false) &&
                      tvq::testing::make_symlink(sandbox.root(), root / "loop", true);
  // The links may not be creatable on every machine. The expected size is the same without them,
  // so their outcome only goes into the failure message. The folder link leads back to a parent of
  // the root, so following it would walk the same tree again.
  EXPECT_EQ(we::dir_size_kib(root), 10u) << "links followed: " << linked;
  // A folder that does not exist counts as empty and is not an error.
  EXPECT_EQ(we::dir_size_kib(sandbox.root() / "missing"), 0u);
}

// An unreadable subfolder must neither stop the walk nor lose what was counted elsewhere: the 4096
// readable bytes give 4 KiB, and the locked file would have added 1024 more.
TEST(PortableFolderSize, SkipsWhatItCannotList) {
  tvq::testing::Sandbox sandbox;
  const fs::path root = sandbox.root() / "Codex";
  write_file(root / "ChatGPT.exe", std::string(4096, 'x'));
  write_file(root / "locked" / "secret.bin", std::string(1 << 20, 'x'));
  tvq::testing::DeniedFolder denied(root / "locked");
  // Denying access may have no effect for the user running the tests. The locked file would then
  // be counted rightly and the expectation below would not hold.
  if (!denied.active()) GTEST_SKIP() << "no folder can be made unreadable here";
  EXPECT_EQ(we::dir_size_kib(root), 4u);
}

TEST(PortableFolderSize, TotalStopsAtItsMaximum) {
  tvq::testing::Sandbox sandbox;
  const fs::path root = sandbox.root() / "Codex";
  for (const char* name : {"a", "b", "c"}) write_file(root / "sub" / name, "x");
  // Replaces the real file size with a fixed one, so totals near the 64-bit limit can be tested
  // with three one-byte files.
  const auto sized = [](std::uint64_t each) {
    return [each](const fs::directory_entry&) { return each; };
  };
  EXPECT_EQ(we::dir_size_kib(root, sized(std::uint64_t{1} << 30)), 3145728u);  // three 1 GiB files
  // Two files of 2^63 bytes already reach 2^64, one more than the total can hold. A wrapping sum
  // would go to 0 and then end at 2^63 with the third file; the total must stay at its maximum
  // instead, and is divided by 1024 only afterwards.
  EXPECT_EQ(we::dir_size_kib(root, sized(std::uint64_t{1} << 63)), std::numeric_limits<std::uint64_t>::max() / 1024);
}

// ---- scripts through the stand-in PowerShell ----

class PortableIntegration : public we::test_support::StandInPowerShell {
 protected:
  // Gives each test an installed folder and its Start Menu shortcut. The paths are declared
  // further down but are members, so they are set before this body runs; both depend on the
  // sandbox, which comes from the base class and is ready earlier still.
  PortableIntegration() {
    write_file(root / "ChatGPT.exe", "program");
    write_file(shortcut, "link");
  }

  tvq::testing::LogCapture log;
  const fs::path root = sandbox.root() / "Programs" / "Codex";
  const fs::path shortcut =
      sandbox.roaming_app_data() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Codex.lnk";
};

TEST_F(PortableIntegration, ScriptRunsHiddenWithTheRunnersArguments) {
  // The first answer pads its output with blanks and a line end, the second fails with an error
  // text. Both must come back trimmed, and the failed run's text goes behind the "powershell
  // failed: " prefix.
  answers(json::array({{{"stdout", "  done \r\n"}}, {{"stderr", "Access denied\r\n"}, {"exit", 1}}}));
  EXPECT_EQ(we::run_portable_script("Write-Output done"), "done");
  const auto failed = we::run_portable_script("throw");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), we::WinEngineError::install("powershell failed: Access denied"));
  const auto seen = calls();
  ASSERT_EQ(seen.size(), 2u);
  // The script is the last argument, which is why later tests read it with back().
  EXPECT_EQ(seen[0], (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", "Write-Output done"}));
}

TEST(PortableScriptRun, PowerShellThatCannotStartIsAnInstallError) {
  TVQ_SKIP_UNDER_WINE("Wine's own powershell.exe stub is found in its System32 and starts");
  tvq::testing::Sandbox sandbox;
  sandbox.set_env("WINDIR", tvq::platform::path_to_utf8(sandbox.root() / "no-windows"));
  const auto failed = we::run_portable_script("Write-Output x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, we::WinEngineError::Kind::Install);
  // Only the prefix is compared; what follows it is left open and printed when the check fails.
  EXPECT_TRUE(failed.error().text.starts_with("powershell: spawn failed: ")) << failed.error().text;
}

TEST_F(PortableIntegration, ShortcutIsWrittenOnlyWithAnExecutableAndAppData) {
  answers(json::array({json::object()}));
  // No executable can be found in this folder. The answer is a plain false and not an error: there
  // was nothing to link to.
  EXPECT_EQ(we::create_start_menu_shortcut(sandbox.root() / "empty"), false);
  ASSERT_EQ(we::create_start_menu_shortcut(root), true);
  sandbox.set_env("APPDATA", std::nullopt);
  EXPECT_EQ(we::create_start_menu_shortcut(root), false);
  const auto seen = calls();
  // Three attempts but one script run: the attempts without an executable or without APPDATA must
  // stop before PowerShell is started.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].back(), we::start_menu_shortcut_script(shortcut, root / "ChatGPT.exe", root));

  answers(json::array({{{"stderr", "COM object unavailable"}, {"exit", 1}}}));
  // APPDATA was taken away above. Without it the call would return false early and never reach the
  // failing script.
  sandbox.set_env("APPDATA", path_to_utf8(sandbox.roaming_app_data()));
  const auto failed = we::create_start_menu_shortcut(root);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "install error: powershell failed: COM object unavailable");
}

TEST_F(PortableIntegration, UninstallEntryRunsItsScript) {
  // The second answer exits with 5 where other tests use 1. The error below has the same form, so
  // it is built from the error text and not from the exit code.
  answers(json::array({json::object(), {{"stderr", "denied"}, {"exit", 5}}}));
  EXPECT_EQ(we::register_uninstall_entry(root, "26.1.0.0", 12), true);
  EXPECT_EQ(calls().at(0).back(), we::uninstall_entry_script(root, "26.1.0.0", 12));
  // The icon names the executable the folder really has.
  EXPECT_TRUE(calls().at(0).back().contains(
      fmt::format("'{},0'", we::double_single_quotes(path_to_utf8(root / "ChatGPT.exe")))));
  EXPECT_EQ(we::register_uninstall_entry(root, "26.1.0.0", 12).error(),
            we::WinEngineError::install("powershell failed: denied"));
}

// One removal run: what the machine looks like before it, then what the report must say after it.
struct RemovalCase {
  const char* name;
  json answer;           // the registry script's
  bool shortcut_exists;  // before
  // Whether APPDATA is set during the run. Without it the shortcut can't be located.
  bool app_data;
  bool removed_shortcut;
  bool removed_entry;
  // The exact warnings expected. In this table they also decide the partial flag and which closing
  // message is used.
  std::vector<std::string> notes;
};

TEST_F(PortableIntegration, RemovalReportsEachStep) {
  const RemovalCase cases[] = {
      {"everything there", {{"stdout", "removed"}}, true, true, true, true, {}},
      {"entry already gone", {{"stdout", "missing"}}, true, true, true, false, {}},
      {"nothing left", {{"stdout", "missing"}}, false, true, false, false, {}},
      {"no APPDATA", {{"stdout", "removed"}}, true, false, false, true, {}},
      {"registry script fails",
       {{"stderr", "Requested registry access is not allowed."}, {"exit", 1}},
       true,
       true,
       true,
       false,
       {"Apps & Features uninstall entry cleanup failed: install error: powershell failed: Requested registry "
        "access is not allowed."}},
  };
  for (const RemovalCase& c : cases) {
    SCOPED_TRACE(c.name);
    answers(json::array({c.answer}));
    if (c.shortcut_exists) write_file(shortcut, "link");
    sandbox.set_env("APPDATA", c.app_data ? std::optional(path_to_utf8(sandbox.roaming_app_data())) : std::nullopt);
    const auto report = we::remove_portable_integration(false);
    // Success stays true even when the registry script fails. Cleanup trouble shows in the notes
    // and the partial flag, so callers must look at those as well.
    EXPECT_TRUE(report.success);
    EXPECT_EQ(report.removed_shortcut, c.removed_shortcut);
    // The shortcut survives only where it existed and APPDATA was missing. A failing registry
    // script must not keep it in place.
    EXPECT_EQ(fs::exists(shortcut), c.shortcut_exists && !c.app_data);
    EXPECT_EQ(report.removed_uninstall_entry, c.removed_entry);
    EXPECT_EQ(report.notes, c.notes);
    EXPECT_EQ(report.partial, !c.notes.empty());
    EXPECT_EQ(report.message, c.notes.empty() ? "Portable metadata cleanup completed."
                                              : "Portable metadata cleanup completed with warnings.");
    // This call removes metadata only: it is given no folder, so it names none and claims no
    // deleted files.
    EXPECT_EQ(report.install_root, "");
    EXPECT_FALSE(report.removed_files);
    EXPECT_FALSE(report.purged_user_data);
    // The case without APPDATA leaves its shortcut behind; clearing it here lets each case start
    // from its own shortcut_exists.
    fs::remove(shortcut);
  }
  EXPECT_EQ(calls().back().back(), we::remove_uninstall_entry_script());
}

TEST_F(PortableIntegration, ShortcutThatCannotBeRemovedIsACleanupFailure) {
  answers(json::array({{{"stdout", "removed"}}}));
  fs::remove(shortcut);
  // A folder with a file in it takes the shortcut's place, so deleting that path as a single file
  // fails on any system without changing permissions.
  write_file(shortcut / "held.txt", "a folder where the shortcut belongs");
  const auto report = we::remove_portable_integration(false);
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_TRUE(report.notes[0].starts_with("Start Menu shortcut cleanup failed: io error: remove shortcut: "))
      << report.notes[0];
  EXPECT_TRUE(report.partial);
  EXPECT_FALSE(report.removed_shortcut);
  // The two steps are independent: a failed shortcut removal must not keep the registry entry from
  // being removed.
  EXPECT_TRUE(report.removed_uninstall_entry);
}

TEST_F(PortableIntegration, PurgeDeletesTheProfilesCodexFolder) {
  answers(json::array({{{"stdout", "removed"}}}));
  write_file(sandbox.home() / ".codex" / "config.toml", "model = 'x'\n");
  auto report = we::remove_portable_integration(true);
  EXPECT_TRUE(report.purged_user_data);
  EXPECT_FALSE(fs::exists(sandbox.home() / ".codex"));
  EXPECT_EQ(report.notes, std::vector<std::string>{});
  EXPECT_TRUE(log.has(tvq::log::Level::Warn,
                      "purging Codex user data path=" + path_to_utf8(sandbox.home() / ".codex")));
  // A second purge finds nothing and says nothing.
  report = we::remove_portable_integration(true);
  EXPECT_FALSE(report.purged_user_data);
  EXPECT_EQ(report.notes, std::vector<std::string>{});
}

TEST_F(PortableIntegration, PurgeFallsBackToHomeAndSaysWhenThereIsNone) {
  answers(json::array({{{"stdout", "removed"}}}));
  const fs::path other_home = sandbox.root() / "other-home";
  write_file(other_home / ".codex" / "auth.json", "{}");
  sandbox.set_env("USERPROFILE", std::nullopt);
  sandbox.set_env("HOME", path_to_utf8(other_home));
  // With CODEX_HOME set, a note about the folder it names could appear, and the check for empty
  // notes would no longer test the fallback alone.
  sandbox.set_env("CODEX_HOME", std::nullopt);
  std::vector<std::string> notes;
  EXPECT_EQ(we::purge_codex_user_data(notes), true);
  EXPECT_FALSE(fs::exists(other_home / ".codex"));
  EXPECT_TRUE(notes.empty());

  sandbox.set_env("HOME", std::nullopt);
  const auto report = we::remove_portable_integration(true);
  EXPECT_EQ(report.notes,
            std::vector<std::string>{"User data purge requested but home directory was not available."});
  EXPECT_FALSE(report.purged_user_data);
  // A missing home folder gives a note but is not counted as a failed cleanup, so the partial flag
  // stays off and the message is the one without warnings. Notes alone therefore do not imply
  // partial.
  EXPECT_FALSE(report.partial);
  EXPECT_EQ(report.message, "Portable metadata cleanup completed.");
}

// The purge never follows CODEX_HOME; the report says what it left.
TEST_F(PortableIntegration, PurgeNamesTheCodexHomeItLeaves) {
  answers(json::array({{{"stdout", "removed"}}}));
  const fs::path elsewhere = sandbox.root() / "codex-data";
  write_file(elsewhere / "config.toml", "model = 'x'\n");
  write_file(sandbox.home() / ".codex" / "config.toml", "model = 'y'\n");
  sandbox.set_env("CODEX_HOME", path_to_utf8(elsewhere));
  const auto report = we::remove_portable_integration(true);
  EXPECT_TRUE(report.purged_user_data);
  EXPECT_FALSE(fs::exists(sandbox.home() / ".codex"));
  EXPECT_TRUE(fs::exists(elsewhere / "config.toml"));
  EXPECT_EQ(report.notes, std::vector<std::string>{"Codex data in the folder named by CODEX_HOME was left in place: " +
                                                   path_to_utf8(elsewhere)});
  // Leaving that folder is the intended outcome, so its note does not make the result partial.
  EXPECT_FALSE(report.partial);
}

TEST_F(PortableIntegration, PurgeFailureIsACleanupNote) {
  answers(json::array({{{"stdout", "removed"}}}));
  write_file(sandbox.home() / ".codex" / "locked" / "a.txt", "x");
  tvq::testing::DeniedFolder denied(sandbox.home() / ".codex" / "locked");
  if (!denied.active()) GTEST_SKIP() << "no folder can be made unremovable here";
  const auto report = we::remove_portable_integration(true);
  ASSERT_EQ(report.notes.size(), 1u);
  EXPECT_TRUE(report.notes[0].starts_with("User data cleanup failed: io error: purge user data: ")) << report.notes[0];
  // Unlike the notes for a missing home or a kept CODEX_HOME, a deletion that was tried and failed
  // does make the result partial.
  EXPECT_TRUE(report.partial);
  EXPECT_FALSE(report.purged_user_data);
}

// ---- uninstall ----

we::InstallCloser recording_closer(std::vector<fs::path>& closed,
                                   std::optional<we::WinEngineError> failure = std::nullopt) {
  // The list is held by reference and must outlive the closer; the failure is copied because the
  // parameter ends with this call. The closer stands in for ending real processes and also checks
  // that the uninstall grants 30 seconds.
  return [&closed, failure](std::chrono::seconds grace, const fs::path& folder)
             -> std::expected<void, we::WinEngineError> {
    EXPECT_EQ(grace, std::chrono::seconds(30));
    closed.push_back(folder);
    if (failure) return std::unexpected(*failure);
    return {};
  };
}

TEST_F(PortableIntegration, UninstallRemovesFolderShortcutAndEntry) {
  answers(json::array({{{"stdout", "removed"}}}));
  std::vector<fs::path> closed;
  const auto report = we::uninstall_portable(root, false, recording_closer(closed));
  ASSERT_TRUE(report) << report.error().display();
  // The closer was asked exactly once, and for the install folder itself.
  EXPECT_EQ(closed, std::vector<fs::path>{root});
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_EQ(report->install_root, path_to_utf8(root));
  EXPECT_TRUE(report->removed_files && report->removed_shortcut && report->removed_uninstall_entry);
  EXPECT_FALSE(report->partial);
  EXPECT_EQ(report->message, "Portable Codex uninstall completed.");
  EXPECT_TRUE(log.has(tvq::log::Level::Info, "portable uninstall start path=" + path_to_utf8(root)));
  EXPECT_TRUE(log.has(tvq::log::Level::Info, "portable uninstall completed path=" + path_to_utf8(root)));
}

TEST_F(PortableIntegration, UninstallOfAGoneFolderStillRemovesTheRest) {
  answers(json::array({{{"stderr", "registry locked"}, {"exit", 1}}}));
  fs::remove_all(root);
  std::vector<fs::path> closed;
  const auto report = we::uninstall_portable(root, false, recording_closer(closed));
  ASSERT_TRUE(report) << report.error().display();
  // A folder that is already gone is no error, but the report does not claim to have removed it.
  // The partial flag below comes from the registry failure alone.
  EXPECT_FALSE(report->removed_files);
  EXPECT_TRUE(report->removed_shortcut);
  EXPECT_FALSE(fs::exists(shortcut));
  EXPECT_TRUE(report->partial);
  EXPECT_EQ(report->message, "Portable Codex uninstall completed with cleanup warnings.");
  EXPECT_EQ(report->notes, std::vector<std::string>{
                               "Apps & Features uninstall entry cleanup failed: install error: powershell failed: "
                               "registry locked"});
}

TEST_F(PortableIntegration, UninstallThatCannotCloseCodexRemovesNothing) {
  std::vector<fs::path> closed;
  const auto failure = we::WinEngineError::install(
      "managed install process is still running after native close request (pids=[42]); no files were replaced");
  // Purging is requested as well, to show that the closer's error ends the run before any step
  // that deletes.
  const auto report = we::uninstall_portable(root, true, recording_closer(closed, failure));
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(), failure);
  EXPECT_TRUE(fs::exists(root / "ChatGPT.exe"));
  EXPECT_TRUE(fs::exists(shortcut));
  // No script ran either, so closing comes before the registry step and not just before the file
  // removal.
  EXPECT_TRUE(calls().empty());
}

// The folder leaves its place first; one that cannot then be deleted stays
// beside its marker, and the next try deletes it and nothing else.
TEST_F(PortableIntegration, UninstallThatCannotDeleteTheFolderLeavesItMarked) {
  answers(json::array({{{"stdout", "removed"}}, {{"stdout", "removed"}}}));
  write_file(root / "locked" / "a.dll", "x");
  tvq::testing::DeniedFolder denied(root / "locked");
  if (!denied.active()) GTEST_SKIP() << "no folder can be made unremovable here";
  std::vector<fs::path> closed;
  // Counts calls to the callback through which the caller drops its own record of the install.
  int forgotten = 0;
  const auto report = we::uninstall_portable(root, false, recording_closer(closed), [&] { ++forgotten; });
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_TRUE(report->partial);
  ASSERT_EQ(report->notes.size(), 1u);
  EXPECT_TRUE(report->notes[0].starts_with("Portable install folder cleanup failed: io error: remove portable install: "))
      << report->notes[0];
  // The record is dropped although the files could not be deleted: the folder has left its place,
  // so nothing is installed at the root any more.
  EXPECT_EQ(forgotten, 1);
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(shortcut));

  auto left = we::interrupted_uninstalls(root);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(fs::exists(left[0].aside / "locked"));
  // Takes away the obstacle, so the second attempt can delete what the first one could not.
  fs::permissions(left[0].aside / "locked", fs::perms::owner_all);
  // The record is gone: only the moved folder and its marker are left to do.
  EXPECT_EQ(we::finish_interrupted_uninstall(left[0], false, [&] { ++forgotten; }), std::nullopt);
  EXPECT_EQ(forgotten, 1);
  // Still the one script from the first run. The retry does not repeat the registry step, and
  // having no record to drop it returns no report.
  EXPECT_EQ(calls().size(), 1u);
  EXPECT_TRUE(we::interrupted_uninstalls(root).empty());
  EXPECT_TRUE(fs::is_empty(root.parent_path() / we::portable_staging_folder_name));
}

// What a marker left by a killed uninstall leads to.
TEST_F(PortableIntegration, AnInterruptedUninstallIsFinishedFromItsMarker) {
  // Where the killed run had stopped, and whether finishing it must yield a report.
  struct Case {
    const char* name;
    bool moved;      // the folder had left its place
    bool recorded;   // the manager still records the install
    bool purge;      // what the killed run was asked
    bool finished;   // a report of the whole uninstall comes back
  };
  // Only a folder that was moved while its record still exists leads to a full finish. Not moved
  // means the install is still whole and stays. With the record gone the other steps are not
  // repeated, so the last case keeps the user data although its marker asks for a purge.
  const Case cases[] = {
      {"killed before the move", false, true, true, false},
      {"killed after the move, keep data", true, true, false, true},
      {"killed after the move, erase data", true, true, true, true},
      {"killed after the record went", true, false, true, false},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls add up over the cases, so each case compares against the count before it.
    const auto calls_before = calls().size();
    write_file(root / "ChatGPT.exe", "program");
    write_file(shortcut, "link");
    write_file(sandbox.home() / ".codex" / "config.toml", "model = 'x'\n");
    const fs::path staging = root.parent_path() / we::portable_staging_folder_name;
    const std::string id = fmt::format("uninstall-{}", ++number);
    // The marker's name carries the choice and its content the root. The second case writes
    // uninstall-2.keep beside the moved folder uninstall-2; without the ending, the name gives the
    // folder's place.
    write_file(staging / (id + (c.purge ? ".purge" : ".keep")), path_to_utf8(root));
    if (c.moved) fs::rename(root, staging / id);
    // Not markers of this root: another root's, an unknown ending, a link, a folder.
    write_file(staging / "uninstall-other.keep", path_to_utf8(sandbox.root() / "Other"));
    write_file(staging / "uninstall-odd.txt", path_to_utf8(root));
    fs::create_directories(staging / "uninstall-dir.keep");
    std::error_code no_link;
    // Creating a link may be refused; the error code keeps that from throwing, and the expected
    // list below then leaves the link out.
    fs::create_symlink(staging / (id + (c.purge ? ".purge" : ".keep")), staging / "uninstall-link.keep", no_link);
    write_file(staging / "portable-1" / "a", "x");

    const auto left = we::interrupted_uninstalls(root);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].aside, staging / id);
    EXPECT_EQ(left[0].purge_user_data, c.purge);
    answers(json::array({{{"stdout", "removed"}}}));
    int forgotten = 0;
    const auto report = we::finish_interrupted_uninstall(left[0], c.recorded, [&] { ++forgotten; });
    EXPECT_EQ(report.has_value(), c.finished);
    EXPECT_EQ(forgotten, c.finished ? 1 : 0);
    EXPECT_EQ(fs::exists(root), !c.moved);
    EXPECT_EQ(fs::exists(shortcut), !c.finished);
    EXPECT_EQ(calls().size() - calls_before, c.finished ? 1u : 0u);
    // User data goes only when the run is finished and its marker asked for it, which is the third
    // case alone.
    EXPECT_EQ(fs::exists(sandbox.home() / ".codex"), !(c.finished && c.purge));
    if (report) {
      EXPECT_EQ(report->install_root, path_to_utf8(root));
      EXPECT_TRUE(report->removed_files && report->removed_shortcut && report->removed_uninstall_entry);
      EXPECT_EQ(report->purged_user_data, c.purge);
      EXPECT_EQ(report->message, "Portable Codex uninstall completed.");
    }
    // The marker is used up in every case, also where nothing was finished, so a later start does
    // not find it again.
    EXPECT_TRUE(we::interrupted_uninstalls(root).empty());
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(staging)) kept.push_back(path_to_utf8(entry.path().filename()));
    // Directory order is not specified, so the names are sorted; the expected list is already
    // written in that order. The link is still listed although the marker it pointed to is gone.
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> others{"portable-1", "uninstall-dir.keep", "uninstall-link.keep", "uninstall-odd.txt",
                                    "uninstall-other.keep"};
    if (no_link) std::erase(others, "uninstall-link.keep");
    EXPECT_EQ(kept, others);
    // The first case leaves the install folder in place and every case leaves the foreign entries;
    // both must go before the next case builds its own state.
    fs::remove_all(staging);
    fs::remove_all(root);
  }
}

// The program's own closer: Codex running from the folder is ended first.
TEST_F(PortableIntegration, UninstallClosesCodexRunningFromTheFolder) {
  answers(json::array({{{"stdout", "removed"}}}));
  std::optional<tvq::platform::Child> codex;
  // Under Wine the window-less child is only ended after the full 30 s of
  // polite waiting; there the closer runs with nothing to close.
  if (!tvq::testing::running_under_wine()) {
    codex = we::testing::start_codex_copy(root / "ChatGPT.exe");
    ASSERT_TRUE(codex);
    // Confirms that the copy is seen as running from this folder; otherwise the uninstall could
    // pass without having closed anything.
    ASSERT_EQ(we::managed_install_running(root), true);
  }
  // No closer is passed, so the default one runs against the real process.
  const auto report = we::uninstall_portable(root, false);
  ASSERT_TRUE(report) << report.error().display();
  EXPECT_TRUE(report->removed_files);
  EXPECT_FALSE(fs::exists(root));
  if (codex) {
    // Asked before the cleanup below. Killing the tree first would end a surviving process and
    // hide that the uninstall had not closed it.
    const auto ended = codex->try_wait();
    EXPECT_TRUE(ended && *ended) << "Codex still runs";
    codex->kill_tree();
    codex->reap();
  }
}

}  // namespace
