// The Windows launch as the command driver runs it on a simulated Windows
// host: which launch the chosen skin, the operation lock and the routing
// guard lead to, seen in how Codex (the test program, or the stand-in with
// Chromium) was started and in what its DevTools port was asked. Linux only.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/theme_daemon.h"
#include "codex-theme-engine/tests/stand_in_codex.h"
#include "codex-win-engine/src/windows_process.h"
#include "src/app/windows/codex_install_access.h"
#include "src/app/routing/quorix_paths.h"
#include "src/app/routing/quorix_store.h"
#include "src/app/core/settings_store.h"
#include "platform/path_text.h"
#include "src/tests/command_driver_run.h"
#include "src/tests/driver_skin_host.h"
#include "src/tests/quorix_component.h"
#include "src/tests/report_lines.h"
#include "src/tests/simulated_windows_host.h"
#include "src/tests/stand_in_install.h"
#include "src/tests/skin_flow_fixtures.h"
#include "testing/chromium_page.h"
#include "testing/child_process.h"
#include "testing/loopback_http_server.h"
#include "testing/process.h"
#include "testing/test_programs.h"

namespace command_driver_launch_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::platform::path_to_utf8;

const std::string launch_line = R"({"cmd":"win_launch_codex"})";
// A launch answers with null on success, plain or themed alike, so the tests must look at the
// start report, the port and the log to tell which one happened.
const std::string answered_null = R"({"ok":null})";

// Sends a single launch command to a driver in the host's sandbox and returns its answer lines. A
// test can call launch() again after changing the skin or the lock.
class DriverLaunch : public tvq::test::DriverSkinHost {
 protected:
  std::vector<std::string> launch() { return tvq::test::drive_in(host.sandbox, launch_line + "\n"); }
};

TEST_F(DriverLaunch, WithoutASkinOrWhileAnotherInstanceWorksCodexStartsPlainlyAndThePortIsNotAsked) {
  place_recording_codex();
  choose(std::nullopt);
  EXPECT_EQ(launch(), std::vector{answered_null});
  EXPECT_FALSE(with_port(one_start()));
  EXPECT_EQ(asked.load(), 0);
  // The first Codex is ended and its report removed, so that one_start() below can only see the
  // second start.
  ASSERT_TRUE(tvq::win_engine::close_managed_install_processes(20s, root));
  fs::remove(report);

  choose("aurora");
  // Another process takes the manager's operation lock. Its "token " line says the lock is held;
  // launching before that line would race with it.
  tvq::testing::ChildProcess holder(
      {TVQ_OPLOCK_HOLDER, path_to_utf8(host.sandbox.manager_data() / "operation.lock")});
  ASSERT_TRUE(holder.read_line().value_or("").starts_with("token "));
  EXPECT_EQ(launch(), std::vector{answered_null});
  const auto lines = one_start();
  // Checked on its own, because a report with no lines would also pass the check for a missing
  // port.
  EXPECT_FALSE(lines.empty());
  EXPECT_FALSE(with_port(lines));
  EXPECT_EQ(asked.load(), 0);
}

// The skin "plain" lacks the native theme block. The caller still gets the null answer, and the
// reason shows up in the log alone.
TEST_F(DriverLaunch, ASkinThatCannotBeAppliedIsWarnedAndCodexStartsPlainly) {
  place_recording_codex();
  choose("plain");
  EXPECT_EQ(launch(), std::vector{answered_null});
  const auto lines = one_start();
  EXPECT_FALSE(lines.empty());
  EXPECT_FALSE(with_port(lines));
  EXPECT_NE(tvq::testing::read_file(log_file).find("themed launch failed, falling back to plain launch: update engine "
                                                   "error: 该主题包没有 codexTheme 原生主题块，无法完整应用"),
            std::string::npos);
}

TEST_F(DriverLaunch, ARefusingRoutingGuardStartsNothing) {
  place_recording_codex();
  choose("aurora");
  const fs::path bin = host.root() / "quorix-bin";
  fs::create_directories(bin);
  tvq::test::QuorixComponent::place_shim_in(bin, host.root());
  // The shim's folder goes in front of the old PATH, so it is found before a program of the same
  // name elsewhere, while other tools stay reachable.
  host.sandbox.set_env("PATH", path_to_utf8(bin) + ":" + tvq::testing::process_env("PATH").value_or(""));
  host.sandbox.set_env("TVQ_QUORIX_STATE", path_to_utf8(host.root() / "quorix-state"));
  tvq::testing::write_file(host.root() / "quorix-state" / "script.json",
                           R"({"service": {"exit": 0}, "health": {"stdout": "{\"ok\":true}", "exit": 0}})");
  const auto paths = tvq::app::routing::quorix_paths();
  ASSERT_TRUE(paths);
  // Routing must be saved as switched on before the launch, since this state is what brings the
  // guard into play.
  ASSERT_TRUE(tvq::app::routing::save_managed_state(paths->managed_state, tvq::test::routing_on_state()));

  const auto lines = launch();
  ASSERT_EQ(lines.size(), 1u);
  // Unlike a skin that fails, a refusal by the guard does not fall back to a plain start: the
  // answer is an error.
  EXPECT_TRUE(lines[0].starts_with(R"({"err":)")) << lines[0];
  // A started Codex would write its report a little later, so its absence counts only after a
  // short wait.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(report));
  EXPECT_EQ(asked.load(), 0);
}

TEST_F(DriverLaunch, AChosenSkinOpensAStoppedCodexWithTheSkinInItsPage) {
  if (const auto reason = tvq::testing::HeadlessChromium::missing_reason()) GTEST_SKIP() << *reason;
  const std::uint16_t port = tvq::test::place_stand_in_install(host);
  use_skin_port(port);
  choose("aurora");
  // A config with an unrelated setting is there from the beginning; the launch is expected to add
  // the native theme to it.
  tvq::testing::write_file(tvq::app::native_theme_paths().value().config, "model = \"o3\"\n");

  ASSERT_EQ(launch(), std::vector{answered_null}) << tvq::testing::read_file(log_file);
  tvq::theme::testing::ClientPool client;
  // The probe script runs in the page itself. A non-empty string shows that the skin reached the
  // page and not merely that the launch answered.
  const auto stamp = tvq::test::first_page_answer(client, port, std::string(tvq::theme::STAMP_PROBE_SCRIPT));
  EXPECT_TRUE(stamp.is_string() && !stamp.get<std::string>().empty())
      << stamp.dump() << "\n" << tvq::testing::read_file(log_file);
  // The other half of the theme: the appearance is written to Codex's own config file.
  EXPECT_NE(tvq::testing::read_file(tvq::app::native_theme_paths().value().config).find("appearanceTheme = \"dark\""),
            std::string::npos);
}

}  // namespace command_driver_launch_test
