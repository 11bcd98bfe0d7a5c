// Work that stages in a folder of its own below the staging root, killed
// while that folder holds what it unpacked or downloaded: a stage of Codex's
// macOS update (a whole unpacked bundle) and a download of the manager's own
// update. One command driver runs the command until the named stop point
// and is killed there with SIGKILL; the folder is left. A start half an hour
// later (the folder's time set back: younger ones may belong to another
// instance's work) removes it before its first command, and the same work
// then completes. The Windows portable install's window, unpacked beside the
// install root before its first journal write, is among the perform kill
// suite's stop points.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/program_file.h"
#include "src/app/core/oplock.h"
#include "src/app/core/paths.h"
#include "src/app/core/staging.h"
#include "src/app/self_update/manager_updater.h"
#include "src/commands/manager_update.h"
#include "src/tests/driver_session.h"
#include "src/tests/mac_update_mirror.h"
#include "src/tests/minisign_signer.h"
#include "testing/file_system.h"
#include "testing/loopback_http_server.h"
#include "testing/package_contents.h"
#include "testing/sandbox.h"

namespace staging_kill_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::test::DriverSession;

// The staging root's folders whose names start with `prefix`.
std::vector<fs::path> staged(const std::string& prefix) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tvq::app::staging_root().value(), ec)) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  return found;
}

// Sends `cmd`, which must stop at `point`, and kills the driver there.
void kill_at(tvq::testing::Sandbox& sandbox, const std::string& point,
             const std::function<json(DriverSession&)>& run) {
  sandbox.set_env("TVQ_DRIVER_STOP_AT", point);
  DriverSession driver;
  sandbox.set_env("TVQ_DRIVER_STOP_AT", std::nullopt);
  EXPECT_EQ(run(driver), json({{"stopped", point}}));
  driver.kill();
}

}  // namespace

TEST(StagingKill, AnUnpackedMacUpdateLeftByAKillIsSweptAndTheStageCompletes) {
  tvq::test::MacUpdateMirror m;
  m.drive();
  m.install_codex(100, "1.0.0");
  m.feed({m.publish(110, "1.1.0")});
  kill_at(m.host.sandbox, "after update unpack",
          [](DriverSession& driver) { return driver.send("mac_stage_update", json::object()); });
  const auto left = staged("mac-update-");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(fs::exists(left.front() / "Codex.app" / "Contents" / "Info.plist"));

  {
    DriverSession driver;  // a start at once: the folder may be another instance's
    EXPECT_EQ(driver.ok("get_operation_snapshot"), json());
  }
  EXPECT_EQ(staged("mac-update-"), left);
  tvq::testing::set_age(left.front(), 31min);
  DriverSession driver;
  EXPECT_EQ(driver.ok("get_operation_snapshot"), json());
  EXPECT_EQ(staged("mac-update-"), std::vector<fs::path>{});
  const json done = driver.ok("mac_stage_update", json::object());
  EXPECT_EQ(done["verified"], true) << done;
  EXPECT_EQ(staged("mac-update-"), std::vector<fs::path>{});
}

TEST(StagingKill, ADownloadedManagerUpdateLeftByAKillIsSweptAndTheInstallCompletes) {
  tvq::testing::Sandbox sandbox;
  const tvq::testing::MinisignSigner signer;
  const std::string package = "new manager program 9.0.0\n" + std::string(70'000, '\x7f');
  std::mutex mutex;
  std::string feed_text;
  tvq::testing::LoopbackHttpServer server{[&](const tvq::testing::HttpRequest& request) {
    std::lock_guard lock(mutex);
    if (request.target == "/manager/latest.json") return tvq::testing::HttpReply{200, feed_text};
    if (request.target == "/pkg") return tvq::testing::HttpReply{200, package};
    return tvq::testing::HttpReply{404, ""};
  }};
  const auto platform = tvq::app::program_updater_config().platform.value();
  feed_text = json{{"version", "9.0.0"},
                   {"platforms",
                    {{platform, {{"url", server.url("/pkg")}, {"signature", tvq::testing::base64(signer.sign(package))}}}}}}
                  .dump();
  sandbox.set_env("TVQ_TEST_MANAGER_FEED", server.url("/manager/latest.json"));
  sandbox.set_env("TVQ_TEST_MANAGER_KEY", signer.public_key_config());

  kill_at(sandbox, "after manager update download", [](DriverSession& driver) {
    const json offer = driver.ok("manager_check_update");
    return driver.send("manager_install_update",
                       {{"expectedVersion", offer["version"]}, {"expectedCurrentVersion", offer["currentVersion"]}});
  });
  const auto left = staged("manager-update-");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(tvq::testing::read_file(left.front() / "package"), package);

  tvq::testing::set_age(left.front(), 31min);
  {
    DriverSession driver;
    EXPECT_EQ(driver.ok("get_operation_snapshot"), json());
  }
  EXPECT_EQ(staged("manager-update-"), std::vector<fs::path>{});

  // The next install, with the program's download folder and an installer
  // that keeps what it is handed instead of replacing this test program.
  auto context = tvq::commands::program_manager_update_context(
      tvq::records::AppSettings::defaults(""), tvq::app::OperationLock(sandbox.manager_data() / "operation.lock"),
      tvq::app::ManagerFeedOverride{server.url("/manager/latest.json"), signer.public_key_config()});
  std::string installed;
  context.install = [&](const tvq::platform::PackageFile& file) -> std::expected<void, std::string> {
    installed = tvq::testing::package_contents(file);
    return {};
  };
  ASSERT_TRUE(tvq::commands::manager_install_update(context, "9.0.0", tvq::app::program_updater_config().current_version)
                  .has_value());
  EXPECT_EQ(installed, package);
  EXPECT_EQ(staged("manager-update-"), std::vector<fs::path>{});
}

}  // namespace staging_kill_test
