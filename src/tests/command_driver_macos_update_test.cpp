// The macOS update road driven from outside: one command driver as a
// simulated Mac, reading a loopback mirror's feed and archives
// (src/tests/mac_update_mirror.h), one command at a time as the page sends
// them. Native only.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/core/paths.h"
#include "src/app/core/provenance.h"
#include "src/tests/driver_session.h"
#include "src/tests/mac_driver_road.h"
#include "src/tests/mac_update_mirror.h"

namespace command_driver_macos_update_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::test::DriverSession;
using tvq::test::tree_of;

// Takes a simulated Mac with build 100 installed through plan, arm and perform against a loopback
// feed, with a separate stage step in the first test. The road keeps a tree of the installed
// bundle, so the failing runs can show that the old build is unchanged or restored. Each perform
// carries the expectation drawn from the plan and a token armed beforehand. The same token then
// looks up how the operation ended, read as "none" when the answer has no state.
std::string completion(DriverSession& driver, const std::string& token) {
  return driver.ok("get_operation_completion", {{"token", token}}).value("state", "none");
}

struct Road {
  Road() {
    m.drive();
    // Placed without a manager's record, so the status starts as external and becomes managed only
    // through a successful update.
    m.install_codex(100, "1.0.0");
    m.feed({m.publish(110, "1.1.0")});
    // Taken once the bundle is in place and before any driver runs, as the baseline for the
    // failing updates.
    before = tree_of(m.installed_bundle());
  }
  std::string arm(DriverSession& driver) { return driver.ok("arm_destructive", {{"kind", "update"}}); }

  tvq::test::MacUpdateMirror m;
  tvq::test::Tree before;
};

}  // namespace

TEST(CommandDriverMacosUpdate, StatusPlanStageArmPerformManagesTheNewBuild) {
  Road road;
  const fs::path events = road.m.host.root() / "events.txt";
  // Set before the driver is created, so that it starts with the events file already named.
  road.m.host.sandbox.set_env("TVQ_DRIVER_EVENTS_FILE", tvq::platform::path_to_utf8(events));
  DriverSession driver;
  EXPECT_EQ(driver.ok("mac_status")["status"], "external");
  const json plan = driver.ok("mac_plan_update", {{"simulatedBuild", nullptr}});
  EXPECT_EQ(plan["plan"]["latestBuild"], 110) << plan;
  EXPECT_EQ(plan["plan"]["strategy"], json({{"kind", "full"}}));
  const json staged = driver.ok("mac_stage_update", json::object());
  EXPECT_EQ(staged["verified"], true) << staged;
  // The stage's guard is gone before its answer.
  EXPECT_EQ(driver.ok("get_operation_snapshot"), json());

  const std::string token = road.arm(driver);
  // The plan was made before staging, but the feed has not changed since, so its expectation still
  // holds.
  const json done = tvq::test::mac_perform(driver, tvq::test::mac_confirmed_expectation(plan), token);
  EXPECT_EQ(done["ok"]["verified"], true) << done;
  EXPECT_EQ(done["ok"]["toBuild"], 110);
  EXPECT_EQ(completion(driver, token), "succeeded");
  const json status = driver.ok("mac_status");
  EXPECT_EQ(status["status"], "managed") << status;
  EXPECT_EQ(status["installed"]["build"], 110);
  // Compares whole trees, so a bundle with the right build number but a missing or altered file
  // still fails.
  EXPECT_EQ(tree_of(road.m.installed_bundle()), tree_of(road.m.host.root() / "layout-1" / "Codex.app"));

  // The stage's download went to the page as the macOS event.
  std::istringstream lines(tvq::testing::read_file(events));
  int progress = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("mac://download-progress ")) continue;
    ++progress;
    // A line is the event name, a space and the JSON payload; cutting after the first space leaves
    // the payload.
    const json payload = json::parse(line.substr(line.find(' ') + 1));
    EXPECT_TRUE(payload.contains("operationId") && payload.contains("source")) << line;
  }
  // Without this the loop would also pass on a file with no progress lines at all.
  EXPECT_GT(progress, 0);
}

TEST(CommandDriverMacosUpdate, AFeedChangedAfterThePlanIsStale) {
  Road road;
  DriverSession driver;
  const json plan = driver.ok("mac_plan_update", {{"simulatedBuild", nullptr}});
  // The plan expects 110 and the feed now offers 120, so the perform must notice the difference
  // instead of installing a build nobody confirmed.
  road.m.feed({road.m.publish(120, "1.2.0")});
  const std::string token = road.arm(driver);
  const json done = tvq::test::mac_perform(driver, tvq::test::mac_confirmed_expectation(plan), token);
  EXPECT_EQ(done["err"]["code"], "stale_expectation") << done;
  EXPECT_EQ(completion(driver, token), "failed-before-commit");
  // No request for the new archive means the refusal came before any download of it.
  EXPECT_EQ(road.m.requests("/Codex-120.zip"), 0u);
  EXPECT_EQ(tree_of(road.m.installed_bundle()), road.before);
}

TEST(CommandDriverMacosUpdate, ABadSignatureChangesNothing) {
  Road road;
  auto item = road.m.publish(110, "1.1.0");
  // A signature made over other content. The feed entry still reads normally, so the plan succeeds
  // and the mismatch surfaces only in the perform.
  item.signature = tvq::test::sign("another archive");
  road.m.feed({item});
  DriverSession driver;
  const json plan = driver.ok("mac_plan_update", {{"simulatedBuild", nullptr}});
  const std::string token = road.arm(driver);
  const json done = tvq::test::mac_perform(driver, tvq::test::mac_confirmed_expectation(plan), token);
  EXPECT_EQ(done["err"]["code"], "signature") << done;
  EXPECT_EQ(completion(driver, token), "failed-before-commit");
  EXPECT_EQ(tree_of(road.m.installed_bundle()), road.before);
  // The failed attempt must also clear away its staging folder, not just leave the bundle alone.
  EXPECT_FALSE(fs::exists(road.m.host.applications() / ".zorv-tessarin-staging"));
  EXPECT_EQ(driver.ok("mac_status")["installed"]["build"], 100);
}

TEST(CommandDriverMacosUpdate, AGateFailureAfterTheSwapRollsBack) {
  Road road;
  tvq::testing::write_file(road.m.host.tools_folder() / "codesign.fail-for",
                           tvq::platform::path_to_utf8(road.m.installed_bundle()));
  DriverSession driver;
  const json plan = driver.ok("mac_plan_update", {{"simulatedBuild", nullptr}});
  const std::string token = road.arm(driver);
  const json done = tvq::test::mac_perform(driver, tvq::test::mac_confirmed_expectation(plan), token);
  // A rollback is answered under "ok" with rolledBack set, not as an error; the completion state
  // tells it apart from a success.
  EXPECT_EQ(done["ok"]["rolledBack"], true) << done;
  EXPECT_EQ(completion(driver, token), "rolled-back");
  // The swap had already happened, so an equal tree here means the old bundle was put back whole.
  EXPECT_EQ(tree_of(road.m.installed_bundle()), road.before);
  EXPECT_FALSE(fs::exists(road.m.host.applications() / ".zorv-tessarin-staging"));
}

}  // namespace command_driver_macos_update_test
