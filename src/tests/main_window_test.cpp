#include <gtest/gtest.h>

#include "src/lib/main_window.h"
#include "src/tests/shell_fakes.h"

namespace main_window_test {

using namespace tvq;

namespace {

class MainWindow : public test::ShellFixture {
 public:
  MainWindow() { flags.safety_gate_done = true; }
};

}  // namespace

TEST_F(MainWindow, RestoreBeforeTheSafetyGateIsDeferred) {
  flags.safety_gate_done = false;
  restore_main_window(shell, "frontend-ready");
  EXPECT_EQ(journal.entries(), std::vector<std::string>{
                                   "log INFO zorv_tessarin_lib main window restore deferred "
                                   "reason=frontend-ready WebView2 safety gate incomplete"});
}

TEST_F(MainWindow, RestoreWithoutWindow) {
  windows.window.reset();
  restore_main_window(shell, "single-instance");
  EXPECT_EQ(journal.logs(), std::vector<std::string>{
                                "ERROR zorv_tessarin_lib main window restore failed "
                                "reason=single-instance error=window-missing"});
}

TEST_F(MainWindow, RestoreRunsEveryStepAndReportsFailuresAfterwards) {
  window().failures = {{"unminimize", "u broke"}, {"focus", "f broke"}};
  restore_main_window(shell, "frontend-ready");
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{
                "window unminimize",
                "window show",
                "window focus",
                "log WARN zorv_tessarin_lib main window restore step failed "
                "reason=frontend-ready step=unminimize error=u broke",
                "log WARN zorv_tessarin_lib main window restore step failed "
                "reason=frontend-ready step=focus error=f broke",
                "window is_focused",
                "window attention",
                "log INFO zorv_tessarin_lib main window requested user attention "
                "reason=frontend-ready",
                "log INFO zorv_tessarin_lib main window restored reason=frontend-ready "
                "focused=true degraded=true",
            }));
}

TEST_F(MainWindow, UnfocusedOrUnknownFocusIsDegraded) {
  struct Case {
    std::optional<bool> focused;
    std::vector<std::string> logs;
  } cases[] = {
      {true,
       {"INFO zorv_tessarin_lib main window restored reason=r focused=true degraded=false"}},
      {false,
       {"INFO zorv_tessarin_lib main window requested user attention reason=r",
        "INFO zorv_tessarin_lib main window restored reason=r focused=false degraded=true"}},
      {std::nullopt,
       {"WARN zorv_tessarin_lib main window focus probe failed reason=r error=probe broke",
        "INFO zorv_tessarin_lib main window requested user attention reason=r",
        "INFO zorv_tessarin_lib main window restored reason=r focused=false degraded=true"}},
  };
  for (const auto& c : cases) {
    journal.clear();
    window().focused = c.focused;
    restore_main_window(shell, "r");
    EXPECT_EQ(journal.logs(), c.logs);
  }
}

TEST_F(MainWindow, AttentionRequest) {
  request_main_window_attention(shell, "single-instance-queued");
  window().failures["attention"] = "no taskbar";
  request_main_window_attention(shell, "menu-close-failed");
  windows.window.reset();
  request_main_window_attention(shell, "shell-event-queued");
  EXPECT_EQ(journal.logs(),
            (std::vector<std::string>{
                "INFO zorv_tessarin_lib main window requested user attention "
                "reason=single-instance-queued",
                "WARN zorv_tessarin_lib main window request-attention failed "
                "reason=menu-close-failed error=no taskbar",
                "ERROR zorv_tessarin_lib main window unavailable reason=shell-event-queued",
            }));
  EXPECT_EQ(journal.count("window show"), 0u);
  EXPECT_EQ(journal.count("window focus"), 0u);
}

}  // namespace main_window_test
