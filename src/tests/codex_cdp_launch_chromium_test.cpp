// The start with the DevTools port of a real portable Codex: the stand-in
// Codex (Chromium behind Codex's command line) as Codex.exe of an install on
// a simulated Windows host. It records the command line it got, and its
// endpoint answers on 127.0.0.1 at the port asked for. Linux only.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/cdp_http.h"
#include "codex-theme-engine/tests/stand_in_codex.h"
#include "codex-win-engine/src/windows_process.h"
#include "src/app/windows/codex_install_access.h"
#include "src/commands/codex_running.h"
#include "platform/path_text.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/chromium_page.h"
#include "testing/test_programs.h"

namespace codex_cdp_launch_chromium_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tvq::theme::testing::ClientPool;

constexpr std::string_view pac_address = "http://127.0.0.1:19443/proxy.pac";

class CdpLaunchOfTheStandIn : public ::testing::Test {
 protected:
  // One Codex (and Chromium) for the whole suite.
  static void SetUpTestSuite() {
    if (tvq::testing::HeadlessChromium::missing_reason()) return;
    host_ = new tvq::test::SimulatedWindowsHost();
    client_ = new ClientPool();
    const fs::path root = host_->default_install_root();
    host_->place_portable_codex(root, "26.715.0.0");
    fs::copy_file(tvq::testing::stand_in_codex_program(), root / "Codex.exe", fs::copy_options::overwrite_existing);
    host_->sandbox.set_env("TVQ_CODEX_STATE", tvq::platform::path_to_utf8(state_folder()));
    port_ = tvq::theme::testing::free_loopback_port();
    auto access = tvq::commands::codex_install_access(*host_->state);
    access.launch.proxy_pac_url = [] { return std::string(pac_address); };
    launched_ = new std::expected<void, tvq::errors::ManagerError>(
        tvq::app::launch_codex_with_cdp(access, root, port_, false));
  }
  static void TearDownTestSuite() {
    if (host_) (void)tvq::win_engine::close_managed_install_processes(20s, host_->default_install_root());
    delete launched_;
    delete client_;
    delete host_;
    launched_ = nullptr;
    client_ = nullptr;
    host_ = nullptr;
  }
  void SetUp() override {
    if (const auto reason = tvq::testing::HeadlessChromium::missing_reason()) GTEST_SKIP() << *reason;
    ASSERT_TRUE(*launched_) << launched_->error().display();
  }

  static fs::path state_folder() { return host_->root() / "codex-state"; }
  // Whether the endpoint answers within a generous bound: Chromium starts
  // after the launch has returned.
  static bool endpoint_answers() {
    const auto give_up = std::chrono::steady_clock::now() + 90s;
    while (std::chrono::steady_clock::now() < give_up) {
      if (client_->run(tvq::theme::devtools_port_ready(port_))) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  static tvq::test::SimulatedWindowsHost* host_;
  static ClientPool* client_;
  static std::uint16_t port_;
  static std::expected<void, tvq::errors::ManagerError>* launched_;
};
tvq::test::SimulatedWindowsHost* CdpLaunchOfTheStandIn::host_ = nullptr;
ClientPool* CdpLaunchOfTheStandIn::client_ = nullptr;
std::uint16_t CdpLaunchOfTheStandIn::port_ = 0;
std::expected<void, tvq::errors::ManagerError>* CdpLaunchOfTheStandIn::launched_ = nullptr;

TEST_F(CdpLaunchOfTheStandIn, CodexGetsTheLoopbackDebuggingOptionsFirstAndItsEndpointAnswers) {
  ASSERT_TRUE(endpoint_answers());
  std::ifstream calls(state_folder() / "calls.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(calls, line));
  EXPECT_EQ(nlohmann::json::parse(line)["args"],
            nlohmann::json::array({"--remote-debugging-address=127.0.0.1", fmt::format("--remote-debugging-port={}", port_),
                                   "--lang=zh-CN", fmt::format("--proxy-pac-url={}", pac_address)}));
  EXPECT_FALSE(std::getline(calls, line)) << "started once";
}

// Codex's process is the stand-in in the install folder (Chromium, its
// child, runs from elsewhere): the configuration commands now see it run.
TEST_F(CdpLaunchOfTheStandIn, ItRunsFromTheInstallFolder) {
  ASSERT_TRUE(endpoint_answers());
  EXPECT_TRUE(tvq::app::is_codex_running(tvq::commands::codex_install_access(*host_->state)));
  EXPECT_TRUE(tvq::commands::is_codex_running(*host_->state));
}

}  // namespace codex_cdp_launch_chromium_test
