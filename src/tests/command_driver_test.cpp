#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "src/app/host.h"
#include "testing/child_process.h"
#include "testing/sandbox.h"

namespace {

// Runs the driver over `input` inside a sandboxed home; the lines it printed.
std::vector<std::string> drive(const std::string& input) {
  tvq::testing::Sandbox sandbox;
  const auto in = sandbox.root() / "in.jsonl";
  const auto out = sandbox.root() / "out.jsonl";
  tvq::testing::write_file(in, input);
  EXPECT_EQ(tvq::testing::run_with_files({TVQ_COMMAND_DRIVER}, in, out), 0);
  std::istringstream printed(tvq::testing::read_file(out));
  std::vector<std::string> lines;
  for (std::string line; std::getline(printed, line);) {
    if (line.ends_with('\r')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The driver answers for the machine it runs on.
std::string host_architecture_line() {
  switch (tvq::app::HostInfo::current().arch) {
    case tvq::app::Arch::X64: return R"({"ok":"x86_64"})";
    case tvq::app::Arch::Arm64: return R"({"ok":"aarch64"})";
    case tvq::app::Arch::Unknown: break;
  }
  return R"({"ok":"unknown"})";
}

TEST(CommandDriver, AnswersEveryLineInInputOrderAsyncOnesIncluded) {
  const auto lines = drive(
      R"({"cmd":"win_status"})"
      "\n"
      R"({"cmd":"get_host_architecture","args":{}})"
      "\n"
      R"({"cmd":"mac_install","args":{"expectedTargetBuild":1}})"
      "\n"
      R"({"cmd":"Get_host_architecture"})"
      "\n"
      R"({"cmd":"mac_cancel_download","args":{"operationId":"op"}})"
      "\n"
      R"({"cmd":"frontend_failed","args":{"generation":0,"token":"x"}})"
      "\n"
      "not json\n"
      R"({"cmd":"codex_theme_catalog"})");
  const std::vector<std::string> expected = {
      R"({"err":{"code":"internal_error","message":"command win_status is not available yet"}})",
      host_architecture_line(),
      R"({"err":"invalid args `expectedTargetVersion` for command `mac_install`: command mac_install missing required key expectedTargetVersion"})",
      R"({"err":"Command Get_host_architecture not found"})",
      R"({"err":{"code":"unsupported_platform","message":"the current platform is not supported yet"}})",
      R"({"err":"stale frontend failure token"})",
      R"({"err":"driver: a line must be a JSON object with a text \"cmd\""})",
      R"({"err":{"code":"internal_error","message":"command codex_theme_catalog is not available yet"}})",
  };
  EXPECT_EQ(lines, expected);
}

TEST(CommandDriver, EndsQuietlyOnEmptyInput) { EXPECT_TRUE(drive("").empty()); }

}  // namespace
