// The install, update and uninstall road through one running command
// driver, a simulated Windows host, one line at a time as the front end
// goes: status, plan, arm an update token, perform with the plan as the
// expectation; then the mirror publishes a newer release and the road is
// taken again; then an uninstall token and win_uninstall keeping the user's
// data, a new install, and an uninstall erasing it. Once for each route the
// stand-in's answers lead to. Then the download road as the page drives it,
// a perform running while other lines are answered: paused, resumed with a
// range request, cancelled, then installed, updated and uninstalled.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-win-engine/src/portable_integration.h"
#include "codex-win-engine/src/windows_process.h"
#include "src/app/core/host.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/app/core/staging.h"
#include "platform/path_text.h"
#include "src/tests/codex_test_package.h"
#include "src/tests/driver_session.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/file_system.h"
#include "testing/net/release_mirror.h"

namespace command_driver_perform_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::platform::path_to_utf8;

using tvq::test::Tree;

class DriverPerformRoad : public ::testing::TestWithParam<const char*> {
 protected:
  DriverPerformRoad() {
    tvq::test::drive_as_simulated_windows(host, mirror, settings_file());
    host.sandbox.set_env("TVQ_DRIVER_EVENTS_FILE", path_to_utf8(events_file()));
    host.answer_health();
    host.answer_removal(tvq::test::SimulatedWindowsHost::Removal::Removes);
    host.answer_portable_integration(true);
    host.answer_uninstall_entry_removal(true);
    host.answer_dependency_precheck(std::vector<std::string>{});
    auto settings = tvq::app::default_settings(host.state->host);
    settings.windows_install_mode = GetParam();
    EXPECT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()).has_value());
  }
  ~DriverPerformRoad() override {
    for (const auto& folder : {host.default_install_root(), host.windows_apps()}) {
      (void)tvq::win_engine::close_managed_install_processes(0s, folder);
    }
  }

  fs::path cached(const tvq::test::CodexTestPackage& package) const {
    const auto url = tvq::app::release_feed_urls(mirror.base()).win_x64;
    return tvq::app::download_cache_path(url, package.moniker + ".msix").value();
  }
  void publish(const tvq::test::CodexTestPackage& package) {
    mirror.publish(tvq::testing::MirrorRelease{
        .manifest = tvq::test::mirror_manifest(package).dump(),
        .checksums = package.checksum_line,
        .packages = {{"win-x64", package.bytes}},
    });
    host.sign_as_publisher(cached(package));
    host.answer_conflict_probe(package.moniker, false);
    // The deployment's answer is read from the package at the path the
    // driver deploys from; the file goes again so the driver downloads it.
    tvq::testing::write_file(cached(package), package.bytes);
    host.answer_deployment(cached(package), {});
    fs::remove(cached(package));
  }
  std::vector<std::string> events() const {
    std::vector<std::string> lines;
    std::istringstream in(tvq::testing::read_file(events_file()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  bool portable() const { return std::string(GetParam()) == "portable"; }
  // The user's Codex data, and a folder of theirs beside it.
  Tree codex_home_with_data() const {
    tvq::testing::write_file(host.sandbox.codex_home() / "config.toml", "model = \"kept\"\n");
    tvq::testing::write_file(host.sandbox.codex_home() / "sessions" / "one.jsonl", "{}\n");
    tvq::testing::write_file(host.sandbox.home() / "Documents" / "notes.txt", "mine\n");
    return tvq::test::tree_of(host.sandbox.codex_home());
  }
  static json uninstall(tvq::test::DriverSession& driver, bool purge) {
    const json token = driver.ok("arm_destructive", {{"kind", "uninstall"}});
    return driver.ok("win_uninstall", {{"confirm", true}, {"token", token}, {"purgeUserData", purge}});
  }

  fs::path settings_file() const { return host.root() / "driver-windows.json"; }
  fs::path events_file() const { return host.root() / "driver-events.txt"; }

  tvq::test::SimulatedWindowsHost host;
  tvq::testing::ReleaseMirror mirror;
};

TEST_P(DriverPerformRoad, InstallsFreshUpdatesUninstallsAndInstallsAgain) {
  const auto first = tvq::test::build_codex_release("26.1.3");
  const auto second = tvq::test::build_codex_release("26.2.0");
  publish(first);
  tvq::test::DriverSession driver;
  EXPECT_EQ(driver.ok("win_status")["status"], "none");

  const json plan = driver.ok("win_plan_update")["plan"];
  EXPECT_EQ(plan["route"], std::string(GetParam()) == "portable" ? "portable-fallback" : "msix-sideload");
  const json token = driver.ok("arm_destructive", {{"kind", "update"}});
  const json installed = driver.ok("win_perform_update", {{"confirm", true},
                                                          {"token", token},
                                                          {"installRoot", nullptr},
                                                          {"expected", tvq::test::plan_expectation(plan)},
                                                          {"resumeKind", "perform"}});
  EXPECT_EQ(installed["success"], true);
  EXPECT_EQ(installed["outcome"]["provenance"]["state"], "ok") << installed;
  const json status = driver.ok("win_status");
  EXPECT_EQ(status["status"], "managed");
  EXPECT_EQ(status["installed"]["version"], "26.1.3");
  // The page follows the download by the token it armed.
  bool progress_named_the_token = false;
  for (const auto& line : events()) {
    progress_named_the_token = progress_named_the_token ||
                               (line.starts_with("win://download-progress ") &&
                                json::parse(line.substr(24))["operationId"] == token);
  }
  EXPECT_TRUE(progress_named_the_token);

  publish(second);
  const json again = tvq::test::plan_arm_perform(driver);
  EXPECT_EQ(again["ok"]["success"], true) << again;
  const json updated = driver.ok("win_status");
  EXPECT_EQ(updated["status"], "managed");
  EXPECT_EQ(updated["installed"]["version"], "26.2.0");
  const json second_token = json::parse(events().back().substr(events().back().find(' ') + 1))["operationId"];
  EXPECT_EQ(driver.ok("get_operation_completion", {{"token", second_token}})["state"], "succeeded");
  EXPECT_FALSE(fs::exists(cached(second)));
  EXPECT_FALSE(fs::exists(cached(first)));

  // Uninstalled keeping the user's data.
  const Tree home = codex_home_with_data();
  const Tree beside = tvq::test::tree_of(host.sandbox.home() / "Documents");
  json removed = uninstall(driver, false);
  EXPECT_EQ(removed["success"], true) << removed;
  EXPECT_EQ(removed["action"], portable() ? "remove-portable" : "remove-msix");
  EXPECT_EQ(driver.ok("win_status")["status"], "none");
  EXPECT_EQ(tvq::test::tree_of(host.sandbox.codex_home()), home);

  // Installed again, then uninstalled with the data; on the portable road
  // the Start-menu shortcut is held (a folder with a file in it), so the
  // clean-up fails and is retried alone once it is free.
  EXPECT_EQ(tvq::test::plan_arm_perform(driver)["ok"]["success"], true);
  EXPECT_EQ(driver.ok("win_status")["status"], "managed");
  const fs::path shortcut = tvq::win_engine::start_menu_shortcut_path().value();
  if (portable()) tvq::testing::write_file(shortcut / "held", "x");
  removed = uninstall(driver, true);
  EXPECT_EQ(removed["success"], true) << removed;
  EXPECT_EQ(removed["purgedUserData"], true);
  EXPECT_FALSE(fs::exists(host.sandbox.codex_home()));
  EXPECT_EQ(tvq::test::tree_of(host.sandbox.home() / "Documents"), beside);
  EXPECT_EQ(driver.ok("win_status")["status"], "none");
  if (!portable()) {
    EXPECT_EQ(removed["outcome"]["recoveryActions"], json::array());
    return;
  }
  EXPECT_TRUE(removed["message"].get<std::string>().ends_with("（主卸载已完成，附属步骤有失败 — 可仅重试清理）"))
      << removed["message"];
  EXPECT_EQ(removed["outcome"]["recoveryActions"], json{"cleanup_metadata"});
  fs::remove(shortcut / "held");
  const json retried = driver.ok(
      "retry_ancillary",
      {{"request", {{"actions", removed["outcome"]["recoveryActions"]}, {"path", removed["outcome"]["path"]},
                    {"purgeUserData", false}}}});
  EXPECT_EQ(retried["message"], "Portable metadata cleanup completed.");
  EXPECT_EQ(retried["outcome"]["cleanup"]["state"], "ok");
  EXPECT_FALSE(fs::exists(shortcut));
}

INSTANTIATE_TEST_SUITE_P(Routes, DriverPerformRoad, ::testing::Values("portable", "msix"));

class DriverDownloadRoad : public DriverPerformRoad {
 protected:
  // Starts a perform under a fresh update token, slowly, with `id`; returns
  // the token once more than `beyond` bytes of the package are on disk for
  // it (a resumed download reports the kept bytes before it asks for more).
  std::string start_slow_perform(tvq::test::DriverSession& driver, const std::string& id, const json& expected,
                                 std::uint64_t beyond = 0) {
    const json token = driver.ok("arm_destructive", {{"kind", "update"}});
    mirror.throttle(16 * 1024, 40ms);
    driver.post(id, "win_perform_update", {{"confirm", true},
                                          {"token", token},
                                          {"installRoot", nullptr},
                                          {"expected", expected},
                                          {"resumeKind", "perform"}});
    // Generously: nothing is reported before curl has written a byte.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (downloaded(token) <= beyond && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(downloaded(token), beyond) << id;
    return token.get<std::string>();
  }
  // The most the download of `token` reported.
  std::uint64_t downloaded(const json& token) const {
    std::uint64_t most = 0;
    for (const auto& line : events()) {
      if (!line.starts_with("win://download-progress ")) continue;
      const json event = json::parse(line.substr(24), nullptr, false);
      if (event.is_object() && event.value("operationId", json()) == token) {
        most = std::max(most, event.value("downloaded", std::uint64_t{0}));
      }
    }
    return most;
  }
  fs::path partial(const tvq::test::CodexTestPackage& package) const { return cached(package).string() + ".part"; }
};

TEST_P(DriverDownloadRoad, PausesResumesAndCancelsTheDownloadItStarted) {
  const auto first = tvq::test::build_codex_release("26.1.3");
  const auto second = tvq::test::build_codex_release("26.2.0");
  publish(first);
  tvq::test::DriverSession driver;
  driver.post("x", "no_such_command");
  EXPECT_EQ(driver.answer("x"), json({{"id", "x"}, {"err", "Command no_such_command not found"}}));
  const json expected = tvq::test::plan_expectation(driver.ok("win_plan_update")["plan"]);

  // Paused from outside while it downloads: the partial file stays.
  const std::string token = start_slow_perform(driver, "install", expected);
  EXPECT_EQ(driver.ok("win_pause_download", {{"operationId", token}}), true);
  const json paused = driver.answer("install");
  EXPECT_EQ(paused.contains("err") ? paused["err"]["code"] : paused, "cancelled") << paused;
  EXPECT_EQ(driver.ok("get_paused_operation_snapshot")["paused"], true);
  std::error_code ec;
  const auto kept = fs::file_size(partial(first), ec);
  ASSERT_FALSE(ec) << partial(first);
  ASSERT_GT(kept, 0u);

  // Resumed where it stopped, then cancelled: nothing of it is left.
  const auto asked = mirror.requests().size();
  const std::string resumed = start_slow_perform(driver, "resume", expected, kept);
  std::vector<std::optional<std::string>> ranges;
  const auto requests = mirror.requests();
  for (std::size_t i = asked; i < requests.size(); ++i) {
    if (requests[i].path == "/codex/latest/win-x64") ranges.push_back(requests[i].range);
  }
  EXPECT_EQ(ranges, std::vector<std::optional<std::string>>{fmt::format("bytes={}-", kept)});
  EXPECT_EQ(driver.ok("win_cancel_download", {{"operationId", resumed}}), true);
  const json cancelled = driver.answer("resume");
  EXPECT_EQ(cancelled.contains("err") ? cancelled["err"]["code"] : cancelled, "cancelled") << cancelled;
  EXPECT_EQ(driver.ok("get_paused_operation_snapshot"), nullptr);
  EXPECT_FALSE(fs::exists(partial(first)));
  EXPECT_EQ(driver.ok("win_status")["status"], "none");

  // Installed again, updated, uninstalled.
  mirror.unthrottle();
  EXPECT_EQ(tvq::test::plan_arm_perform(driver)["ok"]["success"], true);
  EXPECT_EQ(driver.ok("win_status")["installed"]["version"], "26.1.3");
  publish(second);
  EXPECT_EQ(tvq::test::plan_arm_perform(driver)["ok"]["success"], true);
  EXPECT_EQ(driver.ok("win_status")["installed"]["version"], "26.2.0");
  EXPECT_EQ(uninstall(driver, false)["success"], true);
  EXPECT_EQ(driver.ok("win_status")["status"], "none");
}

INSTANTIATE_TEST_SUITE_P(Portable, DriverDownloadRoad, ::testing::Values("portable"));

}  // namespace command_driver_perform_test
