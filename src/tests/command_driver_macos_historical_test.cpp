// Older Codex releases installed on a simulated Mac driven from outside:
// one command driver per road, as the page sends the commands, against the
// loopback server of src/tests/mac_update_mirror.h, which also lists the
// releases as the code-hosting service does. Native only.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/core/paths.h"
#include "src/app/core/provenance.h"
#include "src/app/core/settings_store.h"
#include "src/app/core/staging.h"
#include "platform/path_text.h"
#include "src/tests/driver_session.h"
#include "src/tests/mac_update_mirror.h"

namespace command_driver_macos_historical_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::platform::path_to_utf8;
using tvq::test::DriverSession;
using tvq::test::tree_of;

constexpr const char* older_tag = "codex-app-1.5.0";
constexpr const char* image_name = "Codex-mac-arm64.dmg";
constexpr const char* zip_name = "Codex-darwin-arm64-1.5.0.zip";

// The setup shared by the tests, a plain struct so that parameterised and ordinary tests can both
// create one. It must exist before the DriverSession, because its constructor publishes the
// release and prepares the simulated Mac for the driver.
struct HistoricalRoad {
  HistoricalRoad() {
    fs::create_directories(m.host.applications());
    // The stand-in hdiutil takes a zip for a disk image.
    older = m.archive({.version = "150", .short_version = "1.5.0"});
    // Both assets carry the same bytes, so the two package forms must lead to the same installed
    // build.
    m.publish_release("1.5.0", {{image_name, older}, {zip_name, older}});
    m.drive();
  }

  // A Codex the manager installed, at build 200.
  void install_managed() {
    // A bundle at the install path and a provenance record for the same path and build belong
    // together; with both, mac_status is expected to answer "managed".
    m.install_codex(200, "2.0.0");
    tvq::records::ProvenanceStore store;
    tvq::app::record_provenance(store, path_to_utf8(m.installed_bundle()), 200, "manager-installed");
    // A failed ASSERT in a helper leaves only the helper; the calling test goes on and meets the
    // failure at its own checks.
    ASSERT_TRUE(tvq::app::save_provenance(store).has_value());
  }

  // The release's asset over what `status` shows installed.
  json install(DriverSession& driver, const json& token, const std::string& asset, const json& status,
               bool block_updates = true) {
    // A status without an "installed" object gives null here, and then null for both expected
    // fields. After install_managed() they are the bundle's path and 200.
    const json installed = status.value("installed", json());
    // Uses send() and not ok(), so the caller gets the whole answer and can also examine an "err".
    return driver.send("mac_install_historical_release",
                       {{"confirm", true},
                        {"token", token},
                        {"releaseTag", older_tag},
                        {"assetName", asset},
                        {"localPath", nullptr},
                        {"architecture", "arm64"},
                        {"blockUpdates", block_updates},
                        {"expectedCurrentPath", installed.is_object() ? installed["path"] : json()},
                        {"expectedCurrentBuild", installed.is_object() ? installed["build"] : json()}});
  }

  // Reads the settings from disk at each call, so it sees what the driver saved and nothing
  // remembered by the test.
  bool updates_blocked() const {
    return tvq::app::load_settings(tvq::app::manager_data_dir(), m.host.state->host).settings.disable_codex_self_updates;
  }
  std::optional<std::string> sparkle() const { return m.host.user_environment->value("CODEX_SPARKLE_ENABLED"); }

  // What an install may leave: journals, staging, a previous bundle, the cache.
  std::vector<std::string> leftovers() const {
    // Returns names rather than a yes or no, so a failed comparison with the empty list prints
    // what was left.
    std::vector<std::string> out = m.swap_leftovers();
    for (const auto& [name, bytes] : m.cache()) out.push_back("cache " + name);
    return out;
  }

  tvq::test::MacUpdateMirror m;
  std::string older;
};

// The parameter is the asset to install, the disk image or the zip.
class OlderReleaseOverManaged : public ::testing::TestWithParam<const char*> {};

TEST_P(OlderReleaseOverManaged, ReplacesTheBundleAndSwitchesTheUpdaterOff) {
  HistoricalRoad road;
  road.install_managed();
  // Makes sure the blocked state found at the end comes from this install.
  ASSERT_FALSE(road.updates_blocked());
  DriverSession driver;
  // The architecture is given in capitals here and in small letters at the install; both must be
  // understood.
  const json catalog = driver.ok("historical_release_catalog", {{"architecture", "ARM64"}});
  ASSERT_EQ(catalog["releases"].size(), 1u) << catalog;
  EXPECT_EQ(catalog["releases"][0]["tag"], older_tag);
  EXPECT_EQ(catalog["releases"][0]["assets"].size(), 2u);

  // This status supplies the expected path and build, so it is taken before the token and before
  // anything changes.
  const json before = driver.ok("mac_status");
  ASSERT_EQ(before["status"], "managed");
  const json token = driver.ok("arm_destructive", {{"kind", "update"}});
  const json done = road.install(driver, token, GetParam(), before);
  ASSERT_TRUE(done.contains("ok")) << done;
  EXPECT_EQ(done["ok"]["status"], "managed");
  // Build 150 over build 200: an older build may replace a newer one on this road.
  EXPECT_EQ(done["ok"]["installed"]["build"], 150);
  EXPECT_EQ(done["ok"]["installed"]["shortVersion"], "1.5.0");
  // A clean success leaves the user nothing to repair by hand, so the list is empty and not
  // absent.
  EXPECT_EQ(done["ok"]["outcome"]["recoveryActions"], json::array());
  EXPECT_EQ(driver.ok("get_operation_completion", {{"token", token}})["state"], "succeeded");
  // Null means that no operation is running any more, while the finished one can still be found by
  // its token.
  EXPECT_EQ(driver.ok("get_operation_snapshot"), json());
  EXPECT_TRUE(road.updates_blocked());
  EXPECT_EQ(road.sparkle(), std::optional<std::string>("false"));
  EXPECT_EQ(road.leftovers(), std::vector<std::string>{});
  // The release was looked up once and its checksum file once.
  EXPECT_EQ(road.m.requests("/releases/tags/codex-app-1.5.0"), 1u);
  // One fetch each: the install must not repeat the lookup or the checksum download along the way.
  EXPECT_EQ(road.m.requests("/SHA256SUMS-macos.txt"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Packages, OlderReleaseOverManaged, ::testing::Values(image_name, zip_name));

TEST(CommandDriverMacosHistorical, AFreshInstallRunsUnderAnInstallToken) {
  HistoricalRoad road;
  DriverSession driver;
  const json before = driver.ok("mac_status");
  ASSERT_EQ(before["status"], "none");
  // With nothing to replace, the token comes from begin_operation with kind "install" and not from
  // arm_destructive.
  const json token = driver.ok("begin_operation", {{"kind", "install"}});
  // Updates are left alone here, and `before` has no installed bundle, so null is sent for the
  // expected path and build.
  const json done = road.install(driver, token, zip_name, before, false);
  ASSERT_TRUE(done.contains("ok")) << done;
  EXPECT_EQ(done["ok"]["status"], "managed");
  EXPECT_EQ(done["ok"]["installed"]["path"], path_to_utf8(road.m.installed_bundle()));
  EXPECT_EQ(driver.ok("get_operation_completion", {{"token", token}})["state"], "succeeded");
  EXPECT_EQ(driver.ok("mac_status")["status"], "managed");
  EXPECT_FALSE(road.updates_blocked());
  EXPECT_EQ(road.leftovers(), std::vector<std::string>{});
}

TEST(CommandDriverMacosHistorical, APickedDiskImageIsInstalledFromItsCopy) {
  HistoricalRoad road;
  const fs::path picked = road.m.host.sandbox.home() / "Downloads" / image_name;
  tvq::testing::write_file(picked, road.older);
  const fs::path settings_file = road.m.host.root() / "driver-macos.json";
  json settings = json::parse(tvq::testing::read_file(settings_file));
  // The picked file is put in the driver's settings before the session starts; the rest of the
  // file is kept.
  settings["fileDialog"] = path_to_utf8(picked);
  tvq::testing::write_file(settings_file, settings.dump());

  DriverSession driver;
  const json selection = driver.ok("historical_pick_local_package", {{"architecture", "arm64"}});
  // The tag is made from the version inside the package, as the file name "Codex-mac-arm64.dmg"
  // does not contain one.
  ASSERT_EQ(selection["releaseTag"], "local-signed-1.5.0") << selection;
  const json token = driver.ok("begin_operation", {{"kind", "install"}});
  // Sent directly because install() always uses the published tag and a null localPath, whereas
  // here both come from the selection.
  const json done = driver.send("mac_install_historical_release",
                                {{"confirm", true},
                                 {"token", token},
                                 {"releaseTag", selection["releaseTag"]},
                                 {"assetName", selection["assetName"]},
                                 {"localPath", selection["path"]},
                                 {"architecture", "arm64"},
                                 {"blockUpdates", false},
                                 {"expectedCurrentPath", nullptr},
                                 {"expectedCurrentBuild", nullptr}});
  ASSERT_TRUE(done.contains("ok")) << done;
  EXPECT_EQ(done["ok"]["status"], "managed");
  EXPECT_EQ(done["ok"]["installed"]["build"], 150);
  // The picked image stays untouched, and the copy made from it must not remain among the
  // leftovers.
  EXPECT_EQ(tvq::testing::read_file(picked), road.older);
  EXPECT_EQ(road.leftovers(), std::vector<std::string>{});
  // Nothing was asked of the code-hosting service.
  EXPECT_EQ(road.m.requests("/releases?per_page=100"), 0u);
  EXPECT_EQ(road.m.requests("/releases/tags/codex-app-1.5.0"), 0u);
}

// Makes the install fail late, after the new bundle is in place and the updater is switched off,
// and checks that both changes are undone.
TEST(CommandDriverMacosHistorical, ASwapRolledBackAfterThePolicySwitchRestoresThePolicy) {
  HistoricalRoad road;
  road.install_managed();
  // The whole bundle is recorded, so the comparison at the end covers its contents and not just
  // the build number.
  const tvq::test::Tree before_tree = tree_of(road.m.installed_bundle());
  // The stand-in codesign refuses the bundle at the install path only, so
  // the staged one passes and the swapped-in one fails.
  tvq::testing::write_file(road.m.host.tools_folder() / "codesign.fail-for", path_to_utf8(road.m.installed_bundle()));
  DriverSession driver;
  const json before = driver.ok("mac_status");
  const json token = driver.ok("arm_destructive", {{"kind", "update"}});
  // Leaves block_updates at its default of true; otherwise there would be no policy change to roll
  // back.
  const json done = road.install(driver, token, image_name, before);
  ASSERT_TRUE(done.contains("err")) << done;
  // The completion must say "rolled-back", which tells the page that the old Codex is in place
  // again.
  EXPECT_EQ(driver.ok("get_operation_completion", {{"token", token}})["state"], "rolled-back");
  EXPECT_FALSE(road.updates_blocked());
  // Only "false" is ruled out, so an unset variable passes as well.
  EXPECT_NE(road.sparkle(), std::optional<std::string>("false"));
  EXPECT_EQ(tree_of(road.m.installed_bundle()), before_tree);
  // The refusal is lifted before the status is asked, so that the restored bundle at the same path
  // passes codesign again.
  fs::remove(road.m.host.tools_folder() / "codesign.fail-for");
  EXPECT_EQ(driver.ok("mac_status")["status"], "managed");
  EXPECT_EQ(driver.ok("mac_status")["installed"]["build"], 200);
}

}  // namespace
}  // namespace command_driver_macos_historical_test
