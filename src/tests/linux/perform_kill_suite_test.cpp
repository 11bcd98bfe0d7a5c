// An install or update killed at every step it can die at. One command
// driver, a simulated Windows host, runs win_perform_update and is held at
// each named stop point (after the unpack, after each journal write, after
// each folder move of the portable swap, during the download) while the test copies what a
// SIGKILL there would leave (src/tests/kill_snapshots.h). For each point, a
// fresh driver then starts on that copy (its start-up recoveries run first)
// and nothing may be lost: the install root holds exactly the old or the new
// copy, nothing of the swap is left, the stores read, the Codex home is
// untouched, the status answers, and a new install completes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/app/core/host.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/app/core/staging.h"
#include "platform/path_text.h"
#include "src/tests/codex_test_package.h"
#include "src/tests/driver_session.h"
#include "src/tests/historical_mirror.h"
#include "src/tests/kill_snapshots.h"
#include "src/tests/simulated_windows_host.h"
#include "src/tests/windows_install_world.h"
#include "testing/file_system.h"
#include "testing/net/release_mirror.h"

namespace perform_kill_suite_test {

namespace fs = std::filesystem;

// A process can end between the listing of /proc and the read of its files,
// which then fails (ESRCH); libstdc++'s streams throw on that. Gone reads as
// empty.
std::string read_proc_file(const fs::path& file) {
  std::string text;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

// The tools a manager starts end with it (on Windows their job closes with
// it; here the kernel kills each when the manager's forking thread ends):
// a curl left writing the partial file while the next session resumes the
// same file would make the package arrive longer than announced. The killed
// driver's downloads into this world's sandbox must end on their own; a
// killed writer's last write may still land, so the next session starts
// only once they have.
void expect_downloads_end_with_driver(const fs::path& sandbox) {
  const std::string root = tvq::platform::path_to_utf8(sandbox);
  std::vector<pid_t> writers;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const std::string line = read_proc_file(entry.path() / "cmdline");
    std::vector<std::string> args;
    for (std::size_t at = 0; at < line.size();) {
      const std::size_t end = std::min(line.find('\0', at), line.size());
      args.push_back(line.substr(at, end - at));
      at = end + 1;
    }
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-o" && args[i + 1].starts_with(root)) {
        writers.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
    }
  }
  // Gone, or a zombie nobody reaps.
  const auto running = [](pid_t pid) {
    const std::string stat = read_proc_file(fmt::format("/proc/{}/stat", pid));
    const auto state_at = stat.rfind(") ");
    return state_at != std::string::npos && state_at + 2 < stat.size() && stat[state_at + 2] != 'Z' &&
           stat[state_at + 2] != 'X';
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (const pid_t pid : writers) {
    while (running(pid) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(running(pid)) << "a download outlived the killed driver: pid " << pid;
  }
}
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::platform::path_to_utf8;

using tvq::test::Tree;
using tvq::test::tree_of;

enum class Scenario { Fresh, Update, Rollback };

const char* scenario_name(Scenario scenario) {
  switch (scenario) {
    case Scenario::Fresh: return "fresh install";
    case Scenario::Update: return "update";
    case Scenario::Rollback: break;
  }
  return "update, health check fails";
}

class KillWorld {
 public:
  explicit KillWorld(Scenario scenario) : scenario_(scenario) {
    tvq::test::drive_as_simulated_windows(host, mirror, settings_file());
    records_settings();
    tvq::testing::write_file(host.sandbox.codex_home() / "config.toml", "model = \"kept\"\n");
    tvq::testing::write_file(host.sandbox.codex_home() / "sessions" / "one.jsonl", "{}\n");
    publish(old_release);
    if (scenario_ != Scenario::Fresh) {
      tvq::test::DriverSession driver;
      EXPECT_EQ(tvq::test::plan_arm_perform(driver)["ok"]["success"], true);
      publish(scenario_ == Scenario::Rollback ? unhealthy_release : new_release);
    }
    old_tree = tree_of(root());
    home_tree = tree_of(host.sandbox.codex_home());
  }
  ~KillWorld() {
    for (const auto& folder : {root(), root().parent_path()}) (void)tvq::test::quick_close(5s, folder);
  }

  void publish(const tvq::test::CodexTestPackage& package) {
    mirror.publish(tvq::testing::MirrorRelease{
        .manifest = tvq::test::mirror_manifest(package).dump(),
        .checksums = package.checksum_line,
        .packages = {{"win-x64", package.bytes}},
    });
    const auto url = tvq::app::release_feed_urls(mirror.base()).win_x64;
    host.sign_as_publisher(tvq::app::download_cache_path(url, package.moniker + ".msix").value());
  }

  // One uninterrupted perform, held at each stop point while `at_hold`
  // runs; it ends with the perform's own answer.
  void held_run(const tvq::test::HoldHandler& at_hold) {
    tvq::test::DriverSession driver(at_hold);
    mirror.throttle(32 * 1024, 20ms);
    const json done = tvq::test::plan_arm_perform(driver);
    mirror.unthrottle();
    // A rollback is an answered failure; the point is that the run ended.
    EXPECT_TRUE(done.contains("ok") || done.contains("err")) << done;
  }

  // Runs the perform until the download is under way and kills the driver
  // there for real: the copies above show what a kill leaves, this shows
  // that the download dies with the driver.
  void kill_during_download() {
    host.sandbox.set_env("TVQ_DRIVER_STOP_AT", "during download");
    tvq::test::DriverSession driver;
    host.sandbox.set_env("TVQ_DRIVER_STOP_AT", std::nullopt);
    mirror.throttle(32 * 1024, 20ms);
    const json line = tvq::test::plan_arm_perform(driver);
    driver.kill();
    expect_downloads_end_with_driver(host.sandbox.root());
    mirror.unthrottle();
    EXPECT_EQ(line, json({{"stopped", "during download"}}));
  }

  // The release the perform installs: a recovery that publishes a newer one
  // is followed by a recovery from the copy of a run that installed this.
  const tvq::test::CodexTestPackage& in_flight() const {
    return scenario_ == Scenario::Fresh ? old_release : scenario_ == Scenario::Update ? new_release : unhealthy_release;
  }

  // Back to what a kill at `point` left: every program the last recovery
  // started from the install folders ended, the sandbox as copied, the
  // release in flight published.
  void back_to(const tvq::test::KillSnapshots& snapshots, const std::string& point) {
    for (const auto& folder : {root(), root().parent_path()}) (void)tvq::test::quick_close(5s, folder);
    snapshots.restore(point);
    publish(in_flight());
  }

  fs::path root() const { return host.default_install_root(); }
  fs::path settings_file() const { return host.root() / "driver-windows.json"; }

  // What the swap may leave: journals, the old copy's backup, staging.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    const fs::path journals = tvq::app::manager_data_dir().value() / "install-transactions";
    for (const auto& entry : fs::directory_iterator(journals, ec)) {
      out.push_back("journal " + path_to_utf8(entry.path().filename()));
    }
    for (const auto& entry : fs::directory_iterator(root().parent_path(), ec)) {
      const std::string name = path_to_utf8(entry.path().filename());
      if (name.starts_with("Codex.rollback-")) out.push_back(name);
    }
    for (const auto& entry : fs::directory_iterator(root().parent_path() / ".zorv-tessarin-staging", ec)) {
      const std::string name = path_to_utf8(entry.path().filename());
      if (name.starts_with("portable-")) out.push_back(name);
    }
    return out;
  }

  tvq::test::SimulatedWindowsHost host;
  tvq::testing::ReleaseMirror mirror;
  const tvq::test::CodexTestPackage old_release = tvq::test::build_codex_release("26.1.3", true);
  const tvq::test::CodexTestPackage new_release = tvq::test::build_codex_release("26.2.0", true);
  const tvq::test::CodexTestPackage unhealthy_release = tvq::test::build_codex_release("26.2.0", false);
  const tvq::test::CodexTestPackage final_release = tvq::test::build_codex_release("27.0.0", true);
  Tree old_tree;
  Tree home_tree;

 private:
  void records_settings() {
    auto settings = tvq::app::default_settings(host.state->host);
    settings.windows_install_mode = "portable";
    ASSERT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()).has_value());
  }
  Scenario scenario_;
};


// What one kill left, once a fresh driver recovered it: the row of the table.
// `new_tree` is the root holding the whole new copy.
std::string kill_and_recover(KillWorld& world, const tvq::test::KillSnapshots& snapshots, Scenario scenario,
                             const std::string& point, const Tree& new_tree) {
  world.back_to(snapshots, point);
  const bool during_download = point == "during download";

  tvq::test::DriverSession driver;
  const json status = driver.ok("win_status");
  const Tree after = tree_of(world.root());
  std::string copy = after == world.old_tree ? "old" : after == new_tree ? "new" : "mixed";
  if (copy == "old" && after.empty()) copy = "none (as before)";
  EXPECT_NE(copy, "mixed") << point << ": the root holds neither the old nor the new copy";
  if (scenario != Scenario::Fresh) {
    EXPECT_FALSE(after.empty()) << point << ": the install is gone";
  }
  EXPECT_EQ(world.leftovers(), std::vector<std::string>{}) << point;
  EXPECT_TRUE(tvq::test::absent_or_json(tvq::app::manager_data_dir().value() / "settings.json")) << point;
  EXPECT_TRUE(tvq::test::absent_or_json(tvq::app::manager_data_dir().value() / "provenance.json")) << point;
  EXPECT_EQ(tree_of(world.host.sandbox.codex_home()), world.home_tree) << point;

  std::string state = status.value("status", "?");
  if (state == "external") {
    EXPECT_EQ(driver.ok("win_adopt")["status"], "managed") << point;
    state = "external, adopted";
  }
  // A new perform completes: the same package continued after a kill in its
  // download, else a newer release.
  if (!during_download) world.publish(world.final_release);
  const auto asked = world.mirror.requests().size();
  const json done = tvq::test::plan_arm_perform(driver);
  EXPECT_EQ(done.contains("ok") ? done["ok"]["success"] : done, true) << point;
  if (during_download) {
    const auto requests = world.mirror.requests();
    bool continued = false;
    for (std::size_t i = asked; i < requests.size(); ++i) {
      continued = continued || (requests[i].path.ends_with("latest/win-x64") && requests[i].range.has_value());
    }
    EXPECT_TRUE(continued) << "the download started over";
  }
  EXPECT_EQ(driver.ok("win_status")["status"], "managed") << point;
  return fmt::format("root {}; status {}", copy, state);
}

class PerformKill : public ::testing::TestWithParam<Scenario> {};

TEST_P(PerformKill, NothingIsLostAtAnyStopPoint) {
  const Scenario scenario = GetParam();
  KillWorld world(scenario);
  tvq::test::KillSnapshots snapshots(world.host.sandbox.root());
  // The uninterrupted run rolls back, so the new copy is seen where the swap
  // has just put it, before its health check.
  const std::string swapped = "after rename install portable payload";
  Tree new_tree;
  world.held_run([&](const std::string& point) {
    snapshots.take(point);
    if (scenario == Scenario::Rollback && point == swapped) new_tree = tree_of(world.root());
  });
  if (scenario != Scenario::Rollback) new_tree = tree_of(world.root());
  ASSERT_NE(new_tree, world.old_tree);
  std::vector<std::string> points = snapshots.points();
  ASSERT_NE(std::find(points.begin(), points.end(), "during download"), points.end());
  ASSERT_NE(std::find(points.begin(), points.end(), "after journal prepared"), points.end());
  ASSERT_NE(std::find(points.begin(), points.end(), swapped), points.end());
  // Unpacked beside the install root, before any journal names the folder.
  ASSERT_NE(std::find(points.begin(), points.end(), "after portable unpack"), points.end());
  // A download killed on the road to a failing health check is the
  // update's download: a new perform of that package could only fail again.
  if (scenario == Scenario::Rollback) std::erase(points, "during download");
  for (const auto& point : points) {
    SCOPED_TRACE(point);
    const std::string row = kill_and_recover(world, snapshots, scenario, point, new_tree);
    std::printf("kill point | %s | %s | %s\n", scenario_name(scenario), point.c_str(), row.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, PerformKill, ::testing::Values(Scenario::Fresh, Scenario::Update, Scenario::Rollback));

TEST(PerformKillDownload, TheDownloadEndsWithTheKilledDriver) {
  KillWorld world(Scenario::Fresh);
  world.kill_during_download();
}

// An older release installed with Codex's own updater switched off (it was
// on), killed where the change of the updater is journalled but not settled:
// the next start settles it from what is registered (MSIX) or from the
// journalled step (portable), and removes the journal.
TEST(HistoricalInstallKill, TheUpdaterChangeIsSettledByTheNextStart) {
  struct Case {
    const char* mode;
    const char* point;
    bool updater_off_after;  // the setting and the user's environment agree
    const char* journal_folder;
  };
  const Case cases[] = {
      {"msix", "after journal msix-policy", false, "msix-policy-transactions"},
      {"msix", "after msix deployment", true, "msix-policy-transactions"},
      {"portable", "after journal prepared", false, "install-transactions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    tvq::test::SimulatedWindowsHost host;
    tvq::testing::ReleaseMirror mirror;
    tvq::test::drive_as_simulated_windows(host, mirror, host.root() / "driver-windows.json");
    host.answer_health();
    host.answer_portable_integration(true);
    host.answer_dependency_precheck(std::vector<std::string>{});
    auto settings = tvq::app::default_settings(host.state->host);
    settings.windows_install_mode = c.mode;
    ASSERT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()).has_value());
    // Left from before: the switch reads "off" although the setting is on, so
    // a start that applies the setting is seen.
    ASSERT_TRUE(host.user_environment->set_variable("CODEX_SPARKLE_ENABLED", "false").has_value());
    const auto older = tvq::test::historical_asset(mirror, tvq::test::build_codex_release("26.1.3"));
    tvq::test::publish_historical(mirror, {older});
    tvq::test::prepare_historical_download(host, older);

    host.sandbox.set_env("TVQ_DRIVER_STOP_AT", c.point);
    {
      tvq::test::DriverSession driver;
      const json token = driver.ok("begin_operation", {{"kind", "install"}});
      const json line = driver.send(
          "win_install_historical_release",
          {{"confirm", true}, {"token", token}, {"releaseTag", older.tag}, {"assetName", older.name},
           {"localPath", nullptr}, {"architecture", "x64"}, {"blockUpdates", true}, {"installRoot", nullptr},
           {"expected", {{"currentPath", nullptr}, {"currentVersion", nullptr}, {"currentSource", nullptr}}}});
      driver.kill();
      expect_downloads_end_with_driver(host.sandbox.root());
      ASSERT_EQ(line, json({{"stopped", c.point}}));
    }
    host.sandbox.set_env("TVQ_DRIVER_STOP_AT", std::nullopt);

    tvq::test::DriverSession driver;
    const json status = driver.ok("win_status");
    const auto after = tvq::app::load_settings(tvq::app::manager_data_dir(), host.state->host);
    EXPECT_EQ(after.settings.disable_codex_self_updates, c.updater_off_after);
    EXPECT_EQ(host.user_environment->value("CODEX_SPARKLE_ENABLED"),
              c.updater_off_after ? std::optional<std::string>("false") : std::nullopt);
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(tvq::app::manager_data_dir().value() / c.journal_folder, ec) || ec);
    EXPECT_TRUE(tvq::test::absent_or_json(tvq::app::manager_data_dir().value() / "provenance.json"));
    if (std::string(c.mode) == "portable") {
      EXPECT_EQ(status["status"], "none") << status;
      EXPECT_FALSE(fs::exists(host.default_install_root()));
    }
    (void)tvq::test::quick_close(5s, host.windows_apps());
  }
}

// The MSIX route killed at every step it reaches (the download, the
// updater's journal, the deployment), installing afresh and updating: the
// next start leaves one whole registered Codex or none, no journal, the
// Codex home untouched, and a new perform (after adopting what a kill left
// unrecorded) completes. Like the portable suite, one held run copies what
// a kill at each point leaves; the registrations and the answers of the
// simulated host are files in the sandbox, so the copy holds them too.
class MsixKillWorld {
 public:
  explicit MsixKillWorld(bool update) : update_(update) {
    tvq::test::drive_as_simulated_windows(host, mirror, host.root() / "driver-windows.json");
    host.answer_health();
    host.answer_removal(tvq::test::SimulatedWindowsHost::Removal::Removes);
    host.answer_dependency_precheck(std::vector<std::string>{});
    auto settings = tvq::app::default_settings(host.state->host);
    settings.windows_install_mode = "msix";
    EXPECT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()).has_value());
    tvq::testing::write_file(host.sandbox.codex_home() / "config.toml", "model = \"kept\"\n");
    publish(old_release);
    if (update) {
      tvq::test::DriverSession driver;
      EXPECT_EQ(tvq::test::plan_arm_perform(driver)["ok"]["success"], true);
      publish(new_release);
    }
    home_tree = tree_of(host.sandbox.codex_home());
  }
  ~MsixKillWorld() { (void)tvq::test::quick_close(5s, host.windows_apps()); }

  // The release on the mirror, and the host's answers for its package.
  void publish(const tvq::test::CodexTestPackage& package) {
    publish_on_mirror(package);
    const auto cached = cached_package(package);
    host.sign_as_publisher(cached);
    host.answer_conflict_probe(package.moniker, false);
    // The deployment's answer is read from the package where it is deployed
    // from; the file goes again so the driver downloads it.
    tvq::testing::write_file(cached, package.bytes);
    host.answer_deployment(cached, {});
    fs::remove(cached);
  }

  // One uninterrupted perform, held at each stop point while `at_hold` runs.
  void held_run(const tvq::test::HoldHandler& at_hold) {
    tvq::test::DriverSession driver(at_hold);
    mirror.throttle(32 * 1024, 20ms);
    EXPECT_EQ(tvq::test::plan_arm_perform(driver)["ok"]["success"], true);
    mirror.unthrottle();
  }

  // Back to what a kill at `point` left: the Codex the last recovery
  // started ended, the sandbox (the host's answers with it) as copied, the
  // release in flight on the mirror.
  void back_to(const tvq::test::KillSnapshots& snapshots, const std::string& point) {
    (void)tvq::test::quick_close(5s, host.windows_apps());
    snapshots.restore(point);
    publish_on_mirror(update_ ? new_release : old_release);
  }

  tvq::test::SimulatedWindowsHost host;
  tvq::testing::ReleaseMirror mirror;
  const tvq::test::CodexTestPackage old_release = tvq::test::build_codex_release("26.1.3", true);
  const tvq::test::CodexTestPackage new_release = tvq::test::build_codex_release("26.2.0", true);
  const tvq::test::CodexTestPackage final_release = tvq::test::build_codex_release("27.0.0", true);
  Tree home_tree;

 private:
  void publish_on_mirror(const tvq::test::CodexTestPackage& package) {
    mirror.publish(tvq::testing::MirrorRelease{
        .manifest = tvq::test::mirror_manifest(package).dump(),
        .checksums = package.checksum_line,
        .packages = {{"win-x64", package.bytes}},
    });
  }
  fs::path cached_package(const tvq::test::CodexTestPackage& package) const {
    return tvq::app::download_cache_path(tvq::app::release_feed_urls(mirror.base()).win_x64,
                                         package.moniker + ".msix")
        .value();
  }
  bool update_;
};

TEST(MsixPerformKill, NothingIsLostAtAnyStopPoint) {
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "update" : "fresh install");
    MsixKillWorld world(update);
    tvq::test::KillSnapshots snapshots(world.host.sandbox.root());
    world.held_run([&](const std::string& point) { snapshots.take(point); });
    const std::vector<std::string> points = snapshots.points();
    EXPECT_NE(std::find(points.begin(), points.end(), "during download"), points.end());
    EXPECT_NE(std::find(points.begin(), points.end(), "after msix deployment"), points.end());
    for (const auto& point : points) {
      SCOPED_TRACE(point);
      world.back_to(snapshots, point);
      const bool during_download = point == "during download";
      tvq::test::DriverSession driver;
      const json status = driver.ok("win_status");
      std::string state = status.value("status", "?");
      const std::string version = status.contains("installed") && status["installed"].is_object()
                                      ? status["installed"].value("version", "?")
                                      : "none";
      const std::vector<std::string> whole =
          update ? std::vector<std::string>{"26.1.3", "26.2.0"} : std::vector<std::string>{"none", "26.1.3"};
      EXPECT_NE(std::find(whole.begin(), whole.end(), version), whole.end()) << version;
      std::error_code ec;
      for (const char* journals : {"install-transactions", "msix-policy-transactions"}) {
        EXPECT_TRUE(fs::is_empty(tvq::app::manager_data_dir().value() / journals, ec) || ec) << journals;
      }
      EXPECT_TRUE(tvq::test::absent_or_json(tvq::app::manager_data_dir().value() / "provenance.json"));
      EXPECT_EQ(tree_of(world.host.sandbox.codex_home()), world.home_tree);
      if (state == "external") {
        EXPECT_EQ(driver.ok("win_adopt")["status"], "managed");
        state = "external, adopted";
      }
      if (!during_download) world.publish(world.final_release);
      const json done = tvq::test::plan_arm_perform(driver);
      EXPECT_EQ(done.contains("ok") ? done["ok"]["success"] : done, true);
      const json after = driver.ok("win_status");
      EXPECT_EQ(after["status"], "managed");
      EXPECT_EQ(after["installed"]["version"], during_download ? (update ? "26.2.0" : "26.1.3") : "27.0.0");
      std::printf("kill point | msix %s | %s | version %s; status %s\n", update ? "update" : "fresh install",
                  point.c_str(), version.c_str(), state.c_str());
    }
  }
}

}  // namespace perform_kill_suite_test
