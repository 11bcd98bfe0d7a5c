// The manager's self-update on Windows: the feed and the package come over
// the WinHTTP client from the download tests' HTTPS server (a native program
// in the Wine run, testing/download_server.h), the signature is checked with
// libsodium, and the checked file is handed to a stand-in setup program
// (testing/programs/stand_in_setup.cpp) that records how it was started.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/path_text.h"
#include "platform/program_file.h"
#include "src/app/core/paths.h"
#include "src/commands/manager_update.h"
#include "src/errors/command_error.h"
#include "src/tests/command_driver_run.h"
#include "src/tests/minisign_signer.h"
#include "src/tests/updater_config_for_tests.h"
#include "testing/child_process.h"
#include "testing/download_server.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace {

namespace fs = std::filesystem;
using tvq::platform::path_to_utf8;
using tvq::testing::MinisignSigner;

constexpr std::string_view platform_key = "windows-x86_64";
constexpr const char* install_line =
    R"({"cmd":"manager_install_update","args":{"expectedVersion":"0.6.0","expectedCurrentVersion":"0.5.9"}})";

// The staging root's folders of manager updates.
std::vector<fs::path> staged_updates() {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(tvq::app::staging_root().value(), ec)) {
    if (entry.path().filename().string().starts_with("manager-update-")) found.push_back(entry.path());
  }
  return found;
}

// The setup program saw the manager end: it waited for it and read exit
// code 0, or it found the id already gone, which the real setup program also
// takes as the end. Which one depends only on how soon a busy machine starts
// it; drive_in itself checks that the manager ended with 0.
void expect_setup_saw_the_end(const std::string& line) {
  EXPECT_TRUE(line == "ended 0" || line == "ended before the wait") << line;
}

// A feed offering 0.6.0 for Windows, the stand-in setup program as its
// package, served from a folder of the test's own.
class ManagerUpdateWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto trusted = tvq::testing::trust_download_server(); !trusted) GTEST_SKIP() << trusted.error();
    auto folder = tvq::testing::download_server_folder("manager-update");
    ASSERT_TRUE(folder.has_value()) << folder.error();
    served_ = *folder;
    fs::create_directories(served_.folder / "manager");
    setup_bytes_ = tvq::testing::read_file(tvq::testing::stand_in_setup_program());
    tvq::testing::write_file(served_.folder / "setup.exe", setup_bytes_);
    sandbox_.set_env("TVQ_STAND_IN_SETUP_RECORD", path_to_utf8(record_));
  }

  std::string feed_url() const { return served_.url + "manager/latest.json"; }

  // The feed, its package entry signed over `signed_bytes`.
  void serve_feed(const std::string& signed_bytes) {
    const nlohmann::json feed{
        {"version", "0.6.0"},
        {"notes", "Fixes."},
        {"pub_date", "2026-12-01T00:00:00Z"},
        {"platforms",
         {{platform_key,
           {{"url", served_.url + "setup.exe"}, {"signature", tvq::testing::base64(signer_.sign(signed_bytes))}}}}}};
    tvq::testing::write_file(served_.folder / "manager" / "latest.json", feed.dump());
  }

  tvq::commands::ManagerUpdateContext context(const fs::path& program) {
    tvq::commands::ManagerUpdateContext c;
    c.settings = tvq::records::AppSettings::defaults("");
    c.config = tvq::test::updater_config_for_tests(feed_url(), signer_.public_key_config(), platform_key);
    c.operation_busy = [this] { return busy_; };
    c.make_download_dir = [this]() -> std::expected<fs::path, tvq::errors::ManagerError> {
      const fs::path dir = sandbox_.root() / "download";
      fs::create_directories(dir);
      return dir;
    };
    // The program's install without the end of this process.
    c.install = [program](const tvq::platform::PackageFile& package) {
      return tvq::platform::start_setup_handover(package, program);
    };
    return c;
  }

  tvq::testing::Sandbox sandbox_;
  MinisignSigner signer_;
  tvq::testing::ServedFolder served_;
  std::string setup_bytes_;
  std::optional<std::string> busy_;
  fs::path record_ = sandbox_.root() / "setup-record.txt";
};

TEST_F(ManagerUpdateWin32, TheCheckedPackageStartsAsTheSetupProgram) {
  serve_feed(setup_bytes_);
  const fs::path program = sandbox_.root() / "Programs" / "Tessarin" / "zorv-tessarin.exe";
  auto offer = tvq::commands::manager_check_update(context(program));
  ASSERT_TRUE(offer.has_value()) << offer.error().text;
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "0.6.0");
  EXPECT_EQ((*offer)->current_version, "0.5.9");

  auto installed = tvq::commands::manager_install_update(context(program), "0.6.0", "0.5.9");
  ASSERT_TRUE(installed.has_value()) << installed.error().text;
  const auto lines = tvq::testing::wait_for_lines(record_, 2);
  ASSERT_EQ(lines.size(), 2u);
  const std::string started = path_to_utf8(sandbox_.root() / "download" / "zorv-tessarin-setup.exe");
  EXPECT_EQ(lines[0], "program " + started);
  EXPECT_EQ(lines[1], "line \"" + started + "\" /S /HANDOVER=" + std::to_string(GetCurrentProcessId()) +
                          " /D=" + path_to_utf8(program.parent_path()));
}

TEST_F(ManagerUpdateWin32, NothingStartsWhenTheSignatureOrTheLockRefuses) {
  struct Case {
    const char* name;
    std::string signed_bytes;
    std::optional<std::string> busy;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases{
      {"tampered package", setup_bytes_ + "!", std::nullopt, "signature",
       "update engine error: install manager update: signature verification failed: the file does not match its "
       "signature"},
      {"operation running", setup_bytes_, "another operation is running", "operation_busy",
       "another operation is running"},
  };
  for (const auto& c : cases) {
    serve_feed(c.signed_bytes);
    busy_ = c.busy;
    auto refused = tvq::commands::manager_install_update(context(sandbox_.root() / "zorv-tessarin.exe"), "0.6.0",
                                                         "0.5.9");
    ASSERT_FALSE(refused.has_value()) << c.name;
    const auto record = tvq::errors::from_manager_error(refused.error());
    EXPECT_EQ(record.code, c.code) << c.name;
    EXPECT_EQ(record.message, c.message) << c.name;
    EXPECT_FALSE(fs::exists(record_)) << c.name;
  }
}

// The program's own wiring through the command dispatcher: the install
// starts the setup program and the process ends with exit code 0 before
// answering; the setup program sees it end.
TEST_F(ManagerUpdateWin32, TheCommandHandsOverAndTheProgramEnds) {
  serve_feed(setup_bytes_);
  sandbox_.set_env("TVQ_TEST_MANAGER_FEED", feed_url());
  sandbox_.set_env("TVQ_TEST_MANAGER_KEY", signer_.public_key_config());
  sandbox_.set_env("TVQ_STAND_IN_SETUP_WAIT", "1");
  const auto lines = tvq::test::drive_in(
      sandbox_, R"({"cmd":"manager_check_update"})"
                "\n"
                R"({"cmd":"manager_install_update","args":{"expectedVersion":"0.6.0","expectedCurrentVersion":"0.5.9"}})"
                "\n"
                R"({"cmd":"get_host_architecture"})");
  const std::vector<std::string> answered{R"({"ok":{"version":"0.6.0","currentVersion":"0.5.9","body":"Fixes."}})"};
  EXPECT_EQ(lines, answered);
  const auto record = tvq::testing::wait_for_lines(record_, 3);
  ASSERT_EQ(record.size(), 3u);
  ASSERT_TRUE(record[0].starts_with("program ")) << record[0];
  const std::string started = record[0].substr(8);
  EXPECT_TRUE(started.ends_with("\\zorv-tessarin-setup.exe")) << started;
  EXPECT_EQ(tvq::testing::read_file(tvq::platform::path_from_utf8(started)), setup_bytes_);
  const std::string driver_folder = path_to_utf8(fs::path(TVQ_COMMAND_DRIVER).parent_path().lexically_normal());
  EXPECT_TRUE(record[1].starts_with("line \"" + started + "\" /S /HANDOVER=")) << record[1];
  EXPECT_TRUE(record[1].ends_with(" /D=" + driver_folder)) << record[1] << " / " << driver_folder;
  expect_setup_saw_the_end(record[2]);
}

TEST_F(ManagerUpdateWin32, TheCommandRefusesWhileAnotherInstanceHoldsTheLock) {
  serve_feed(setup_bytes_);
  sandbox_.set_env("TVQ_TEST_MANAGER_FEED", feed_url());
  sandbox_.set_env("TVQ_TEST_MANAGER_KEY", signer_.public_key_config());
  tvq::testing::ChildProcess holder({TVQ_OPLOCK_HOLDER, path_to_utf8(sandbox_.manager_data() / "operation.lock")});
  ASSERT_TRUE(holder.read_line().value_or("").starts_with("token "));
  const auto lines = tvq::test::drive_in(
      sandbox_,
      R"({"cmd":"manager_install_update","args":{"expectedVersion":"0.6.0","expectedCurrentVersion":"0.5.9"}})");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with(R"({"err":{"code":"operation_busy")")) << lines[0];
  EXPECT_FALSE(fs::exists(record_));
}

// Killed while the downloaded setup program sits in its staging folder:
// nothing was started, a start half an hour later sweeps the folder, and the
// same install then hands over.
TEST_F(ManagerUpdateWin32, ADownloadLeftByAKillIsSweptAndTheNextInstallHandsOver) {
  serve_feed(setup_bytes_);
  sandbox_.set_env("TVQ_TEST_MANAGER_FEED", feed_url());
  sandbox_.set_env("TVQ_TEST_MANAGER_KEY", signer_.public_key_config());
  sandbox_.set_env("TVQ_DRIVER_STOP_AT", "after manager update download");
  {
    tvq::testing::ChildProcess driver({TVQ_COMMAND_DRIVER});
    sandbox_.set_env("TVQ_DRIVER_STOP_AT", std::nullopt);
    ASSERT_TRUE(driver.write_line(install_line));
    const auto stopped = driver.read_line(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(tvq::testing::total_safety_net).count()));
    EXPECT_EQ(nlohmann::json::parse(stopped.value_or("null")),
              nlohmann::json({{"stopped", "after manager update download"}}));
    driver.kill();
  }
  const auto left = staged_updates();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(tvq::testing::read_file(left.front() / "zorv-tessarin-setup.exe"), setup_bytes_);
  EXPECT_FALSE(fs::exists(record_));

  tvq::testing::set_age(left.front(), std::chrono::minutes(31));
  sandbox_.set_env("TVQ_STAND_IN_SETUP_WAIT", "1");
  EXPECT_EQ(tvq::test::drive_in(sandbox_, std::string(install_line) + "\n"), std::vector<std::string>{});
  const auto record = tvq::testing::wait_for_lines(record_, 3);
  ASSERT_EQ(record.size(), 3u);
  expect_setup_saw_the_end(record[2]);
  EXPECT_FALSE(fs::exists(left.front()));
}

}  // namespace
