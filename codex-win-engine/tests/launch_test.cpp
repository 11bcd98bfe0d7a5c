// Launching Codex: the arguments, a portable copy started for real (the test
// child program as ChatGPT.exe, steered by ChatGPT.steps beside it), MSIX
// activation through the stand-in PowerShell and a recording activator, the
// proxy's once-cell, and the closing of a running MSIX Codex.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "codex-win-engine/src/launch.h"
#include "codex-win-engine/src/windows_process.h"
#include "codex-win-engine/tests/stand_in_powershell.h"
#include "platform/environment.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "testing/deadlines.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace {

using namespace std::chrono_literals;
namespace we = tvq::win_engine;
namespace fs = std::filesystem;
using nlohmann::json;
using tvq::testing::read_file;
using tvq::testing::write_file;
using tvq::win_engine::test_support::StandInPowerShell;

// The two debugging arguments come first and only with a port, the language is present in every
// case, and the PAC address comes last. An empty PAC address is not the same as none: it still
// produces "--proxy-pac-url=", while nullopt leaves the argument out.
TEST(LaunchArgs, InOrder) {
  EXPECT_EQ(we::codex_launch_args(9345, std::nullopt),
            (std::vector<std::string>{"--remote-debugging-address=127.0.0.1", "--remote-debugging-port=9345",
                                      "--lang=zh-CN"}));
  const auto options = [](std::optional<std::string> pac, std::optional<std::uint16_t> port) {
    we::CodexLaunchOptions made;
    made.proxy_pac_url = std::move(pac);
    made.debug_port = port;
    return made;
  };
  const std::string pac = "http://127.0.0.1:19443/proxy.pac";
  EXPECT_EQ(we::codex_launch_arguments(options(std::nullopt, std::nullopt)), (std::vector<std::string>{"--lang=zh-CN"}));
  EXPECT_EQ(we::codex_launch_arguments(options("", std::nullopt)),
            (std::vector<std::string>{"--lang=zh-CN", "--proxy-pac-url="}));
  EXPECT_EQ(we::codex_launch_arguments(options(pac, std::nullopt)),
            (std::vector<std::string>{"--lang=zh-CN", "--proxy-pac-url=" + pac}));
  EXPECT_EQ(we::codex_launch_arguments(options(pac, 9345)),
            (std::vector<std::string>{"--remote-debugging-address=127.0.0.1", "--remote-debugging-port=9345",
                                      "--lang=zh-CN", "--proxy-pac-url=" + pac}));
}

// ---- portable ----

class PortableLaunch : public ::testing::Test {
 protected:
  // Clears the variable so that a value inherited from the surrounding environment cannot reach
  // the child, which the "unset" expectation below relies on.
  PortableLaunch() {
    fs::create_directories(install);
    sandbox.set_env("CODEX_SPARKLE_ENABLED", std::nullopt);
  }
  // The body runs before the members are destroyed, so the processes are closed while the sandbox
  // still exists. The result is dropped because this is cleanup and may well find nothing to
  // close.
  ~PortableLaunch() override {
    // Whatever a test left running from the folder.
    (void)we::close_managed_install_processes(0s, install);
  }

  // Puts the test child program into the folder under the name the launcher looks for, with its
  // steps one per line in the file beside it. The steps go into a file because the command line
  // belongs to the launcher under test.
  void place_codex(const std::vector<std::string>& steps) {
    fs::copy_file(tvq::testing::test_child_program(), install / "ChatGPT.exe");
    std::string lines;
    for (const auto& step : steps) lines += step + "\n";
    write_file(install / "ChatGPT.steps", lines);
  }

  // The source "portable" makes launch_codex start an executable from the folder instead of
  // activating a package.
  we::InstalledWindowsCodex installed() const {
    we::InstalledWindowsCodex codex;
    codex.path = tvq::platform::path_to_utf8(install);
    codex.version = "26.1.0";
    codex.source = "portable";
    return codex;
  }

  // The record's lines once it holds `count` of them, within 20 s.
  std::vector<std::string> record_lines(std::size_t count) const {
    // The launch returns without waiting for the child to write, so the file is polled. On a
    // timeout the lines found so far are returned, and the caller's comparison then shows what is
    // missing.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    std::vector<std::string> lines;
    while (std::chrono::steady_clock::now() < give_up) {
      lines.clear();
      std::istringstream in(fs::exists(record) ? read_file(record) : std::string());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(20ms);
    }
    return lines;
  }

  // The child records its arguments in hex, so that "--" reads "2d2d" and an argument with spaces
  // or line breaks still takes one line. The loop uses unsigned char so that bytes above 0x7f do
  // not turn into negative numbers.
  static std::string hex(std::string_view text) {
    std::string out;
    for (const unsigned char c : text) out += fmt::format("{:02x}", c);
    return out;
  }

  // Must stay ahead of the two paths: members are initialised in the order of their declaration,
  // and both paths are built from the sandbox's root.
  tvq::testing::Sandbox sandbox;
  const fs::path install = sandbox.root() / "Codex Portable";
  const fs::path record = sandbox.root() / "launched.txt";
};

// The child writes its arguments and the variable to the record and then sleeps for 60 s, long
// enough to be found running; the fixture closes it afterwards.
TEST_F(PortableLaunch, StartsTheEntryWithItsArgumentsAndLeavesItRunning) {
  place_codex({"output", tvq::platform::path_to_utf8(record), "args", "env", "CODEX_SPARKLE_ENABLED", "sleep",
               "60000"});
  we::CodexLaunchOptions options;
  // Empty on purpose: the argument has to reach the child as "--proxy-pac-url=" and not disappear
  // on the way.
  options.proxy_pac_url = "";
  options.disable_self_update = true;
  const auto launched = we::launch_codex(installed(), options);
  ASSERT_TRUE(launched) << launched.error().display();
  EXPECT_EQ(record_lines(3),
            (std::vector<std::string>{hex("--lang=zh-CN"), hex("--proxy-pac-url="), "CODEX_SPARKLE_ENABLED=false"}));
  // The variable went to Codex alone.
  EXPECT_FALSE(tvq::platform::env_var("CODEX_SPARKLE_ENABLED"));
  EXPECT_EQ(we::managed_install_running(install), true);
}

// The counterpart of the test above: default options add no PAC argument and leave the updater's
// variable unset in the child.
TEST_F(PortableLaunch, WithoutOptionsOnlyTheLanguage) {
  place_codex({"output", tvq::platform::path_to_utf8(record), "args", "env", "CODEX_SPARKLE_ENABLED", "sleep",
               "60000"});
  tvq::testing::LogCapture log;
  ASSERT_TRUE(we::launch_codex(installed(), {}));
  EXPECT_EQ(record_lines(2), (std::vector<std::string>{hex("--lang=zh-CN"), "CODEX_SPARKLE_ENABLED unset"}));
  EXPECT_EQ(log.targets_of("launched portable Codex pid="), std::vector<std::string>{"codex_win_engine::sys"});
}

// The steps build on one another in the same folder: first it holds no executable, then one that
// exits at once, then a file that is no program.
TEST_F(PortableLaunch, Failures) {
  const auto missing = we::launch_codex(installed(), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            fmt::format("io error: no app entry executable (ChatGPT.exe / Codex.exe) in {}", installed().path));

  place_codex({"exit", "0"});
  // The copy exits at once; a wide window keeps a slow start of the child
  // (Wine beside a load takes seconds) from looking like a copy that lived.
  we::CodexLaunchOptions wide_window;
  wide_window.early_exit_window = tvq::testing::total_safety_net;
  const auto quick = we::launch_codex(installed(), wide_window);
  ASSERT_FALSE(quick);
  EXPECT_EQ(quick.error().display(), "io error: Codex exited immediately after launch (exit=0)");

  // The file is removed and written anew as plain text, so the entry is found but cannot be
  // started. Only the beginning of the message is compared, because the rest is the system's own
  // wording.
  fs::remove(install / "ChatGPT.exe");
  write_file(install / "ChatGPT.exe", "not a program");
  const auto broken = we::launch_codex(installed(), {});
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().display().starts_with("io error: launch Codex: spawn failed: "))
      << broken.error().display();
}

// ---- MSIX ----

struct RecordingActivator {
  // Stands in for the system's activation: it notes the application id and the argument line of
  // each call and answers with process id 4242, or with the error in refuse when one is set. The
  // returned function keeps a pointer to this object, so the object has to outlive the launch.
  std::vector<std::pair<std::string, std::string>> calls;
  std::optional<we::WinEngineError> refuse;
  we::MsixActivator activator() {
    return [this](std::string_view aumid, std::string_view line) -> std::expected<std::uint32_t, we::WinEngineError> {
      // Recorded before the refusal is looked at, so a test can also check the arguments of a call
      // that failed.
      calls.emplace_back(aumid, line);
      if (refuse) return std::unexpected(*refuse);
      return 4242u;
    };
  }
};

// Passing nullopt gives an install without a family name, which the failure table needs. The
// source "msix" is what leads the launch to activation.
we::InstalledWindowsCodex msix_codex(std::optional<std::string> family = "OpenAI.Codex_2p2nqsd0c76g0") {
  we::InstalledWindowsCodex codex;
  codex.path = "C:\\Program Files\\WindowsApps\\OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0";
  codex.version = "26.1.0";
  codex.source = "msix";
  codex.package_family_name = std::move(family);
  return codex;
}

// The scripts are compared in full, so any edit to them has to be repeated here. The apostrophe in
// the family name checks the quoting: inside PowerShell single quotes it must be doubled, so
// "it's" becomes "it''s".
TEST(MsixScripts, Goldens) {
  EXPECT_EQ(we::activation_lookup_script("OpenAI.Codex_it's"),
            "\n[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false\n"
            "$ErrorActionPreference = 'Stop'\n"
            "$pkg = Get-AppxPackage -Name 'OpenAI.Codex' |\n"
            "  Where-Object { $_.PackageFamilyName -eq 'OpenAI.Codex_it''s' } |\n"
            "  Sort-Object -Property Version -Descending |\n"
            "  Select-Object -First 1\n"
            "if ($null -eq $pkg) { throw 'registered Codex package not found' }\n"
            "$app = @((Get-AppxPackageManifest $pkg -ErrorAction Stop).Package.Applications.Application)[0]\n"
            "@{ packageFamilyName = [string]$pkg.PackageFamilyName; appId = [string]$app.Id } | ConvertTo-Json "
            "-Compress\n");
  // Unlike the lookup script this one does not throw: it prints "no-package" or "no-location" and
  // exits with 0, and the closing tests further down feed those words back as answers.
  EXPECT_EQ(we::msix_install_location_script(),
            "\n[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false\n"
            "$ErrorActionPreference = 'SilentlyContinue'\n"
            "$pkg = Get-AppxPackage -Name 'OpenAI.Codex' |\n"
            "  Sort-Object -Property Version -Descending |\n"
            "  Select-Object -First 1\n"
            "if ($null -eq $pkg) { 'no-package'; exit 0 }\n"
            "$loc = [string]$pkg.InstallLocation\n"
            "if ([string]::IsNullOrWhiteSpace($loc)) { 'no-location'; exit 0 }\n"
            "try { $loc = Convert-Path -LiteralPath $loc -ErrorAction Stop } catch { }\n"
            "Write-Output $loc.TrimEnd('\\')\n");
}

TEST_F(StandInPowerShell, MsixLaunchActivatesTheRegisteredApp) {
  tvq::testing::LogCapture log;
  // The answer differs from the installed record in letter case and pads the id with spaces;
  // neither may stop the launch.
  answers(json::array({{{"stdout", R"({"packageFamilyName":"openai.codex_2P2NQSD0C76G0","appId":" App "})"}}}));
  RecordingActivator recording;
  we::CodexLaunchOptions options;
  options.proxy_pac_url = "http://127.0.0.1:19443/proxy.pac";
  options.disable_self_update = true;
  const auto launched = we::launch_codex(msix_codex(), options, recording.activator());
  ASSERT_TRUE(launched) << launched.error().display();
  ASSERT_EQ(recording.calls.size(), 1u);
  // The id is put together from the family name as PowerShell spelled it, a "!" and the trimmed
  // application id.
  EXPECT_EQ(recording.calls[0].first, "openai.codex_2P2NQSD0C76G0!App");
  EXPECT_EQ(recording.calls[0].second, "--lang=zh-CN --proxy-pac-url=http://127.0.0.1:19443/proxy.pac");
  // The fourth recorded argument of the PowerShell call is the script itself, here built from the
  // family name of the installed record.
  EXPECT_EQ(calls().at(0).at(3), we::activation_lookup_script("OpenAI.Codex_2p2nqsd0c76g0"));
  EXPECT_TRUE(log.has(tvq::log::Level::Debug, "launching MSIX Codex with updater disabled via persisted user environment"));
  EXPECT_TRUE(log.has(tvq::log::Level::Debug, "activated MSIX Codex with arguments pid=4242"));
}

TEST_F(StandInPowerShell, MsixActivationFailures) {
  struct Case {
    const char* name;
    std::optional<std::string> family;
    json answer;
    std::string error;  // display text, or its beginning when it ends in "…"
  };
  // Ordered by how far the launch gets: no name to look up, a failing script, output that is not
  // an object, a different family and finally an id that is blank once trimmed.
  const Case cases[] = {
      {"no family", std::nullopt, json::object(), "io error: MSIX Codex has no package family name for activation"},
      {"not registered", "OpenAI.Codex_x", {{"stderr", "registered Codex package not found"}, {"exit", 1}},
       "install error: powershell failed: registered Codex package not found"},
      {"not a record", "OpenAI.Codex_x", {{"stdout", "[1]"}}, "io error: parse registered MSIX app entry: …"},
      {"family changed", "OpenAI.Codex_x", {{"stdout", R"({"packageFamilyName":"OpenAI.Codex_y","appId":"App"})"}},
       "io error: registered MSIX package family changed: expected OpenAI.Codex_x, got OpenAI.Codex_y"},
      {"blank id", "OpenAI.Codex_x", {{"stdout", R"({"packageFamilyName":"OpenAI.Codex_x","appId":"  "})"}},
       "io error: registered MSIX app entry has no application id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answers(json::array({c.answer}));
    RecordingActivator recording;
    const auto result = we::launch_codex(msix_codex(c.family), {}, recording.activator());
    ASSERT_FALSE(result);
    if (c.error.ends_with("…")) {
      // The "…" takes three bytes in UTF-8, which are cut off before comparing; what follows it in
      // the real message is the JSON library's own text.
      EXPECT_TRUE(result.error().display().starts_with(c.error.substr(0, c.error.size() - 3)))
          << result.error().display();
    } else {
      EXPECT_EQ(result.error().display(), c.error);
    }
    // Whatever goes wrong in the lookup, nothing may be activated.
    EXPECT_TRUE(recording.calls.empty());
  }
}

// The activator's error comes back unchanged, without a further prefix, and the recorded call
// shows that the launch got as far as activation.
TEST_F(StandInPowerShell, MsixActivatorFailureIsTheResult) {
  answers(json::array({{{"stdout", R"({"packageFamilyName":"OpenAI.Codex_x","appId":"App"})"}}}));
  RecordingActivator recording;
  recording.refuse = we::WinEngineError::io("activate MSIX Codex with arguments: Access is denied.");
  const auto result = we::launch_codex(msix_codex("OpenAI.Codex_x"), {}, recording.activator());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "io error: activate MSIX Codex with arguments: Access is denied.");
  EXPECT_EQ(recording.calls.at(0).second, "--lang=zh-CN");
}

TEST(MsixActivator, WithoutPackagedAppsTheSystemOneFailsWithItsText) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has an activation manager; activating a made-up id would ask it for real";
#else
  const auto result = we::system_msix_activator()("OpenAI.Codex_x!App", "--lang=zh-CN");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "io error: create application activation manager: packaged apps exist only on Windows");
#endif
}

// ---- closing a running MSIX Codex ----

TEST_F(StandInPowerShell, ClosingWithoutAPackageFolderClosesNothing) {
  tvq::testing::LogCapture log;
  // Three ways to have no folder: the two words the script prints, one of them with a line end
  // that must be trimmed, and blank output. Each counts as success because there is nothing to
  // close.
  for (const json& answer : {json{{"stdout", "no-package\r\n"}}, json{{"stdout", "no-location"}},
                             json{{"stdout", "  "}}}) {
    answers(json::array({answer}));
    EXPECT_TRUE(we::close_msix_codex_processes(20s));
  }
  // A failing lookup is still a success for the caller and leaves only a warning, so it does not
  // stop whatever comes after the closing.
  answers(json::array({{{"stderr", "Get-AppxPackage : denied"}, {"exit", 1}}}));
  EXPECT_TRUE(we::close_msix_codex_processes(20s));
  EXPECT_TRUE(log.has(tvq::log::Level::Warn,
                      "close MSIX Codex processes: could not resolve install location error=powershell failed: "
                      "Get-AppxPackage : denied"));
  EXPECT_EQ(log.count("managed install process discovered pid="), 0u);
  EXPECT_EQ(calls().at(0).at(3), we::msix_install_location_script());
}

TEST_F(StandInPowerShell, ClosingWithAPackageFolderClosesItsProcesses) {
  const fs::path package = sandbox.root() / "WindowsApps" / "OpenAI.Codex_26.1.0.0_x64__x";
  fs::create_directories(package);
  // The program is copied into the package folder because processes are matched by the folder they
  // run from; started from its usual place it would not be found.
  fs::copy_file(tvq::testing::test_child_program(), package / "Codex.exe");
  tvq::platform::ProcessCommand command;
  command.program = package / "Codex.exe";
  command.args = {"sleep", "60000"};
  command.output = tvq::platform::ProcessCommand::Output::discard;
  auto codex = tvq::platform::Child::start(command);
  ASSERT_TRUE(codex) << codex.error();
  // PowerShell ends its output with a line break, which has to be removed before the text can be
  // used as a path.
  answers(json::array({{{"stdout", tvq::platform::path_to_utf8(package) + "\r\n"}}}));
  const auto closed = we::close_msix_codex_processes(0s);
  // An expectation and not an assertion, so that the child below is still ended and reaped when
  // the closing fails.
  EXPECT_TRUE(closed) << closed.error().display();
  EXPECT_EQ(we::managed_install_running(package), false);
  codex->kill_tree();
  codex->reap();
}

// ---- the localisation proxy's once-cell ----

TEST(I18nProxyCell, StartsOnceForConcurrentCallers) {
  // Atomic because a cell that let several callers start the proxy would run this function on
  // several threads at once.
  std::atomic<int> starts{0};
  we::I18nProxyCell cell([&] {
    ++starts;
    // Keeps the first start under way while the other threads arrive, so they have to wait for its
    // result instead of finding it ready.
    std::this_thread::sleep_for(50ms);
    return we::I18nProxyState{true, 19443};
  });
  std::vector<std::string> urls(8);
  std::vector<std::thread> callers;
  // Each thread writes only to its own element, and the vector does not change size while they
  // run, so no lock is needed.
  for (auto& url : urls) callers.emplace_back([&] { url = cell.pac_url(); });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(starts.load(), 1);
  for (const auto& url : urls) EXPECT_EQ(url, "http://127.0.0.1:19443/proxy.pac");
}

// The failure is remembered like a success: the second call gives the empty address again without
// running the start function.
TEST(I18nProxyCell, AFailedStartIsNeverRetried) {
  int starts = 0;
  we::I18nProxyCell failed([&] {
    ++starts;
    return we::I18nProxyState{};
  });
  EXPECT_EQ(failed.pac_url(), "");
  EXPECT_EQ(failed.pac_url(), "");
  EXPECT_EQ(starts, 1);
  // A state that claims to listen but has port 0 gives no usable address, so it is treated like a
  // failed start.
  we::I18nProxyCell port_zero([] { return we::I18nProxyState{true, 0}; });
  EXPECT_EQ(port_zero.pac_url(), "");
}

}  // namespace
