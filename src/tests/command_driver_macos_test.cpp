// The command driver as a simulated Mac: one driver process over the
// macOS status, adoption, retry, launch and diagnostics commands, sharing
// the test's bundles, stand-in tools and persistent user environment.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/core/provenance.h"
#include "src/app/core/settings_store.h"
#include "platform/path_text.h"
#include "src/tests/command_driver_run.h"
#include "src/tests/simulated_macos_host.h"

namespace command_driver_macos_test {

namespace fs = std::filesystem;
using nlohmann::json;

std::string text(const fs::path& path) { return tvq::platform::path_to_utf8(path); }

TEST(CommandDriverAsMacos, FindsAdoptsRetriesLaunchesAndDiagnoses) {
  tvq::test::SimulatedMacosHost host;
  tvq::testing::MacBundleSpec newer;
  newer.version = "101";
  host.place_codex(host.applications() / "Codex.app", newer);
  host.place_codex(host.user_applications() / "Codex.app");
  const std::string system_codex = host.state->mac_tools.applications_folder + "/Codex.app";
  const std::string user_codex = text(host.sandbox.home()) + "/Applications/Codex.app";
  {
    tvq::records::ProvenanceStore store;
    // This record says 100 while its bundle reports 101, so it does not make the bundle managed.
    // The user record below matches its bundle at 42 and, being written last, is the newest.
    tvq::app::record_provenance(store, system_codex, 100, "manager-installed");
    tvq::app::record_provenance(store, user_codex, 42, "adopted-external");
    ASSERT_TRUE(tvq::app::save_provenance(store).has_value());
    auto settings = tvq::app::load_settings().settings;
    // Saved before the driver runs; the launch at the end must turn it into
    // CODEX_SPARKLE_ENABLED=false.
    settings.disable_codex_self_updates = true;
    ASSERT_TRUE(tvq::app::save_settings(settings).has_value());
  }
  const fs::path settings_file = host.root() / "driver-macos.json";
  tvq::testing::write_file(settings_file, json{{"stateFolder", text(host.root())},
                                               {"releaseBase", "https://releases.example.com/codex"},
                                               {"fileDialog", nullptr}}
                                              .dump());
  // The driver finds its simulated Mac through this variable, so it must be set before the process
  // starts.
  host.sandbox.set_env("TVQ_DRIVER_SIMULATED_MACOS", text(settings_file));

  // Clearing the user record leaves only the outdated one, so adopting without a path is
  // ambiguous. The missing path changes nothing, and naming the system bundle settles it for the
  // launch and the diagnostics.
  const std::vector<json> requests = {
      {{"cmd", "mac_status"}},
      {{"cmd", "retry_ancillary"}, {"args", {{"request", {{"actions", {"clear_provenance"}}, {"path", user_codex}}}}}},
      {{"cmd", "mac_status"}},
      {{"cmd", "mac_adopt"}},
      {{"cmd", "mac_adopt_path"}, {"args", {{"path", text(host.root() / "Missing.app")}}}},
      {{"cmd", "mac_adopt_path"}, {"args", {{"path", system_codex}}}},
      {{"cmd", "mac_launch_codex"}},
      {{"cmd", "get_diagnostics"}},
  };
  std::string input;
  // dump() without an indent writes no line breaks, so each request stays on one line.
  for (const auto& request : requests) input += request.dump() + "\n";
  const auto lines = tvq::test::drive_in(host.sandbox, input);
  // Stops here on a wrong count, since the checks below index the answers by request.
  ASSERT_EQ(lines.size(), requests.size()) << input;
  std::vector<json> answers;
  for (const auto& line : lines) answers.push_back(json::parse(line));

  // The newest record's bundle is still at its build: managed.
  EXPECT_EQ(answers[0]["ok"]["status"], "managed") << answers[0];
  EXPECT_EQ(answers[0]["ok"]["installed"]["path"], user_codex);
  EXPECT_EQ(answers[1]["ok"]["message"], "陈旧托管记录已清除") << answers[1];
  // The remaining record names build 100; the bundle reports 101.
  EXPECT_EQ(answers[2]["ok"]["status"], "external") << answers[2];
  EXPECT_EQ(answers[2]["ok"]["installed"]["build"], 101);
  // Without a matching record neither bundle wins, so both are listed; the adoption below names
  // the same two in its error.
  EXPECT_EQ(answers[2]["ok"]["ambiguousPaths"], json({system_codex, user_codex}));
  EXPECT_EQ(answers[3], json({{"err",
                               {{"code", "internal_error"},
                                {"message", "检测到多个 Codex 安装（" + system_codex + "、" + user_codex +
                                                "）。请使用「选择已安装的 Codex」手动指定要管理的那一个"}}}}));
  EXPECT_EQ(answers[4]["err"]["message"], "所选位置不存在，请选择已安装的 Codex 应用") << answers[4];
  EXPECT_EQ(answers[5]["ok"]["status"], "managed") << answers[5];
  EXPECT_EQ(answers[5]["ok"]["installed"]["build"], 101);
  // Success with nothing to report is an "ok" key holding null, not an empty object.
  EXPECT_EQ(answers[6], json::parse(R"({"ok":null})"));
  EXPECT_EQ(answers[7]["ok"]["installStatus"], "macos status=managed build=101 version=1.0.0 path=" + system_codex)
      << answers[7];

  const auto records = tvq::app::load_provenance_store().managed;
  // The adoption replaced the old record for this path instead of adding a second: build 100
  // became 101, and the source changed from manager-installed to adopted-external.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].build, 101u);
  EXPECT_EQ(records[0].source, "adopted-external");
  // The driver's launch went through the stand-in open, with the switch it
  // applied in the shared user environment; open may still be starting.
  tvq::test::eventually([&] { return !host.launches().empty(); });
  std::vector<std::string> open_call;
  for (const auto& call : host.tool_calls()) {
    // Calls to other tools are skipped; if open ran more than once, the last call is kept.
    if (call.front() == "open") open_call = call;
  }
  EXPECT_EQ(open_call, (std::vector<std::string>{"open", "-n", "-a", system_codex, "--args", "--lang=zh-CN",
                                                 "--proxy-pac-url="}));
  ASSERT_EQ(host.launches().size(), 1u);
  // The switch must reach the launched app's own environment as well as the user's persistent one.
  EXPECT_EQ(host.launches()[0]["CODEX_SPARKLE_ENABLED"], "false");
  EXPECT_EQ(host.user_environment->value("CODEX_SPARKLE_ENABLED"), "false");
}

}  // namespace command_driver_macos_test
