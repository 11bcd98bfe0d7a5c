#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log.h"
#include "src/lib/safety_gate.h"

namespace {

// Records every call the gate makes, in order, and the log messages.
struct GateFixture : ::testing::Test {
  tvq::app::ShellFlags flags;
  std::vector<std::string> calls;
  std::vector<std::string> lines;
  std::expected<void, std::string> harden_result;
  bool ready = false;

  void SetUp() override {
    tvq::log::Options options;
    options.to_stdout = false;
    options.sinks.push_back([this](tvq::log::Level level, std::string_view, std::string_view line) {
      lines.push_back(std::string(tvq::log::level_name(level)) + " " +
                      std::string(line.substr(line.rfind("] ") + 2)));
    });
    tvq::log::init(std::move(options));
  }
  void TearDown() override { tvq::log::init({}); }

  tvq::shell::SafetyGate gate() {
    return {.flags = flags,
            .window_label = "main",
            .harden = [this] { return harden_result; },
            .frontend_ready_or_degraded = [this] { return ready; },
            .restore_main_window = [this](std::string_view r) { calls.push_back("restore " + std::string(r)); },
            .show_startup_error_box =
                [this](const std::string& text) {
                  EXPECT_TRUE(flags.safety_gate_failed.load());
                  EXPECT_FALSE(flags.quit_approved.load());
                  calls.push_back("box " + text);
                },
            .request_exit = [this](int code) {
              EXPECT_TRUE(flags.quit_approved.load());
              calls.push_back("exit " + std::to_string(code));
            }};
  }
};

}  // namespace

TEST_F(GateFixture, PassedGateOpensTheWindowWhenTheFrontEndGotThereFirst) {
  ready = true;
  tvq::shell::webview_safety_gate(gate());
  EXPECT_TRUE(flags.safety_gate_done.load());
  EXPECT_EQ(calls, std::vector<std::string>{"restore webview-safety-gate"});
  EXPECT_EQ(lines, std::vector<std::string>{
                       "INFO disabled native WebView2 browser accelerators and opened window=main"});
}

TEST_F(GateFixture, PassedGateWaitsForTheFrontEnd) {
  tvq::shell::webview_safety_gate(gate());
  EXPECT_TRUE(flags.safety_gate_done.load());
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(lines, std::vector<std::string>{
                       "INFO disabled native WebView2 browser accelerators window=main; waiting "
                       "for frontend readiness"});
}

TEST_F(GateFixture, FailedGateShowsOneBoxThenExitsWithOne) {
  harden_result = std::unexpected(std::string("developer extras setting did not take effect"));
  ready = true;
  tvq::shell::webview_safety_gate(gate());
  EXPECT_FALSE(flags.safety_gate_done.load());
  EXPECT_TRUE(flags.safety_gate_failed.load());
  EXPECT_TRUE(flags.quit_approved.load());
  const std::string failure =
      "failed to disable browser accelerators window=main: developer extras setting did not "
      "take effect";
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "box The secure Windows interface could not be initialized. The app will "
                       "close.\n\n" + failure,
                       "exit 1"}));
  EXPECT_EQ(lines, std::vector<std::string>{"ERROR WebView2 release safety gate failed: " + failure});
}

TEST_F(GateFixture, AWindowThatCannotBeBuiltShowsTheBoxWithTheFailureThenExitsWithOne) {
  const std::string failure = "no WebView2 runtime is installed";
  tvq::shell::fail_main_window(gate(), failure);
  EXPECT_FALSE(flags.safety_gate_done.load());
  EXPECT_TRUE(flags.safety_gate_failed.load());
  EXPECT_TRUE(flags.quit_approved.load());
  EXPECT_EQ(calls, (std::vector<std::string>{
                       "box The secure Windows interface could not be initialized. The app will "
                       "close.\n\n" + failure,
                       "exit 1"}));
  EXPECT_EQ(lines, std::vector<std::string>{"ERROR main window could not be built window=main: " + failure});
}
