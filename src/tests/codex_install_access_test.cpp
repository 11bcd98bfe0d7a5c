// The installed Codex as the skin runtime sees it, on a simulated Windows
// host with a portable Codex (the test program) in the sandbox: locating it,
// its version and process, the plain restart with a close that has to force,
// and the start with the DevTools port: its command line, the self-update
// switch and the refusal when the install moved. Where config.toml and the
// native backup lie. Runs under Wine too.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "codex-win-engine/src/app_version.h"
#include "codex-win-engine/src/windows_process.h"
#include "src/app/windows/codex_install_access.h"
#include "src/app/core/paths.h"
#include "src/app/core/provenance.h"
#include "src/app/core/settings_store.h"
#include "src/commands/codex_running.h"
#include "platform/path_text.h"
#include "src/tests/report_lines.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/log_capture.h"

namespace codex_install_access_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tvq::errors::ManagerError;
using tvq::platform::path_to_utf8;

// Puts an expected option into the form in which the started program reports its arguments, so it
// can be compared with a report line directly.
std::string hex(std::string_view text) { return tvq::test::hex_line(text); }

class CodexInstallAccess : public ::testing::Test {
 protected:
  // Ends whatever a test left running under the root, with no grace period; otherwise a program
  // still in its long sleep would outlive the test. The body runs before the members are
  // destroyed, so the host's folders still exist here. The result is dropped because a destructor
  // cannot hand it on.
  ~CodexInstallAccess() override { (void)tvq::win_engine::close_managed_install_processes(0s, root); }

  // Builds a new value on each call, so a test can replace the pause, the close deadline or the
  // PAC lookup in its own copy.
  tvq::app::CodexInstallAccess access() const { return tvq::commands::codex_install_access(*host.state); }

  void keep_updater_off(bool off) {
    auto settings = tvq::app::default_settings(host.state->host);
    settings.disable_codex_self_updates = off;
    ASSERT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()).has_value());
  }

  // A portable Codex at the install root that reports its options and the
  // updater variable once started, then follows `then`.
  void place_codex(const std::vector<std::string>& then = {"sleep", "60000"}) {
    host.place_portable_codex(root, "26.710.3.0");
    // The steps file holds one word per line. The fixed part names the report file and asks for
    // the arguments and one environment variable; the caller's words follow, so {"sleep", "60000"}
    // adds two lines and keeps the process alive long enough to be seen running.
    std::string lines = fmt::format("output\n{}\nargs\nenv\nCODEX_SPARKLE_ENABLED\n", path_to_utf8(report));
    for (const auto& step : then) lines += step + "\n";
    tvq::testing::write_file(root / "Codex.steps", lines);
  }
  // Adds an entry for the root to the stored provenance. That entry alone turns the status from
  // "external" into "managed"; the installed files stay as they are.
  void record_as_managed() {
    auto store = tvq::app::load_provenance_store();
    tvq::app::record_provenance(store, path_to_utf8(root), tvq::win_engine::version_key("26.710.3.0"),
                                "manager-installed-portable");
    ASSERT_TRUE(tvq::app::save_provenance(store));
  }

  std::vector<std::string> report_lines(std::size_t count) const { return tvq::test::report_lines(report, count); }
  // A query that fails counts as not running.
  bool running() const { return tvq::win_engine::managed_install_running(root).value_or(false); }

  // Must stay the first member: the two paths below are initialised from it, and members are
  // initialised in the order of their declaration.
  tvq::test::SimulatedWindowsHost host;
  const fs::path root = host.default_install_root();
  const fs::path report = host.root() / "started.txt";
};

TEST_F(CodexInstallAccess, WithoutAnInstallNothingRunsThereIsNoHintAndNothingStarts) {
  const auto a = access();
  const ManagerError none = ManagerError::engine("没有可用的 Codex 安装");
  EXPECT_EQ(tvq::app::locate_codex_install(a).error(), none);
  EXPECT_EQ(tvq::app::codex_install_path(a).error(), none);
  EXPECT_EQ(tvq::app::codex_version_hint(a), std::nullopt);
  EXPECT_FALSE(tvq::app::is_codex_running(a));
  EXPECT_EQ(tvq::app::restart_codex_plain(a).error(), none);
  // The root and port given here do not matter: the install is looked up first, and its absence
  // gives the same error as the plain lookup.
  EXPECT_EQ(tvq::app::launch_codex_with_cdp(a, root, 9345, false).error(), none);
  // The plain start answers with its own text instead of passing on the lookup's error.
  EXPECT_EQ(tvq::app::launch_codex_plain(a).error(), ManagerError::engine("没有可打开的 Codex"));
  EXPECT_TRUE(host.activations().empty());
}

TEST_F(CodexInstallAccess, AnInstallTheManagerDidNotMakeIsLocatedLikeAManagedOne) {
  place_codex();
  const auto a = access();
  // The order matters. The record written in the second round stays in the store, so "external"
  // can only be seen before it.
  for (const std::string status : {"external", "managed"}) {
    SCOPED_TRACE(status);
    if (status == "managed") record_as_managed();
    const auto located = tvq::app::locate_codex_install(a);
    ASSERT_TRUE(located) << located.error().display();
    EXPECT_EQ(located->status, status);
    EXPECT_EQ(located->installed->path, path_to_utf8(root));
    EXPECT_EQ(tvq::app::codex_install_path(a), root);
    EXPECT_EQ(tvq::app::codex_version_hint(a), "26.710.3.0");
    EXPECT_FALSE(tvq::app::is_codex_running(a));
  }
  // The settings are read on every call: another install root finds nothing there.
  auto settings = tvq::app::default_settings(host.state->host);
  settings.install_root = path_to_utf8(host.root() / "elsewhere");
  ASSERT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()));
  // The context follows the new setting, while the lookup still returns the old root. That relies
  // on the provenance record left by the "managed" round above.
  EXPECT_EQ(tvq::app::win_context_from_settings(host.state->host).install_root, settings.install_root);
  EXPECT_EQ(tvq::app::codex_install_path(a), root) << "the recorded install is still found";
}

TEST_F(CodexInstallAccess, TheDebuggingStartPutsAddressPortLanguageAndPacInThisOrder) {
  struct Case {
    std::string pac;
    bool updater_off;
    // The options in the order they must be passed, then the updater variable as the process sees
    // it. The size also tells how many report lines to ask for: five with a PAC, four without.
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:19443/proxy.pac", false,
       {hex("--remote-debugging-address=127.0.0.1"), hex("--remote-debugging-port=9417"), hex("--lang=zh-CN"),
        hex("--proxy-pac-url=http://127.0.0.1:19443/proxy.pac"), "CODEX_SPARKLE_ENABLED unset"}},
      // A proxy that does not listen gives no PAC option at all.
      {"", true,
       {hex("--remote-debugging-address=127.0.0.1"), hex("--remote-debugging-port=9417"), hex("--lang=zh-CN"),
        "CODEX_SPARKLE_ENABLED=false"}},
  };
  place_codex();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pac);
    // The report of the round before must go, or its lines would be taken for those of this start.
    fs::remove(report);
    auto a = access();
    // Replaces the proxy lookup with a fixed answer; an empty string means that there is no PAC to
    // pass.
    a.launch.proxy_pac_url = [pac = c.pac] { return pac; };
    tvq::testing::LogCapture log;
    const auto launched = tvq::app::launch_codex_with_cdp(a, root, 9417, c.updater_off);
    ASSERT_TRUE(launched) << launched.error().display();
    EXPECT_EQ(report_lines(c.lines.size()), c.lines);
    EXPECT_TRUE(tvq::app::is_codex_running(a));
    // The report shows what the process inherited; this checks the stored user variable, which is
    // written only when the updater is to be off.
    EXPECT_EQ(host.user_environment->value("CODEX_SPARKLE_ENABLED"),
              c.updater_off ? std::optional<std::string>("false") : std::nullopt);
    const auto entries = log.entries();
    const auto line = fmt::format("launching Windows Codex with CDP port=9417 path={}", path_to_utf8(root));
    // Counts the matches instead of looking for one, so a launch logged twice fails too. Only the
    // end of the line is compared, which leaves room for a prefix.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [&](const auto& e) {
                              return e.target == "zorv_tessarin_lib::app::codex_theme" && e.line.ends_with(line);
                            }),
              1);
    // The next round must begin with nothing running, so that its running check speaks for its own
    // start.
    ASSERT_TRUE(tvq::win_engine::close_managed_install_processes(0s, root));
  }
}

TEST_F(CodexInstallAccess, AFailingSwitchUpdateStartsNothing) {
  place_codex();
  host.user_environment->fail_with("access denied");
  // The updater has to be switched off here, since that is the case that writes the variable. The
  // write comes before the start, so its failure leaves neither a report nor a process.
  const auto launched = tvq::app::launch_codex_with_cdp(access(), root, 9417, true);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), ManagerError::engine("set user environment failed: access denied"));
  EXPECT_FALSE(fs::exists(report));
  EXPECT_FALSE(running());
}

TEST_F(CodexInstallAccess, AnInstallFoundElsewhereAfterTheCloseIsNotStarted) {
  place_codex();
  const fs::path other = host.root() / "Codex-old";
  // The caller names the folder it expects, and the lookup finds the root instead. The start is
  // refused with both paths in the message, expected first and found second.
  const auto moved = tvq::app::launch_codex_with_cdp(access(), other, 9417, false);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), ManagerError::engine(fmt::format("Codex 安装位置在重启前发生变化：{} -> {}",
                                                            path_to_utf8(other), path_to_utf8(root))));
  EXPECT_FALSE(fs::exists(report));
  EXPECT_FALSE(running());

  // Another spelling of the same folder: other letter case, other separators.
  std::string spelled = path_to_utf8(fs::weakly_canonical(root));
  // Swaps the two separators and raises ASCII letters, so "C:\Codex/a" becomes "C:/CODEX\A". Other
  // bytes pass unchanged, which keeps UTF-8 names intact.
  std::transform(spelled.begin(), spelled.end(), spelled.begin(), [](char c) {
    if (c == '/' || c == '\\') return c == '/' ? '\\' : '/';
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  });
  const auto launched = tvq::app::launch_codex_with_cdp(access(), tvq::platform::path_from_utf8(spelled), 9417, false);
  ASSERT_TRUE(launched) << launched.error().display();
  EXPECT_EQ(report_lines(1).front(), hex("--remote-debugging-address=127.0.0.1"));
}

// The close is polite first; a Codex that ignores it is ended when the
// (injected) deadline runs out, and Codex starts again after the pause.
TEST_F(CodexInstallAccess, RestartForcesACodexThatIgnoresTheCloseAndStartsItAgain) {
#ifdef _WIN32
  // A program without windows cannot take the polite close (WM_CLOSE) at all.
  place_codex({"sleep", "60000"});
#else
  // The mode comes before the sleep so that it is already in force when the close arrives.
  place_codex({"close-mode", "ignore", "sleep", "60000"});
#endif
  std::vector<std::chrono::seconds> pauses;
  auto a = access();
  a.close_deadline = 1s;
  // Records the wait instead of sleeping, so the test loses no time and can check the length.
  a.pause = [&](std::chrono::seconds wait) { pauses.push_back(wait); };

  const auto started = tvq::app::restart_codex_plain(a);
  ASSERT_TRUE(started) << "not running: starts at once; " << started.error().display();
  // One plain start writes three lines. With nothing to close there is also no pause.
  EXPECT_EQ(report_lines(3).size(), 3u);
  EXPECT_TRUE(pauses.empty());
  ASSERT_TRUE(running());

  const auto restarted = tvq::app::restart_codex_plain(a);
  ASSERT_TRUE(restarted) << restarted.error().display();
  EXPECT_EQ(pauses, std::vector<std::chrono::seconds>{2s});
  // The second start adds its three lines after the first three, so its arguments begin at index
  // 3.
  const auto lines = report_lines(6);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[3], hex("--lang=zh-CN")) << "started plainly, without the debugging port";
  EXPECT_TRUE(running());
}

TEST(NativeThemePaths, TheCodexHomeIsCheckedBeforeTheDataFolder) {
  const fs::path home = fs::path("codex-home");
  const fs::path data = fs::path("manager-data");
  struct Case {
    std::optional<fs::path> home;
    std::optional<fs::path> data;
    std::optional<std::string> error;
  };
  // The third row lacks both folders and still gets the error for the Codex home, which proves
  // that this one is checked first. The data folder's error appears only when the home is known.
  const Case cases[] = {
      {home, data, std::nullopt},
      {std::nullopt, data, "无法定位 ~/.codex"},
      {std::nullopt, std::nullopt, "无法定位 ~/.codex"},
      {home, std::nullopt, "无法定位数据目录"},
  };
  for (const auto& c : cases) {
    const auto paths = tvq::app::native_theme_paths_in(c.home, c.data);
    if (c.error) {
      ASSERT_FALSE(paths);
      EXPECT_EQ(paths.error(), ManagerError::internal(*c.error));
    } else {
      ASSERT_TRUE(paths);
      EXPECT_EQ(paths->config, home / "config.toml");
      EXPECT_EQ(paths->backup, data / "codex-theme-native-backup.json");
    }
  }

  // From here on the real lookup is used, with the sandbox providing both folders.
  tvq::testing::Sandbox sandbox;
  const auto paths = tvq::app::native_theme_paths();
  ASSERT_TRUE(paths) << paths.error().display();
  EXPECT_EQ(paths->config, sandbox.codex_home() / "config.toml");
  EXPECT_EQ(paths->backup, *tvq::app::manager_data_dir() / "codex-theme-native-backup.json");
  // With this variable set alone the data folder cannot be resolved, while the Codex home still
  // can, so the second of the two errors comes back.
  sandbox.set_env("TVQ_PACKAGED_SMOKE_RUN", "only-one-variable");
  EXPECT_EQ(tvq::app::native_theme_paths().error(), ManagerError::internal("无法定位数据目录"));
}

}  // namespace codex_install_access_test
