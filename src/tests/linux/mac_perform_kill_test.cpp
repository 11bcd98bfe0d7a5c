// A macOS update killed at every step it can die at. One command driver, a
// simulated Mac reading a loopback mirror, runs mac_perform_update and is
// held at each named stop point (after each journal write, after each rename
// of the bundle swap, during the download) while the test copies what a
// SIGKILL there would leave (src/tests/kill_snapshots.h). For each point, a
// fresh driver then starts on that copy (its start-up recoveries run first)
// and nothing may be lost: the bundle is exactly the old or the new tree,
// nothing of the swap is left, the stores read, the status answers, and a
// new perform completes. A fresh install and an uninstall are killed the
// same way: the bundle is then whole or gone, never half a bundle at the
// install path, and repeating the command completes. An uninstall killed
// once the bundle left (before the record is dropped, or half way through
// the purge) keeps the Codex home, whole or in part, until the purge's own
// retry erases it: the bundle is not there to uninstall again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/app/core/paths.h"
#include "src/app/core/provenance.h"
#include "src/app/core/settings_store.h"
#include "platform/path_text.h"
#include "src/tests/driver_session.h"
#include "src/tests/kill_snapshots.h"
#include "src/tests/mac_driver_road.h"
#include "src/tests/mac_update_mirror.h"

namespace mac_perform_kill_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::platform::path_to_utf8;
using tvq::test::DriverSession;
using tvq::test::Tree;
using tvq::test::tree_of;

enum class Scenario { Update, Rollback };

const char* scenario_name(Scenario scenario) {
  return scenario == Scenario::Update ? "update" : "update, check after the swap fails";
}


class KillWorld {
 public:
  explicit KillWorld(Scenario scenario) : scenario_(scenario) {
    m.drive();
    m.install_codex(100, "1.0.0");
    tvq::records::ProvenanceStore store;
    tvq::app::record_provenance(store, path_to_utf8(bundle()), 100, "manager-installed");
    EXPECT_TRUE(tvq::app::save_provenance(store).has_value());
    // The test child as the bundle's program makes an archive long enough
    // to be seen half downloaded.
    first_release_ = m.publish_runnable(110, "1.1.0");
    m.feed({first_release_});
    if (scenario_ == Scenario::Rollback) refuse_installed_bundle(true);
    old_tree = tree_of(bundle());
  }

  // The stand-in codesign refuses the installed path, never the staged one.
  void refuse_installed_bundle(bool refuse) {
    const fs::path file = m.host.tools_folder() / "codesign.fail-for";
    if (refuse) {
      tvq::testing::write_file(file, path_to_utf8(bundle()));
    } else {
      fs::remove(file);
    }
  }

  // One uninterrupted perform, held at each stop point while `at_hold` runs.
  void held_run(const tvq::test::HoldHandler& at_hold) {
    DriverSession driver(at_hold);
    m.pace(16 * 1024, 20ms);
    const json done = tvq::test::mac_plan_arm_perform(driver);
    m.unpace();
    // A rollback is an answered failure; the point is that the run ended.
    EXPECT_TRUE(done.contains("ok") || done.contains("err")) << done;
  }

  // Back to what a kill at `point` left, with the feed of that run.
  void back_to(const tvq::test::KillSnapshots& snapshots, const std::string& point) {
    snapshots.restore(point);
    m.feed({first_release_});
  }

  fs::path bundle() const { return m.installed_bundle(); }

  std::vector<std::string> leftovers() const { return m.swap_leftovers(); }

  tvq::test::MacUpdateMirror m;
  Tree old_tree;

 private:
  Scenario scenario_;
  tvq::test::FeedItem first_release_;
};

// What one kill left, once a fresh driver recovered it: the row of the table.
std::string kill_and_recover(KillWorld& world, const tvq::test::KillSnapshots& snapshots, const std::string& point,
                             const Tree& new_tree) {
  world.back_to(snapshots, point);

  DriverSession driver;
  const json status = driver.ok("mac_status");
  const Tree after = tree_of(world.bundle());
  const std::string copy = after == world.old_tree ? "old" : after == new_tree ? "new" : "mixed";
  EXPECT_NE(copy, "mixed") << point << ": the bundle is neither the old nor the new tree";
  EXPECT_EQ(world.leftovers(), std::vector<std::string>{}) << point;
  EXPECT_TRUE(tvq::test::absent_or_json(tvq::app::manager_data_dir().value() / "settings.json")) << point;
  EXPECT_TRUE(tvq::test::absent_or_json(tvq::app::manager_data_dir().value() / "provenance.json")) << point;

  std::string state = status.value("status", "?");
  if (state == "external") {
    EXPECT_EQ(driver.ok("mac_adopt")["status"], "managed") << point;
    state = "external, adopted";
  }
  // A new perform completes: the same archive after a kill before the swap
  // finished, else a newer build.
  world.refuse_installed_bundle(false);
  if (copy == "new") world.m.feed({world.m.publish(120, "1.2.0")});
  const json done = tvq::test::mac_plan_arm_perform(driver);
  EXPECT_EQ(done.contains("ok") ? done["ok"]["verified"] : done, true) << point;
  EXPECT_EQ(driver.ok("mac_status")["status"], "managed") << point;
  EXPECT_EQ(world.leftovers(), std::vector<std::string>{}) << point << " after the new perform";
  return fmt::format("bundle {}; status {}", copy, state);
}

class MacPerformKill : public ::testing::TestWithParam<Scenario> {};

TEST_P(MacPerformKill, NothingIsLostAtAnyStopPoint) {
  const Scenario scenario = GetParam();
  KillWorld world(scenario);
  tvq::test::KillSnapshots snapshots(world.m.host.sandbox.root());
  // The uninterrupted run rolls back: the new tree is seen where the swap
  // has just put it, before its check.
  const std::string swapped = "after rename install new bundle";
  Tree new_tree;
  world.held_run([&](const std::string& point) {
    snapshots.take(point);
    if (scenario == Scenario::Rollback && point == swapped) new_tree = tree_of(world.bundle());
  });
  if (scenario == Scenario::Update) new_tree = tree_of(world.bundle());
  ASSERT_NE(new_tree, world.old_tree);
  std::vector<std::string> points = snapshots.points();
  for (const char* expected : {"during download", "after journal prepared",
                               "after rename move installed bundle to rollback", "after rename install new bundle"}) {
    EXPECT_NE(std::find(points.begin(), points.end(), expected), points.end()) << expected;
  }
  if (scenario == Scenario::Rollback) std::erase(points, "during download");  // the same download as the update's
  for (const auto& point : points) {
    SCOPED_TRACE(point);
    const std::string row = kill_and_recover(world, snapshots, point, new_tree);
    std::printf("kill point | %s | %s | %s\n", scenario_name(scenario), point.c_str(), row.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, MacPerformKill, ::testing::Values(Scenario::Update, Scenario::Rollback));

namespace mac_install_kill {

// The page's install: plan, then install the planned target.
json plan_install(DriverSession& driver) {
  const json plan = driver.ok("mac_plan_update", {{"simulatedBuild", nullptr}});
  if (!plan.contains("plan") || plan["plan"].is_null()) return plan;
  return driver.send("mac_install", {{"expectedTargetBuild", plan["plan"]["latestBuild"]},
                                     {"expectedTargetVersion", plan["plan"]["latestShortVersion"]}});
}

json arm_uninstall(DriverSession& driver, bool keep) {
  const std::string token = driver.ok("arm_destructive", {{"kind", "uninstall"}});
  return driver.send("mac_uninstall", {{"confirm", true}, {"token", token}, {"keepCodexHome", keep}});
}

enum class Road { Install, Uninstall };

struct FreshWorld {
  explicit FreshWorld(Road road) : road(road) {
    m.drive();
    fs::create_directories(m.host.applications());
    m.feed({m.publish_runnable(110, "1.1.0")});
    if (road == Road::Uninstall) {
      DriverSession driver;
      const json installed = plan_install(driver);
      EXPECT_EQ(installed["ok"]["status"], "managed") << installed;
    }
    // Two entries, so a purge can be caught with one gone and one left.
    tvq::testing::write_file(codex_home() / "config.toml", "model = \"x\"\n");
    tvq::testing::write_file(codex_home() / "sessions" / "one.jsonl", "{}\n");
  }
  fs::path codex_home() const { return m.host.sandbox.home() / ".codex"; }
  // Paced, so the download is always seen half done.
  json run(DriverSession& driver) {
    m.pace(16 * 1024, 20ms);
    json line = road == Road::Install ? plan_install(driver) : arm_uninstall(driver, false);
    m.unpace();
    return line;
  }

  std::vector<std::string> leftovers() const { return m.swap_leftovers(); }

  Road road;
  tvq::test::MacUpdateMirror m;
};

class MacFreshKill : public ::testing::TestWithParam<Road> {};

TEST_P(MacFreshKill, TheBundleIsWholeOrGoneAndTheCommandCompletesAgain) {
  const Road road = GetParam();
  FreshWorld world(road);
  // The whole bundle: the one the world installed, or the install's own.
  Tree whole = tree_of(world.m.installed_bundle());
  tvq::test::KillSnapshots snapshots(world.m.host.sandbox.root());
  {
    DriverSession driver([&](const std::string& point) { snapshots.take(point); });
    const json done = world.run(driver);
    ASSERT_TRUE(done.contains("ok")) << done;
  }
  if (road == Road::Install) whole = tree_of(world.m.installed_bundle());
  ASSERT_FALSE(whole.empty());
  const std::vector<std::string>& points = snapshots.points();
  ASSERT_FALSE(points.empty());
  if (road == Road::Uninstall) {
    EXPECT_NE(std::find(points.begin(), points.end(), "during purge of the Codex home"), points.end());
  }
  for (const auto& point : points) {
    SCOPED_TRACE(point);
    snapshots.restore(point);
    DriverSession driver;
    std::string state = driver.ok("mac_status").value("status", "?");
    const bool present = fs::exists(world.m.installed_bundle());
    if (present) {
      EXPECT_EQ(tree_of(world.m.installed_bundle()), whole);
    }
    EXPECT_EQ(world.leftovers(), std::vector<std::string>{});
    if (state == "external") {
      EXPECT_EQ(driver.ok("mac_adopt")["status"], "managed");
    }
    // Repeating the command completes.
    if (road == Road::Install && !present) {
      EXPECT_EQ(plan_install(driver)["ok"]["status"], "managed");
    }
    if (road == Road::Uninstall && present) {
      EXPECT_EQ(arm_uninstall(driver, false)["ok"]["removed"], true);
    }
    // A bundle already gone is not uninstalled again; what the kill kept of
    // the Codex home goes with the purge's own retry.
    const bool home_left = road == Road::Uninstall && fs::exists(world.codex_home());
    if (road == Road::Uninstall && !present) {
      EXPECT_EQ(arm_uninstall(driver, false)["ok"]["removed"], false);
      if (home_left) {
        const std::string token = driver.ok("arm_destructive", {{"kind", "uninstall"}});
        const json retried = driver.send(
            "retry_ancillary",
            {{"request", {{"path", nullptr}, {"actions", {"purge_user_data"}}, {"purgeUserData", true}}},
             {"confirm", true},
             {"token", token}});
        EXPECT_EQ(retried["ok"]["outcome"]["cleanup"]["state"], "ok") << retried;
      }
    }
    if (road == Road::Uninstall) {
      EXPECT_FALSE(fs::exists(world.codex_home()));
    }
    EXPECT_EQ(driver.ok("mac_status")["status"], road == Road::Install ? "managed" : "none");
    EXPECT_EQ(world.leftovers(), std::vector<std::string>{});
    std::printf("kill point | %s | %s | bundle %s; status %s%s\n", road == Road::Install ? "install" : "uninstall",
                point.c_str(), present ? "whole" : "gone", state.c_str(),
                home_left ? "; Codex home left until the purge is retried" : "");
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, MacFreshKill, ::testing::Values(Road::Install, Road::Uninstall));

}  // namespace mac_install_kill

namespace mac_historical_kill {

constexpr const char* older_tag = "codex-app-1.5.0";
constexpr const char* image_name = "Codex-mac-arm64.dmg";

// A managed Codex at build 200 and an older release, 1.5.0, whose disk
// image is installed over it with Codex's own updater switched off.
struct HistoricalWorld {
  HistoricalWorld() {
    m.install_codex(200, "2.0.0");
    tvq::records::ProvenanceStore store;
    tvq::app::record_provenance(store, path_to_utf8(m.installed_bundle()), 200, "manager-installed");
    EXPECT_TRUE(tvq::app::save_provenance(store).has_value());
    // The test child as the program makes the image long enough to be seen
    // half downloaded.
    m.publish_release("1.5.0", {{image_name, m.archive({.version = "150", .short_version = "1.5.0"},
                                                       tvq::testing::test_child_program())}});
    m.drive();
    old_tree = tree_of(m.installed_bundle());
  }

  json run(DriverSession& driver) {
    const json status = driver.ok("mac_status");
    const json installed = status.value("installed", json());
    const std::string token = driver.ok("arm_destructive", {{"kind", "update"}});
    return driver.send("mac_install_historical_release",
                       {{"confirm", true},
                        {"token", token},
                        {"releaseTag", older_tag},
                        {"assetName", image_name},
                        {"localPath", nullptr},
                        {"architecture", "arm64"},
                        {"blockUpdates", true},
                        {"expectedCurrentPath", installed.is_object() ? installed["path"] : json()},
                        {"expectedCurrentBuild", installed.is_object() ? installed["build"] : json()}});
  }

  bool updates_blocked() const {
    return tvq::app::load_settings(tvq::app::manager_data_dir(), m.host.state->host).settings.disable_codex_self_updates;
  }
  bool sparkle_off() const {
    return m.host.user_environment->value("CODEX_SPARKLE_ENABLED") == std::optional<std::string>("false");
  }

  std::vector<std::string> leftovers() const { return m.swap_leftovers(); }

  tvq::test::MacUpdateMirror m;
  Tree old_tree;
};

TEST(MacHistoricalKill, NothingIsLostAtAnySwapStep) {
  HistoricalWorld world;
  tvq::test::KillSnapshots snapshots(world.m.host.sandbox.root());
  {
    DriverSession driver([&](const std::string& point) { snapshots.take(point); });
    world.m.pace(16 * 1024, 20ms);
    const json done = world.run(driver);
    world.m.unpace();
    ASSERT_TRUE(done.contains("ok")) << done;
  }
  const Tree new_tree = tree_of(world.m.installed_bundle());
  EXPECT_TRUE(world.updates_blocked());
  const std::vector<std::string>& points = snapshots.points();
  for (const char* expected : {"during download", "after journal prepared",
                               "after rename move installed bundle to rollback", "after journal old-moved",
                               "after rename install new bundle", "after journal new-installed",
                               "after journal completed"}) {
    EXPECT_NE(std::find(points.begin(), points.end(), expected), points.end()) << expected;
  }
  for (const auto& point : points) {
    SCOPED_TRACE(point);
    snapshots.restore(point);
    DriverSession driver;
    std::string state = driver.ok("mac_status").value("status", "?");
    const Tree after = tree_of(world.m.installed_bundle());
    const std::string copy = after == world.old_tree ? "old" : after == new_tree ? "new" : "mixed";
    EXPECT_NE(copy, "mixed");
    EXPECT_EQ(world.leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(tvq::test::absent_or_json(tvq::app::manager_data_dir().value() / "settings.json"));
    EXPECT_TRUE(tvq::test::absent_or_json(tvq::app::manager_data_dir().value() / "provenance.json"));
    // The updater choice and the bundle go together: the old bundle keeps
    // the choice from before, and the setting and the switch agree.
    if (copy == "old") {
      EXPECT_FALSE(world.updates_blocked());
    }
    EXPECT_EQ(world.updates_blocked(), world.sparkle_off());
    const std::string policy = world.updates_blocked() ? "updater off" : "updater as before";
    if (state == "external") {
      EXPECT_EQ(driver.ok("mac_adopt")["status"], "managed");
      state = "external, adopted";
    }
    // Repeating the install completes.
    const json again = world.run(driver);
    EXPECT_EQ(again.contains("ok") ? again["ok"]["status"] : again, "managed");
    EXPECT_EQ(tree_of(world.m.installed_bundle()), new_tree);
    EXPECT_TRUE(world.updates_blocked());
    EXPECT_EQ(world.leftovers(), std::vector<std::string>{});
    std::printf("kill point | historical install | %s | bundle %s; status %s; %s\n", point.c_str(), copy.c_str(),
                state.c_str(), policy.c_str());
  }
}

}  // namespace mac_historical_kill

}  // namespace mac_perform_kill_test
