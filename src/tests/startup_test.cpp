/*
 * Checks the app's setup and its delayed recovery task by recording their effects. The fixture
 * turns callbacks of the setup context into entries of one list, so a test compares the order of
 * effects as well as their presence, while LogCapture shows the log lines written meanwhile. The
 * recovery tests bypass the fixture: they hand the task its flags and their own callbacks, and the
 * flags decide whether it waits, runs or gives up.
 */
#include <gtest/gtest.h>

#include <thread>

#include "src/lib/startup.h"
#include "src/tests/log_capture.h"
#include "testing/sandbox.h"

namespace {

// The optional fields, the health and the window result are inputs that a test sets before the
// setup runs; calls is the output. Left alone, the window result is a success and both optionals
// are empty.
struct SetupFixture : ::testing::Test {
  std::vector<std::string> calls;
  tvq::HealthReport health;
  std::optional<std::string> smoke_id;
  std::optional<std::filesystem::path> log_folder;
  std::expected<void, std::string> window_result;

  // The callbacks capture this and read the fields when they are called, not when the context is
  // built. The context must therefore not outlive the fixture.
  tvq::SetupContext context() {
    return {.create_main_window = [this] { calls.push_back("window"); return window_result; },
            .version = "0.5.9",
            .os = "linux",
            .arch = "x86_64",
            .smoke_run_id = [this] { return smoke_id; },
            .log_folder = [this] { return log_folder; },
            .spawn_blocking = [this](std::function<void()> task) { calls.push_back("spawn"); task(); },
            .recovery_task = [this] { calls.push_back("recovery"); },
            .config_health = [this] { return health; },
            .emit = [this](std::string_view event, std::string_view payload) {
              calls.push_back(std::string(event) + " " + std::string(payload));
            }};
  }
};

}  // namespace

TEST_F(SetupFixture, HealthyStartWritesTheStartLineAndStartsBothTasks) {
  tvq::testing::LogCapture log;
  log_folder = std::filesystem::path("/nonexistent-log-folder");
  ASSERT_TRUE(tvq::setup_app(context()).has_value());
  // Two spawns but one "recovery": the other task leaves no entry of its own. No event entry
  // follows, because healthy settings emit nothing.
  EXPECT_EQ(calls, (std::vector<std::string>{"window", "spawn", "spawn", "recovery"}));
  // The whole list is compared, so a warning about the missing log folder would fail here.
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Tessarin v0.5.9 starting (os=linux, arch=x86_64)"});
}

TEST_F(SetupFixture, RecoveredSettingsWarnAndEmitTheHealth) {
  tvq::testing::LogCapture log;
  smoke_id = "run_1";
  health = {.healthy = false,
            .settings_status = "recovered",
            .provenance_status = "ok",
            .unknown_source = std::nullopt,
            .detail = std::string("settings.json was unreadable; restored \"settings.json.bak\""),
            .payload_json = R"({"settingsStatus":"recovered"})"};
  ASSERT_TRUE(tvq::setup_app(context()).has_value());
  // An entry is the event name, a space and the payload, so this shows that payload_json goes out
  // unaltered and that the emit comes last.
  EXPECT_EQ(calls.back(), R"(app://config-health {"settingsStatus":"recovered"})");
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "Tessarin v0.5.9 starting (os=linux, arch=x86_64)",
                "packaged smoke run id=run_1 data_dir_isolated=true",
                "config health not ok: settings=recovered provenance=ok unknown_source=None "
                "detail=Some(\"settings.json was unreadable; restored \\\"settings.json.bak\\\"\")"}));
}

TEST_F(SetupFixture, WindowFailureStopsEverythingElse) {
  tvq::testing::LogCapture log;
  window_result = std::unexpected(std::string("missing main window config"));
  EXPECT_EQ(tvq::setup_app(context()), window_result);
  EXPECT_EQ(calls, std::vector<std::string>{"window"});
  // Not even the start line is written, so it must come after the window has been made.
  EXPECT_TRUE(log.messages().empty());
}

TEST(StartupRecovery, WaitsForTheGateThenRecoversInOrder) {
  tvq::testing::LogCapture log;
  tvq::app::ShellFlags flags;
  std::vector<std::string> steps;
  tvq::StartupRecoveries recoveries{
      .recover_theme_state = [&] { steps.push_back("theme"); },
      .recover_msix_policy_transactions = [&] { steps.push_back("msix"); return tvq::MsixPolicyRecoverySummary{3, 1, 1, 1}; },
      .recover_install_transactions = [&] { steps.push_back("install"); return tvq::InstallRecoverySummary{2, 0, 0, 1, 0, 1, 0}; },
      .cleanup_staging = [&] { steps.push_back("staging"); return tvq::app::StagingCleanupSummary{4, 2, 2, false}; }};
  std::thread task([&] { tvq::startup_recovery_task(flags, recoveries, std::chrono::milliseconds(1)); });
  // With a poll interval of 1 ms, 30 ms gives the task many chances to start too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(steps.empty());  // still waiting for the gate
  flags.safety_gate_done.store(true);
  task.join();
  EXPECT_EQ(steps, (std::vector<std::string>{"theme", "msix", "install", "staging"}));
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "MSIX policy recovery finished scanned=3 committed=1 rolled_back=1 failed=1",
                "install transaction recovery finished scanned=2 continued=0 rolled_back=0 "
                "completed=1 cleared=0 kept_manual=1 failed=0",
                "staging cleanup completed with failures scanned=4 removed=2 failed=2"}));
}

TEST(StartupRecovery, FailedGateTouchesNothing) {
  tvq::testing::LogCapture log;
  tvq::app::ShellFlags flags;
  // The done flag stays unset, so the task has to return on the failure flag alone; this call runs
  // on the test's own thread and would otherwise keep waiting.
  flags.safety_gate_failed.store(true);
  bool touched = false;
  tvq::StartupRecoveries recoveries{.recover_theme_state = [&] { touched = true; }};
  tvq::startup_recovery_task(flags, recoveries);
  EXPECT_FALSE(touched);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"startup recovery skipped after WebView2 safety gate failure"});
}

TEST(StartupRecovery, CleanRunWritesNothing) {
  tvq::testing::LogCapture log;
  tvq::app::ShellFlags flags;
  flags.safety_gate_done.store(true);
  tvq::startup_recovery_task(flags, tvq::StartupRecoveries{});
  EXPECT_TRUE(log.messages().empty());
}
