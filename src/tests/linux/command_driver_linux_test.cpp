/*
 * Runs the command driver on lines of JSON, one command per line, and compares its answers, which
 * come back one per command in the same order. The commands of one run share their state, so a
 * changed setting shows in the answers after it. What the driver would open on the desktop goes to
 * a recording program instead, whose calls are checked next to the answers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/tests/command_driver_run.h"
#include "testing/recording_program.h"
#include "testing/sandbox.h"

namespace {

using tvq::test::drive;

TEST(CommandDriver, DiagnosticsOfThisMachine) {
  const auto lines = drive(R"({"cmd":"get_diagnostics","args":{}})");
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0];
  // The record's keys in their order, with what a fresh Linux user has.
  const std::vector<std::string> parts = {
      R"({"ok":{"appVersion":"0.5.9","os":"linux","arch":")",
      R"(","locale":null,"updateSource":"auto","customSourceHost":null,"windowsInstallMode":null,)"
      R"("installStatus":"unsupported platform","configHealth":{"settingsStatus":"ok",)",
      R"(},"logsDir":")",
      R"(com.zorv.tessarin/logs","recentErrors":[],"logTail":"","generatedAtUnix":)",
  };
  // Each part is searched from the end of the one before it. That checks the order of the keys and
  // skips the values between the parts that differ by machine or run, such as the architecture,
  // the folders and the time.
  std::size_t at = 0;
  for (const auto& part : parts) {
    const auto found = line.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n" << line;
    at = found + part.size();
  }
  EXPECT_TRUE(line.ends_with("}}")) << line;
}

// The driver opens through the stand-in named by TVQ_DRIVER_OPENER and keeps
// start at login in its sandboxed XDG_CONFIG_HOME.
TEST(CommandDriver, RunsTheShellCommandsAgainstStandIns) {
  tvq::testing::Sandbox outer;
  const auto stand_in = tvq::testing::write_recording_program(outer.root());
  outer.set_env("TVQ_DRIVER_OPENER", stand_in.program.string());
  const auto lines = drive(
      R"({"cmd":"get_autostart"})"
      "\n"
      R"({"cmd":"set_autostart","args":{"enabled":true}})"
      "\n"
      R"({"cmd":"get_autostart"})"
      "\n"
      R"({"cmd":"set_autostart","args":{"enabled":false}})"
      "\n"
      R"({"cmd":"get_autostart"})"
      "\n"
      R"({"cmd":"open_url","args":{"url":"https://example.com/a?b=c"}})"
      "\n"
      R"({"cmd":"open_url","args":{"url":"https://refuse.example/"}})"
      "\n"
      R"({"cmd":"open_url","args":{"url":"file:///etc/passwd"}})"
      "\n"
      R"({"cmd":"open_codex_home"})"
      "\n"
      R"({"cmd":"log_frontend_error","args":{"payload":{"kind":"k","message":"m\nn"}}})");
  const std::vector<std::string> expected = {
      R"({"ok":false})",
      R"({"ok":null})",
      R"({"ok":true})",
      R"({"ok":null})",
      R"({"ok":false})",
      R"({"ok":null})",
      R"({"err":{"code":"internal_error","message":"打开链接失败: stand-in opener exited with status 4"}})",
      R"({"err":{"code":"internal_error","message":"仅支持 http(s) 链接"}})",
      R"({"ok":null})",
      R"({"ok":null})",
  };
  EXPECT_EQ(lines, expected);
  const auto calls = stand_in.calls();
  // Four commands ask to open something but three calls arrive: the file: link is turned down
  // before the opener runs, while the refused https link does reach it and fails with status 4.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "https://example.com/a?b=c");
  EXPECT_EQ(calls[1], "https://refuse.example/");
  // Only the end is compared, because the home folder lies in a sandbox whose path changes.
  EXPECT_TRUE(calls[2].ends_with("/home/.codex")) << calls[2];
}

}  // namespace
