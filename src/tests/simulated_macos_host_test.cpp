// The macOS engine driven through the tool table a macOS-flavoured manager
// state carries, and its failures as the front end receives them.

#include <gtest/gtest.h>

#include "codex-mac-engine/src/codesign.h"
#include "codex-mac-engine/src/sys.h"
#include "src/commands/update_context.h"
#include "src/errors/command_error.h"
#include "src/tests/simulated_macos_host.h"

namespace {

namespace fs = std::filesystem;
namespace me = tvq::mac_engine;
using tvq::errors::ManagerError;
using tvq::platform::path_to_utf8;

TEST(SimulatedMacosHost, StateCarriesAMacHostAndItsStandInTools) {
  tvq::test::SimulatedMacosHost host;
  EXPECT_EQ(host.state->host.platform, tvq::app::Platform::Macos);
  EXPECT_EQ(host.state->mac_tools.applications_folder, path_to_utf8(host.applications()));
  for (const auto tool : tvq::testing::stood_in_mac_tools) {
    EXPECT_EQ(host.state->mac_tools[tool].path.parent_path(), host.tools_folder()) << me::mac_tool_name(tool);
    EXPECT_EQ(host.state->mac_tools[tool].deadline, me::default_mac_tools()[tool].deadline);
  }
}

TEST(SimulatedMacosHost, FindsDescribesAndChecksCodexThroughTheStatesTools) {
  tvq::test::SimulatedMacosHost host;
  tvq::testing::MacBundleSpec universal;
  universal.architectures = "arm64 x86_64";
  // Sets this bundle apart from the one in the user's folder, which keeps the default version: the
  // candidates below must report 2001 and 42, each with its own path.
  universal.version = "+2001";
  const fs::path system_codex = host.place_codex(host.applications() / "Codex.app", universal);
  host.place_codex(host.user_applications() / "Codex.app");
  const auto& tools = host.state->mac_tools;

  const std::string system_path = tools.applications_folder + "/Codex.app";
  // The order is part of the check: the system folder's bundle comes before the user's.
  EXPECT_EQ(me::macos_codex_candidates(tools),
            (std::vector<me::MacCodexCandidate>{{system_path, 2001},
                                                {path_to_utf8(host.sandbox.home()) + "/Applications/Codex.app", 42}}));
  EXPECT_EQ(me::prefer_canonical_codex_install(tools)->path, system_path);
  // A universal bundle listing "arm64 x86_64" is reported as x86_64, even though the simulated
  // host is Arm64.
  EXPECT_EQ(me::app_architecture(tools, system_path), "x86_64");
  // Passing here first shows that the later refusal comes from the added file and not from the way
  // the bundle was sealed.
  EXPECT_TRUE(me::codesign_gatekeeper_gate(tools, system_codex));

  // A bundle changed after signing fails as the front end sees it.
  tvq::testing::write_file(system_codex / "Contents" / "Resources.txt", "patched");
  const auto gate = me::codesign_gatekeeper_gate(tools, system_codex);
  ASSERT_FALSE(gate);
  const auto record = tvq::errors::from_manager_error(ManagerError::from_mac_engine_error(gate.error()));
  EXPECT_EQ(record.code, "signature");
  // Each layer adds its own prefix, from the manager's "update engine error" down to the text of
  // codesign, so rewording any of them changes this message.
  EXPECT_EQ(record.message, "update engine error: signature verification error: codesign verify failed: " +
                                path_to_utf8(system_codex) + ": a sealed resource is missing or invalid");
}

TEST(SimulatedMacosHost, TextFetchGetsTheSettingsProxyInTheEnginesTerms) {
  tvq::test::SimulatedMacosHost host;
  const auto target = tvq::commands::update_proxy_for(*host.state, false);
  ASSERT_TRUE(target);
  EXPECT_FALSE(target->windows_target);
  // With no proxy configured in the fresh state, the engine is told to use the system's proxy.
  EXPECT_EQ(tvq::commands::mac_engine_download_proxy(target->proxy), me::MacDownloadProxy::system());
  // Refused before curl runs; the failure keeps the engine's text.
  const auto text = me::fetch_mac_text(host.state->mac_tools, "http://127.0.0.1/appcast.xml",
                                       tvq::commands::mac_engine_download_proxy(target->proxy));
  ASSERT_FALSE(text);
  // The refusal is about the scheme, so the test needs no server listening on that address.
  EXPECT_EQ(tvq::errors::from_manager_error(ManagerError::from_mac_engine_error(text.error())).message,
            "update engine error: io error: refusing to fetch a URL that is not https: \"http://127.0.0.1/appcast.xml\"");
}

}  // namespace
