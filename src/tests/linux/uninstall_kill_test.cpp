// An uninstall killed at every step it can die at, keeping the user's data
// and erasing it: one command driver, a simulated Windows host holding a
// managed portable copy or a managed registered package, runs win_uninstall
// until a named stop point (Codex closed, the portable folder marked and
// moved aside, half of it removed, the removal done but the record not yet
// dropped, half of the user data purged), where the test kills it with
// SIGKILL. A fresh driver then starts (its start-up recoveries run first):
// the status reads either the whole managed install or nothing installed, a
// keep-data run never touched the Codex home, and a second win_uninstall
// leaves nothing of the portable install (folder, moved leftover, shortcut,
// record; its Apps & Features entry removed), after which an install into
// the same root works.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-win-engine/src/app_version.h"
#include "codex-win-engine/src/portable_integration.h"
#include "src/app/core/host.h"
#include "src/app/core/paths.h"
#include "src/app/core/provenance.h"
#include "src/app/core/settings_store.h"
#include "src/app/core/staging.h"
#include "platform/path_text.h"
#include "src/tests/codex_test_package.h"
#include "src/tests/driver_session.h"
#include "src/tests/simulated_windows_host.h"
#include "src/tests/windows_install_world.h"
#include "testing/file_system.h"
#include "testing/net/release_mirror.h"

namespace uninstall_kill_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::platform::path_to_utf8;

using tvq::test::Tree;

enum class Road { Portable, Msix };
struct Setting {
  Road road;
  bool purge;
};
void PrintTo(const Setting& setting, std::ostream* os) {
  *os << (setting.road == Road::Msix ? "package" : "portable") << (setting.purge ? ", erase data" : ", keep data");
}

// One host for every stop point of a road: the install is laid out afresh
// before each run, which costs a folder copy, not an install.
class UninstallKillWorld {
 public:
  UninstallKillWorld(Road road, bool purge) : road_(road), purge_(purge) {
    tvq::test::drive_as_simulated_windows(host, mirror, host.root() / "driver-windows.json");
    host.answer_uninstall_entry_removal(true);
    if (road_ == Road::Portable) {
      // For the install into the same root after each recovery.
      host.answer_health();
      host.answer_portable_integration(true);
      host.answer_dependency_precheck(std::vector<std::string>{});
      auto settings = tvq::app::default_settings(host.state->host);
      settings.windows_install_mode = "portable";
      EXPECT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()).has_value());
      mirror.publish(tvq::testing::MirrorRelease{
          .manifest = tvq::test::mirror_manifest(release).dump(),
          .checksums = release.checksum_line,
          .packages = {{"win-x64", release.bytes}},
      });
      const auto url = tvq::app::release_feed_urls(mirror.base()).win_x64;
      host.sign_as_publisher(tvq::app::download_cache_path(url, release.moniker + ".msix").value());
    }
  }
  ~UninstallKillWorld() {
    for (const auto& folder : {install(), install().parent_path()}) (void)tvq::test::quick_close(5s, folder);
  }

  void lay_out_install() {
    for (const auto& folder : {install(), host.sandbox.codex_home(), staging()}) fs::remove_all(folder);
    (void)tvq::app::save_provenance({});
    if (road_ == Road::Msix) {
      host.place_portable_codex(install(), "26.1.0.0", "OpenAI.Codex", "app/Codex.exe");
    } else {
      host.place_portable_codex(install(), "26.1.0.0");
    }
    tvq::testing::write_file(host.sandbox.codex_home() / "config.toml", "model = \"kept\"\n");
    tvq::testing::write_file(host.sandbox.codex_home() / "sessions" / "one.jsonl", "{}\n");
    tvq::records::ProvenanceStore store;
    tvq::app::record_provenance(store, path_to_utf8(install()), tvq::win_engine::version_key("26.1.0.0"),
                                road_ == Road::Msix ? "manager-installed-msix" : "manager-installed-portable");
    ASSERT_TRUE(tvq::app::save_provenance(store).has_value());
    if (road_ == Road::Msix) {
      host.register_package(install(), "26.1.0.0");
      host.answer_removal(tvq::test::SimulatedWindowsHost::Removal::Removes, install());
    } else {
      tvq::testing::write_file(tvq::win_engine::start_menu_shortcut_path().value(), "lnk");
    }
    install_tree = tvq::test::tree_of(install());
    home_tree = tvq::test::tree_of(host.sandbox.codex_home());
  }

  // Runs an uninstall as this world's setting asks; the answer line.
  json uninstall(tvq::test::DriverSession& driver) const {
    const json token = driver.ok("arm_destructive", {{"kind", "uninstall"}});
    return driver.send("win_uninstall", {{"confirm", true}, {"token", token}, {"purgeUserData", purge_}});
  }

  // What a finished uninstall must not leave: the portable folder, anything
  // of an uninstall beside it, the shortcut, the record.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    std::error_code ec;
    if (road_ == Road::Portable && fs::exists(install(), ec)) out.push_back("install folder");
    for (const auto& entry : fs::directory_iterator(staging(), ec)) out.push_back(path_to_utf8(entry.path().filename()));
    if (fs::exists(tvq::win_engine::start_menu_shortcut_path().value(), ec)) out.push_back("shortcut");
    for (const auto& record : tvq::app::load_provenance_store().managed) out.push_back("record " + record.path);
    return out;
  }

  // The Apps & Features entry's removal ran since the scripts' count `since`.
  bool entry_removal_ran(std::size_t since) const {
    const auto scripts = host.scripts_run();
    return std::find(scripts.begin() + static_cast<std::ptrdiff_t>(std::min(since, scripts.size())), scripts.end(),
                     tvq::win_engine::remove_uninstall_entry_script()) != scripts.end();
  }

  // The stop points one uninterrupted uninstall reaches, in order.
  std::vector<std::string> trace() {
    lay_out_install();
    const fs::path file = host.root() / "stop-trace.txt";
    host.sandbox.set_env("TVQ_DRIVER_STOP_TRACE", path_to_utf8(file));
    {
      tvq::test::DriverSession driver;
      EXPECT_EQ(uninstall(driver)["ok"]["success"], true);
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    host.sandbox.set_env("TVQ_DRIVER_STOP_TRACE", std::nullopt);
    std::vector<std::string> points;
    std::istringstream in(tvq::testing::read_file(file));
    for (std::string line; std::getline(in, line);) {
      if (std::ranges::find(points, line) == points.end()) points.push_back(line);
    }
    return points;
  }

  // What a kill at `point` left, once a fresh driver looked: the row.
  std::string kill_and_look(const std::string& point, bool purge_begun) {
    lay_out_install();
    const std::size_t scripts_before = host.scripts_run().size();
    host.sandbox.set_env("TVQ_DRIVER_STOP_AT", point);
    {
      tvq::test::DriverSession driver;
      host.sandbox.set_env("TVQ_DRIVER_STOP_AT", std::nullopt);
      const json line = uninstall(driver);
      driver.kill();
      EXPECT_EQ(line, json({{"stopped", point}}));
    }
    tvq::test::DriverSession driver;
    const json status = driver.ok("win_status");
    const std::string state = status.value("status", "?");
    const Tree left = tvq::test::tree_of(install());
    if (state == "managed") {
      EXPECT_EQ(left, install_tree) << "a managed install must be whole";
    } else {
      EXPECT_EQ(state, "none");
    }
    const Tree home_left = tvq::test::tree_of(host.sandbox.codex_home());
    if (!purge_begun) {
      EXPECT_EQ(home_left, home_tree);
    }
    const json again = uninstall(driver);
    const std::string action = again.contains("ok") ? again["ok"].value("action", "?") : again.dump();
    EXPECT_TRUE(action == "none" || (again["ok"]["success"] == true)) << again;
    EXPECT_EQ(driver.ok("win_status")["status"], "none");
    if (!purge_) {
      EXPECT_EQ(tvq::test::tree_of(host.sandbox.codex_home()), home_tree);
    }
    if (road_ == Road::Portable) {
      // The first run, the start-up and the second run finished it between them.
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
      EXPECT_TRUE(entry_removal_ran(scripts_before));
      if (purge_) {
        EXPECT_FALSE(fs::exists(host.sandbox.codex_home()));
      } else {
        // The root takes a new install (once per point: the erasing run
        // leaves the same nothing behind).
        const json installed = tvq::test::plan_arm_perform(driver);
        EXPECT_EQ(installed.contains("ok") ? installed["ok"]["success"] : installed, true);
        EXPECT_EQ(driver.ok("win_status")["installed"]["path"], path_to_utf8(install()));
      }
    }
    const std::string home = home_left == home_tree ? "kept" : home_left.empty() ? "gone" : "partly purged";
    return fmt::format("status {}; install {} ({} of {} files); Codex home {}; again {}", state,
                       left.empty() ? "gone" : left == install_tree ? "whole" : "partial", left.size(),
                       install_tree.size(), home, action);
  }

  fs::path install() const {
    return road_ == Road::Msix ? host.windows_apps() / "OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0"
                               : host.default_install_root();
  }
  fs::path staging() const { return host.default_install_root().parent_path() / ".zorv-tessarin-staging"; }

  tvq::test::SimulatedWindowsHost host;
  tvq::testing::ReleaseMirror mirror;
  Tree install_tree;
  Tree home_tree;

 private:
  Road road_;
  bool purge_;
  const tvq::test::CodexTestPackage release = tvq::test::build_codex_release("26.2.0", true);
};

class UninstallKill : public ::testing::TestWithParam<Setting> {};

TEST_P(UninstallKill, EveryStopPointLeavesAManagedInstallOrNone) {
  const auto [road, purge] = GetParam();
  UninstallKillWorld world(road, purge);
  const std::vector<std::string> points = world.trace();
  std::vector<std::string> expected = {"after uninstall close Codex"};
  if (road == Road::Portable) {
    expected.insert(expected.end(), {"after uninstall mark", "after rename move portable install aside"});
    if (purge) expected.emplace_back("during uninstall purge user data");
    expected.insert(expected.end(), {"after uninstall remove before record", "during uninstall remove portable folder",
                                     "after uninstall remove moved folder"});
  } else {
    expected.emplace_back("after uninstall remove before record");
    if (purge) expected.emplace_back("during uninstall purge user data");
  }
  ASSERT_EQ(points, expected);
  bool purge_begun = false;
  for (const auto& point : points) {
    SCOPED_TRACE(point);
    // Once the folder has moved aside the start-up completes the uninstall,
    // the erasing of the data included.
    purge_begun = purge_begun || point == "during uninstall purge user data" ||
                  point == "after rename move portable install aside";
    const std::string row = world.kill_and_look(point, purge_begun);
    std::printf("kill point | %s, %s | %s | %s\n", road == Road::Msix ? "package" : "portable",
                purge ? "erase data" : "keep data", point.c_str(), row.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, UninstallKill,
                         ::testing::Values(Setting{Road::Portable, false}, Setting{Road::Portable, true},
                                           Setting{Road::Msix, false}, Setting{Road::Msix, true}),
                         [](const auto& info) {
                           return std::string(info.param.road == Road::Msix ? "Msix" : "Portable") +
                                  (info.param.purge ? "Erase" : "Keep");
                         });

}  // namespace uninstall_kill_test
