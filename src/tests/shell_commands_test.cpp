/*
 * Exercises the shell commands by name through a CommandWorld and compares each answer with the
 * exact text a caller would get. A test calls a command, then reads the world's fakes (autostart,
 * opener, journal) to see what reached the system and what was logged. Failures come in two
 * shapes: arguments of the wrong type give a plain text error, while a failure inside a command
 * gives an internal_error record. Fakes are set to fail through their failure or refusal text,
 * which must then show up in the answer.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/known_folders.h"
#include "src/tests/command_world.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace tvq::test;

// Shared by the tests for failures raised inside a command. Argument type errors use err_text
// instead, because they carry no error code.
tvq::commands::Answer internal(std::string_view message) { return err_record("internal_error", message); }

// The world's log lines as "LEVEL target message".
std::string command_log(std::string_view level, std::string_view message) {
  return std::string(level) + " zorv_tessarin_lib::commands " + std::string(message);
}

TEST(AutostartCommands, ReadAndSetThroughTheService) {
  CommandWorld world;
  EXPECT_EQ(world.call("get_autostart").answer, ok("false"));
  EXPECT_EQ(world.call("set_autostart", {{"enabled", true}}).answer, ok("null"));
  EXPECT_TRUE(world.autostart.enabled);
  EXPECT_EQ(world.call("get_autostart").answer, ok("true"));
  EXPECT_EQ(world.call("set_autostart", {{"enabled", false}}).answer, ok("null"));
  EXPECT_EQ(world.call("get_autostart").answer, ok("false"));

  // The string "yes" is not converted to a boolean. The call ends with a text error that names
  // both the argument and the command.
  EXPECT_EQ(world.call("set_autostart", {{"enabled", "yes"}}).answer,
            err_text("invalid args `enabled` for command `set_autostart`: invalid type: string \"yes\", expected a "
                     "boolean"));
  // One failure text breaks reading and writing alike, and both answers put "autostart: " in front
  // of it.
  world.autostart.failure = "cannot write the entry";
  EXPECT_EQ(world.call("get_autostart").answer, internal("autostart: cannot write the entry"));
  EXPECT_EQ(world.call("set_autostart", {{"enabled", true}}).answer, internal("autostart: cannot write the entry"));
}

// The upper-case scheme, port, path, query and fragment must reach the opener byte for byte. The
// log line keeps only the lower-cased scheme, host and port, so "token=abc" and the path never
// appear in it.
TEST(OpenUrlCommand, HandsTheUnchangedAddressToTheOpenerAndLogsOnlyItsHost) {
  CommandWorld world;
  const std::string url = "HTTPS://user-docs.example.com:8443/path/secret?token=abc#frag";
  EXPECT_EQ(world.call("open_url", {{"url", url}}).answer, ok("null"));
  EXPECT_EQ(world.opener.opened, std::vector<std::string>{"url " + url});
  EXPECT_EQ(world.journal.logs(),
            std::vector<std::string>{command_log("INFO", "open external URL host=https://user-docs.example.com:8443")});
}

// Each refusal has to come before both the opener call and the log line. The double backslash in
// the fourth address is a single backslash at run time, and the last address has a host but is
// refused because of the user info before it.
TEST(OpenUrlCommand, RefusesBeforeTheOpenerIsAsked) {
  const struct Case {
    std::string url;
    std::string_view text;
  } cases[] = {
      {"file:///etc/passwd", "仅支持 http(s) 链接"},
      {"", "仅支持 http(s) 链接"},
      {"https://example.com/a b", "链接包含非法字符"},
      {"https://evil.com\\@good.com", "链接包含非法字符"},
      {"https://me:pw@example.com/", "链接缺少有效主机名"},
  };
  // A new world for each address keeps the opener and journal checks from seeing traces of an
  // earlier case.
  for (const auto& c : cases) {
    CommandWorld world;
    EXPECT_EQ(world.call("open_url", {{"url", c.url}}).answer, internal(c.text)) << c.url;
    EXPECT_TRUE(world.opener.opened.empty()) << c.url;
    EXPECT_TRUE(world.journal.logs().empty()) << c.url;
  }
}

TEST(OpenUrlCommand, ReportsTheSystemsRefusal) {
  CommandWorld world;
  world.opener.refusal = "xdg-open exited with status 4";
  EXPECT_EQ(world.call("open_url", {{"url", "https://example.com/"}}).answer,
            internal("打开链接失败: xdg-open exited with status 4"));
}

TEST(OpenFolderCommands, CreateTheFolderLogItAndOpenIt) {
  tvq::testing::Sandbox sandbox;
  CommandWorld world;
  const fs::path log_folder = tvq::platform::app_log_folder().value();
  EXPECT_EQ(world.call("open_logs_dir").answer, ok("null"));
  EXPECT_TRUE(fs::is_directory(log_folder));
  EXPECT_EQ(world.call("open_codex_home").answer, ok("null"));
  EXPECT_TRUE(fs::is_directory(sandbox.codex_home()));
  // The opener keeps one list for both commands, in call order. The "path " prefix tells folders
  // from addresses, which are recorded with "url ".
  EXPECT_EQ(world.opener.opened,
            (std::vector<std::string>{"path " + log_folder.string(), "path " + sandbox.codex_home().string()}));
  EXPECT_EQ(world.journal.logs(),
            (std::vector<std::string>{command_log("INFO", "open logs dir path=" + log_folder.string()),
                                      command_log("INFO", "open Codex home path=" + sandbox.codex_home().string())}));

  // Both commands pass on the same system text but put their own prefix before it, so the user can
  // tell which folder failed.
  world.opener.refusal = "xdg-open exited with status 2";
  EXPECT_EQ(world.call("open_logs_dir").answer, internal("打开日志目录失败: xdg-open exited with status 2"));
  EXPECT_EQ(world.call("open_codex_home").answer, internal("打开 Codex 数据目录失败: xdg-open exited with status 2"));
}

TEST(OpenFolderCommands, AFolderThatCannotBeCreatedStillReachesTheOpener) {
  tvq::testing::Sandbox sandbox;
  // A file stands where the Codex home belongs.
  tvq::testing::write_file(sandbox.codex_home(), "");
  // A regular file at that path keeps a directory from being made there. The expected error is
  // still the opener's, which shows that a failed creation does not end the command early.
  CommandWorld world;
  world.opener.refusal = "xdg-open exited with status 2";
  EXPECT_EQ(world.call("open_codex_home").answer, internal("打开 Codex 数据目录失败: xdg-open exited with status 2"));
  EXPECT_EQ(world.opener.opened, std::vector<std::string>{"path " + sandbox.codex_home().string()});
}

TEST(LogFrontendErrorCommand, WritesOneEscapedLinePerReport) {
  CommandWorld world;
  const json payload = {{"kind", "render"},
                        {"message", "boom"},
                        {"stack", "Error: boom\n    at A\n    at B"},
                        {"componentStack", nullptr}};
  // A null componentStack here and the absent stack fields in the next report must both be logged
  // as "none".
  EXPECT_EQ(world.call("log_frontend_error", {{"payload", payload}}).answer, ok("null"));
  EXPECT_EQ(world.call("log_frontend_error", {{"payload", {{"kind", "k"}, {"message", "a\r\n\x1b[0m"}}}}).answer,
            ok("null"));
  EXPECT_EQ(world.journal.logs(),
            (std::vector<std::string>{
                command_log("ERROR", R"(frontend error kind=render message=boom stack=Error: boom\n    at A\n    at B )"
                                     R"(component_stack=none)"),
                command_log("ERROR", R"(frontend error kind=k message=a\r\n\u{1b}[0m stack=none component_stack=none)")}));

  EXPECT_EQ(world.call("log_frontend_error", {{"payload", "boom"}}).answer,
            err_text("invalid args `payload` for command `log_frontend_error`: invalid type: string \"boom\", "
                     "expected struct FrontendErrorPayload"));
}

}  // namespace
