// Installing, updating and uninstalling Codex on a simulated Mac driven from
// outside: one command driver per step, as the page sends the commands,
// against the loopback mirror of src/tests/mac_update_mirror.h. Native only.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "src/app/core/paths.h"
#include "src/app/core/provenance.h"
#include "src/tests/driver_session.h"
#include "src/tests/mac_driver_road.h"
#include "src/tests/mac_update_mirror.h"

namespace command_driver_macos_install_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::test::DriverSession;
using tvq::test::tree_of;

// Runs install, update and uninstall through command drivers on a simulated Mac and checks both
// the JSON answers and what is left on disk. The road prepares the host, an Applications folder, a
// feed offering build 100, a Codex home with a config file, and a file outside that home which a
// purge must not touch. Each test builds the road before its driver. Where a test uses several
// drivers, a later one knows the earlier steps only by what they left in the simulated host, such
// as the bundle and its provenance record.
struct InstallRoad {
  InstallRoad() {
    m.drive();
    fs::create_directories(m.host.applications());
    m.feed({m.publish(100, "1.0.0")});
    codex_home = m.host.sandbox.home() / ".codex";
    tvq::testing::write_file(codex_home / "config.toml", "model = \"x\"\n");
    outside = m.host.root() / "outside.txt";
    tvq::testing::write_file(outside, "keep");
  }

  // Plan, then install what the plan offered.
  json install(DriverSession& driver) {
    // The plan must see no installed app, so this helper fits only a Mac without Codex. Its target
    // goes back as the expectation: on a fresh road that is build 100 and version 1.0.0.
    const json plan = driver.ok("mac_plan_update", {{"simulatedBuild", nullptr}});
    EXPECT_TRUE(plan["installed"].is_null()) << plan;
    const std::string version = plan["plan"]["latestShortVersion"];
    // Sent with send, so the caller gets the whole answer and reads the result under its "ok" key.
    return driver.send("mac_install",
                       {{"expectedTargetBuild", plan["plan"]["latestBuild"]}, {"expectedTargetVersion", version}});
  }
  json uninstall(DriverSession& driver, bool keep) {
    // Each uninstall arms its own token of the matching kind. With keep false, a successful
    // uninstall also removes the .codex folder.
    const std::string token = driver.ok("arm_destructive", {{"kind", "uninstall"}});
    return driver.send("mac_uninstall", {{"confirm", true}, {"token", token}, {"keepCodexHome", keep}});
  }

  tvq::test::MacUpdateMirror m;
  fs::path codex_home;
  fs::path outside;
};

}  // namespace

TEST(CommandDriverMacosInstall, InstallUpdateUninstallKeepingThenPurging) {
  InstallRoad road;
  {
    DriverSession driver;
    EXPECT_EQ(driver.ok("mac_status")["status"], "none");
    const json installed = road.install(driver);
    ASSERT_TRUE(installed.contains("ok")) << installed;
    EXPECT_EQ(installed["ok"]["status"], "managed");
    EXPECT_EQ(installed["ok"]["outcome"]["primaryOk"], true);
    // No recovery actions means that no step after the main one was left to retry; the next test
    // shows the opposite case.
    EXPECT_EQ(installed["ok"]["outcome"]["recoveryActions"], json::array());
    EXPECT_EQ(installed["ok"]["installed"]["path"], tvq::platform::path_to_utf8(road.m.installed_bundle()));
    // The guard is gone before the answer.
    EXPECT_EQ(driver.ok("get_operation_snapshot"), json());
    // Asked again, so the managed state is seen to outlast the install's own answer.
    EXPECT_EQ(driver.ok("mac_status")["status"], "managed");
    // The staging folder sits beside the bundle in Applications, so a leftover would show up
    // there.
    EXPECT_FALSE(fs::exists(road.m.host.applications() / ".zorv-tessarin-staging"));
  }
  // The feed now offers 110 while 100 is installed, which makes the next plan an update.
  road.m.feed({road.m.publish(110, "1.1.0")});
  {
    DriverSession driver;
    const json done = tvq::test::mac_plan_arm_perform(driver);
    EXPECT_EQ(done["ok"]["toBuild"], 110) << done;
    const json status = driver.ok("mac_status");
    EXPECT_EQ(status["status"], "managed");
    EXPECT_EQ(status["installed"]["build"], 110);
  }
  // Taken after the update and right before the uninstall, so the comparison below covers the
  // uninstall alone.
  const tvq::test::Tree home_before = tree_of(road.codex_home);
  {
    DriverSession driver;
    const json removed = road.uninstall(driver, true);
    EXPECT_EQ(removed["ok"]["removed"], true) << removed;
    EXPECT_EQ(removed["ok"]["keptCodexHome"], true);
    EXPECT_EQ(removed["ok"]["outcome"]["recoveryActions"], json::array());
    EXPECT_EQ(driver.ok("mac_status")["status"], "none");
    EXPECT_FALSE(fs::exists(road.m.installed_bundle()));
    EXPECT_EQ(tree_of(road.codex_home), home_before);
    // Removing the bundle must drop its record too. The test process reads the store itself
    // instead of asking the driver.
    EXPECT_TRUE(tvq::app::load_provenance().store.managed.empty());
  }
  {
    DriverSession driver;
    // The feed still offers 110, so this installs that build. The helper's check for no installed
    // app also shows that the last uninstall was complete.
    ASSERT_EQ(road.install(driver)["ok"]["status"], "managed");
    const json removed = road.uninstall(driver, false);
    EXPECT_EQ(removed["ok"]["removed"], true) << removed;
    EXPECT_EQ(removed["ok"]["keptCodexHome"], false);
    EXPECT_EQ(removed["ok"]["outcome"]["cleanup"]["state"], "ok");
    EXPECT_FALSE(fs::exists(road.codex_home));
    // The purge ends at .codex: the home folder around it and the file outside stay.
    EXPECT_TRUE(fs::exists(road.m.host.sandbox.home()));
    EXPECT_EQ(tvq::testing::read_file(road.outside), "keep");
    EXPECT_EQ(driver.ok("mac_status")["status"], "none");
  }
}

TEST(CommandDriverMacosInstall, AFailedProvenanceRecordIsRetried) {
  InstallRoad road;
  // A folder where the record file goes: the save cannot replace it.
  const auto data = tvq::app::manager_data_dir();
  ASSERT_TRUE(data.has_value());
  const fs::path record = *data / std::string(tvq::app::provenance_file_name);
  tvq::testing::write_file(record / "blocker", "x");
  DriverSession driver;
  const json installed = road.install(driver);
  ASSERT_TRUE(installed.contains("ok")) << installed;
  // The bundle is in place, so the main step counts as done; the failed save shows up only as a
  // recovery action.
  EXPECT_EQ(installed["ok"]["outcome"]["primaryOk"], true);
  EXPECT_EQ(installed["ok"]["outcome"]["recoveryActions"], json({"record_provenance"}));
  // With no record to claim it, the new bundle is reported like one the manager did not install.
  EXPECT_EQ(installed["ok"]["status"], "external");
  EXPECT_TRUE(fs::exists(road.m.installed_bundle() / "Contents" / "Info.plist"));

  // The path must be free first, or the retried save would meet the same folder again.
  fs::remove_all(record);
  // Names just the failed action and hands back the path from the install's outcome, so the bundle
  // need not be installed again.
  const json retried = driver.ok(
      "retry_ancillary",
      {{"request", {{"actions", {"record_provenance"}}, {"path", installed["ok"]["outcome"]["path"]}}}});
  EXPECT_EQ(retried["outcome"]["provenance"]["state"], "ok") << retried;
  EXPECT_EQ(driver.ok("mac_status")["status"], "managed");
}

TEST(CommandDriverMacosInstall, RefusalsChangeNothing) {
  InstallRoad road;
  DriverSession driver;
  // A target the feed no longer offers.
  const json stale = driver.send("mac_install", {{"expectedTargetBuild", 99}, {"expectedTargetVersion", "0.9.9"}});
  EXPECT_EQ(stale["err"]["code"], "stale_expectation") << stale;
  EXPECT_FALSE(fs::exists(road.m.installed_bundle()));
  // Nothing installed: the uninstall removes nothing.
  const json nothing = road.uninstall(driver, false);
  // Having nothing to remove is an "ok" answer with removed false, not an error. The config
  // survives although the request asked for a purge.
  EXPECT_EQ(nothing["ok"]["removed"], false) << nothing;
  EXPECT_EQ(nothing["ok"]["message"], "macOS Codex is not installed.");
  EXPECT_TRUE(fs::exists(road.codex_home / "config.toml"));
  // An external install is refused, its bundle and data kept.
  road.m.install_codex(100, "1.0.0");
  // This bundle was placed without a manager's record, which makes it external.
  const tvq::test::Tree before = tree_of(road.m.installed_bundle());
  const json external = road.uninstall(driver, false);
  EXPECT_EQ(external["ok"]["removed"], false) << external;
  EXPECT_NE(external["ok"]["message"].get<std::string>().find("external"), std::string::npos);
  EXPECT_EQ(tree_of(road.m.installed_bundle()), before);
  EXPECT_TRUE(fs::exists(road.codex_home / "config.toml"));
  // Already installed: the install refuses.
  const json again = driver.send("mac_install", {{"expectedTargetBuild", 100}, {"expectedTargetVersion", "1.0.0"}});
  // Build 100 is what the feed offers, so the target is not stale here as it was with 99.
  EXPECT_TRUE(again.contains("err")) << again;
  // Unconfirmed: refused before the claim.
  const std::string token = driver.ok("arm_destructive", {{"kind", "uninstall"}});
  // The token is freshly armed, so the missing confirmation is what differs from the calls above.
  // The answer is an error, unlike the external refusal, which came back under "ok".
  const json unconfirmed =
      driver.send("mac_uninstall", {{"confirm", false}, {"token", token}, {"keepCodexHome", true}});
  EXPECT_TRUE(unconfirmed.contains("err")) << unconfirmed;
  // Compared with the tree taken before the external uninstall, so it covers each refused command
  // since then.
  EXPECT_EQ(tree_of(road.m.installed_bundle()), before);
}

}  // namespace command_driver_macos_install_test
