// The release picker's road through one running command driver, a
// simulated Windows host whose release listing and downloads come from the
// loopback mirror: the catalogue, an older release installed over the
// managed Codex with Codex's own updater switched off (once per route), and
// a package picked on disk installed on a fresh machine.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex-win-engine/src/windows_process.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/app/core/staging.h"
#include "src/app/windows/win_historical_install.h"
#include "platform/path_text.h"
#include "src/tests/driver_session.h"
#include "src/tests/historical_mirror.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/file_system.h"
#include "testing/net/release_mirror.h"

namespace command_driver_historical_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::platform::path_to_utf8;

// Runs each test once per install mode, "portable" and "msix". The constructor prepares the
// simulated host, the mirror and the saved settings, and a test starts its DriverSession only
// afterwards, so the driver finds them all in place.
class DriverHistoricalRoad : public ::testing::TestWithParam<const char*> {
 protected:
  DriverHistoricalRoad() {
    tvq::test::drive_as_simulated_windows(host, mirror, settings_file());
    // The driver records the points it passes in this file; trace() reads them back.
    host.sandbox.set_env("TVQ_DRIVER_STOP_TRACE", path_to_utf8(trace_file()));
    host.answer_health();
    host.answer_removal(tvq::test::SimulatedWindowsHost::Removal::Removes);
    host.answer_portable_integration(true);
    host.answer_dependency_precheck(std::vector<std::string>{});
    auto settings = tvq::app::default_settings(host.state->host);
    // The saved install mode is what sends the same commands down one route or the other.
    settings.windows_install_mode = GetParam();
    EXPECT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()).has_value());
    tvq::test::publish_historical(mirror, {older});
  }
  // Ends any Codex still running from either install location, without a waiting time. The body
  // runs before the members are destroyed, so the host's folders can still be asked for.
  ~DriverHistoricalRoad() override {
    for (const auto& folder : {host.default_install_root(), host.windows_apps()}) {
      (void)tvq::win_engine::close_managed_install_processes(0s, folder);
    }
  }

  // The feed's latest release, installed the ordinary way.
  void install_latest(tvq::test::DriverSession& driver) {
    const auto url = tvq::app::release_feed_urls(mirror.base()).win_x64;
    // The host's answers belong to a file path, so the path the download will have in the cache is
    // worked out beforehand.
    const fs::path cached = tvq::app::download_cache_path(url, latest.moniker + ".msix").value();
    mirror.publish(tvq::testing::MirrorRelease{.manifest = tvq::test::mirror_manifest(latest).dump(),
                                               .checksums = latest.checksum_line,
                                               .packages = {{"win-x64", latest.bytes}}});
    host.sign_as_publisher(cached);
    // The package lies in the cache only while the answers for it are set up. It is removed again
    // below, so the install starts without a cached copy and has to take the package from the
    // mirror.
    tvq::testing::write_file(cached, latest.bytes);
    host.answer_deployment(cached, {});
    host.answer_conflict_probe(tvq::test::SimulatedWindowsHost::package_full_name(cached), false);
    fs::remove(cached);
    EXPECT_EQ(tvq::test::plan_arm_perform(driver)["ok"]["success"], true);
  }

  // Builds the "expected" argument, the install the page last saw, from a win_status answer.
  // Without an "installed" object, be it missing or null, all three fields are null, which stands
  // for a machine without Codex.
  static json expected_of(const json& status) {
    const auto installed = status.find("installed");
    if (installed == status.end() || !installed->is_object()) {
      return {{"currentPath", nullptr}, {"currentVersion", nullptr}, {"currentSource", nullptr}};
    }
    return {{"currentPath", (*installed)["path"]},
            {"currentVersion", (*installed)["version"]},
            {"currentSource", (*installed)["source"]}};
  }
  // `local` is null for a release from the mirror and the path of the copy for a picked package.
  // Updates are blocked in both cases.
  json install_args(const json& token, const std::string& tag, const std::string& name, const json& local,
                    const json& expected) {
    return {{"confirm", true},          {"token", token},         {"releaseTag", tag},
            {"assetName", name},        {"localPath", local},     {"architecture", "x64"},
            {"blockUpdates", true},     {"installRoot", nullptr}, {"expected", expected}};
  }
  std::vector<std::string> trace() const {
    std::vector<std::string> points;
    std::istringstream in(tvq::testing::read_file(trace_file()));
    for (std::string line; std::getline(in, line);) points.push_back(line);
    return points;
  }
  // Lists what is left in a journal folder. The error code makes a folder that does not exist
  // count as empty instead of throwing.
  std::vector<fs::path> journals(std::string_view folder) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(tvq::app::manager_data_dir().value() / folder, ec)) {
      out.push_back(entry.path());
    }
    return out;
  }
  // Compared as std::string, since == on two const char* would compare addresses.
  bool portable() const { return std::string(GetParam()) == "portable"; }

  fs::path settings_file() const { return host.root() / "driver-windows.json"; }
  fs::path trace_file() const { return host.root() / "stop-trace.txt"; }

  // The order of these members matters: `older` is built with `mirror`, which must therefore be
  // declared before it. The constructor body uses them all.
  tvq::test::SimulatedWindowsHost host;
  tvq::testing::ReleaseMirror mirror;
  const tvq::test::CodexTestPackage latest = tvq::test::build_codex_release("26.2.0");
  const tvq::test::HistoricalAsset older =
      tvq::test::historical_asset(mirror, tvq::test::build_codex_release("26.1.3"));
};

TEST_P(DriverHistoricalRoad, AnOlderReleaseReplacesTheManagedCodexWithTheUpdaterSwitchedOff) {
  tvq::test::DriverSession driver;
  const json catalog = driver.ok("historical_release_catalog", {{"architecture", "x64"}});
  // Stops the test here on a wrong count, because indexing a const json array past its end is
  // undefined.
  ASSERT_EQ(catalog["releases"].size(), 1u) << catalog;
  EXPECT_EQ(catalog["releases"][0]["tag"], older.tag);
  EXPECT_EQ(catalog["releases"][0]["assets"][0]["name"], older.name);

  install_latest(driver);
  // Taken after the install of 26.2.0 and handed back below as the expected state, so path,
  // version and source agree with what is on the machine.
  const json before = driver.ok("win_status");
  ASSERT_EQ(before["status"], "managed");
  tvq::test::prepare_historical_download(host, older);
  // Replacing an existing install takes a token from arm_destructive with kind "update"; the fresh
  // install in the next test uses begin_operation with "install".
  const json token = driver.ok("arm_destructive", {{"kind", "update"}});
  const json report = driver.ok("win_install_historical_release",
                                install_args(token, older.tag, older.name, nullptr, expected_of(before)));
  EXPECT_EQ(report["success"], true) << report;
  // The report's action shows that the chosen mode really decided the route.
  EXPECT_EQ(report["action"], portable() ? "portable-fallback" : "msix-sideload");
  EXPECT_EQ(driver.ok("get_operation_completion", {{"token", token}})["state"], "succeeded");

  const json after = driver.ok("win_status");
  EXPECT_EQ(after["status"], "managed");
  // The version went down, from 26.2.0 to 26.1.3.
  EXPECT_EQ(after["installed"]["version"], "26.1.3");
  // The change of the updater was journalled on its route and finished.
  const auto points = trace();
  // Each route leaves its own trace point when the change is journalled, so the expected text
  // depends on the mode.
  const std::string journalled = portable() ? "after journal prepared" : "after journal msix-policy";
  EXPECT_NE(std::ranges::find(points, journalled), points.end());
  // Both folders are checked whatever the route, so neither kind of journal may stay behind.
  EXPECT_TRUE(journals("msix-policy-transactions").empty());
  EXPECT_TRUE(journals("install-transactions").empty());
  // The switch has two halves that must agree: the manager's saved setting and the variable in the
  // user's environment.
  EXPECT_TRUE(tvq::app::load_settings(tvq::app::manager_data_dir(), host.state->host).settings.disable_codex_self_updates);
  EXPECT_EQ(host.user_environment->value("CODEX_SPARKLE_ENABLED"), std::optional<std::string>("false"));
  // A mirror install empties the download cache.
  EXPECT_FALSE(fs::exists(tvq::app::download_cache_path(older.url, older.name).value()));
}

TEST_P(DriverHistoricalRoad, APackagePickedOnDiskIsInstalled) {
  const fs::path picked = host.root() / "Downloads" / "Codex-26.1.3.msix";
  tvq::testing::write_file(picked, older.package.bytes);
  host.sign_as_publisher(picked);
  // The driver installs from its own copy, so the signature, deployment and conflict answers are
  // given for the copy's path. As with the cached download, the file exists only during the setup
  // and is removed before the driver starts.
  const fs::path copy = tvq::app::local_package_copy_path(picked, "Codex-26.1.3.msix").value();
  host.sign_files_in(copy.parent_path());
  tvq::testing::write_file(copy, older.package.bytes);
  host.answer_deployment(copy, {});
  host.answer_conflict_probe(tvq::test::SimulatedWindowsHost::package_full_name(copy), false);
  fs::remove(copy);
  json settings = json::parse(tvq::testing::read_file(settings_file()));
  // Sets the file the simulated file dialog returns. The other settings are read back and kept,
  // and the file is written before the session starts.
  settings["fileDialog"] = path_to_utf8(picked);
  tvq::testing::write_file(settings_file(), settings.dump());

  tvq::test::DriverSession driver;
  const json selection = driver.ok("historical_pick_local_package", {{"architecture", "x64"}});
  // A picked package has no release, so its tag is formed from the version: 26.1.3 gives
  // "local-signed-26.1.3".
  ASSERT_EQ(selection["releaseTag"], "local-signed-26.1.3") << selection;
  const json token = driver.ok("begin_operation", {{"kind", "install"}});
  // Tag, asset name and path are passed on just as the selection gave them. An empty status makes
  // the three expected fields null, as nothing is installed yet.
  const json report = driver.ok("win_install_historical_release",
                                install_args(token, selection["releaseTag"], selection["assetName"], selection["path"],
                                             expected_of(json::object())));
  EXPECT_EQ(report["success"], true) << report;
  EXPECT_EQ(driver.ok("win_status")["status"], "managed");
  // The user's own file must stay byte for byte as it was; only the manager's copy is cleaned up.
  EXPECT_EQ(tvq::testing::read_file(picked), older.package.bytes);
  EXPECT_FALSE(fs::exists(copy));
  // Nothing was asked of the network.
  EXPECT_TRUE(mirror.requests().empty());
}

// Two modes for two tests make four runs, each with a fresh fixture.
INSTANTIATE_TEST_SUITE_P(Routes, DriverHistoricalRoad, ::testing::Values("portable", "msix"));

}  // namespace command_driver_historical_test
