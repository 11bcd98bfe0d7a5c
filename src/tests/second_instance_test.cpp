#include <gtest/gtest.h>

#include "src/lib/readiness.h"
#include "src/lib/second_instance.h"
#include "src/tests/shell_fakes.h"

namespace second_instance_test {

using namespace tvq;

namespace {

class SecondInstance : public test::ShellFixture {
 public:
  app::FrontendReadiness load_page() {
    on_page_load(shell, "main", PageLoadEvent::Started);
    on_page_load(shell, "main", PageLoadEvent::Finished);
    return current();
  }
};

}  // namespace

TEST_F(SecondInstance, HandsArgumentsToDeepLinksAndLogsCounts) {
  flags.safety_gate_done = true;
  const auto r = load_page();
  ASSERT_TRUE(accept_frontend_ready(shell, "en", r.generation, r.token));
  journal.clear();
  const std::vector<std::string> args{"zorv-tessarin", "zorvcodex://skin/install?id=x"};
  on_second_instance(shell, args, "");
  EXPECT_EQ(deep_link_calls, std::vector<std::vector<std::string>>{args});
  EXPECT_EQ(journal.logs().front(),
            "INFO zorv_tessarin_lib single-instance activation requested args_count=2 "
            "cwd_present=false");
  EXPECT_EQ(journal.logs().back(),
            "INFO zorv_tessarin_lib main window restored reason=single-instance focused=true "
            "degraded=false");
}

TEST_F(SecondInstance, WithoutDeepLinkPluginStillActivates) {
  flags.safety_gate_done = true;
  shell.deep_links = nullptr;
  load_page();
  timer.fire(0);  // degraded
  journal.clear();
  on_second_instance(shell, {}, "/tmp");
  EXPECT_EQ(journal.logs(),
            (std::vector<std::string>{
                "INFO zorv_tessarin_lib single-instance activation requested args_count=0 "
                "cwd_present=true",
                "INFO zorv_tessarin_lib main window restored reason=single-instance focused=true "
                "degraded=false",
            }));
}

TEST_F(SecondInstance, BeforeGateAndReadinessIsPendingUntilTheAnswer) {
  const auto r = load_page();
  journal.clear();
  on_second_instance(shell, {"zorv-tessarin"}, "/home/u");
  EXPECT_EQ(journal.logs(),
            (std::vector<std::string>{
                "INFO zorv_tessarin_lib single-instance activation requested args_count=1 "
                "cwd_present=true",
                "INFO zorv_tessarin_lib single-instance activation queued WebView2 safety gate "
                "incomplete",
                "INFO zorv_tessarin_lib main window requested user attention "
                "reason=single-instance-webview-gated",
            }));
  flags.safety_gate_done = true;
  journal.clear();
  ASSERT_TRUE(accept_frontend_ready(shell, "en", r.generation, r.token));
  EXPECT_EQ(journal.logs().back(),
            "INFO zorv_tessarin_lib main window restored reason=frontend-ready-single-instance "
            "focused=true degraded=false");
}

TEST_F(SecondInstance, AfterGateWhileWaitingIsQueued) {
  flags.safety_gate_done = true;
  load_page();
  journal.clear();
  on_second_instance(shell, {"a"}, "/");
  EXPECT_EQ(journal.logs(),
            (std::vector<std::string>{
                "INFO zorv_tessarin_lib single-instance activation requested args_count=1 "
                "cwd_present=true",
                "INFO zorv_tessarin_lib single-instance activation queued frontend_ready=false",
                "INFO zorv_tessarin_lib main window requested user attention "
                "reason=single-instance-queued",
            }));
  EXPECT_EQ(journal.count("window show"), 0u);
}

TEST_F(SecondInstance, BeforeGateWhileReadyLeavesNothingPending) {
  const auto r = load_page();
  ASSERT_TRUE(accept_frontend_ready(shell, "en", r.generation, r.token));
  on_second_instance(shell, {}, "");
  // A later page load's answer does not restore for the single instance.
  flags.safety_gate_done = true;
  const auto next = load_page();
  journal.clear();
  ASSERT_TRUE(accept_frontend_ready(shell, "en", next.generation, next.token));
  EXPECT_EQ(journal.logs().back(),
            "INFO zorv_tessarin_lib main window restored reason=frontend-ready focused=true "
            "degraded=false");
}

}  // namespace second_instance_test
