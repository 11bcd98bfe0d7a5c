// An uninstall killed at every step it can die at. An uninstall keeps no
// journal, so what a cut-short removal leaves must still read sensibly: one
// command driver, a simulated Windows host holding a managed portable copy
// or a managed registered package, runs win_uninstall with a purge until a
// named stop point (Codex closed, half of the portable folder removed, the
// removal done but the record not yet dropped, half of the user data
// purged), where the test kills it with SIGKILL. A fresh driver then
// starts: the Codex home is untouched unless the purge had begun, the status
// reads either the whole managed install or nothing installed, and a new
// win_uninstall ends in "none" or a successful removal.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-win-engine/src/app_version.h"
#include "codex-win-engine/src/portable_integration.h"
#include "src/app/core/provenance.h"
#include "platform/path_text.h"
#include "src/tests/driver_session.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/file_system.h"
#include "testing/net/release_mirror.h"

namespace uninstall_kill_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::platform::path_to_utf8;

using tvq::test::Tree;

enum class Road { Portable, Msix };

// One host for every stop point of a road: the install is laid out afresh
// before each run, which costs a folder copy, not an install.
class UninstallKillWorld {
 public:
  explicit UninstallKillWorld(Road road) : road_(road) {
    tvq::test::drive_as_simulated_windows(host, mirror, host.root() / "driver-windows.json");
    host.answer_uninstall_entry_removal(true);
  }

  void lay_out_install() {
    for (const auto& folder : {install(), host.sandbox.codex_home()}) fs::remove_all(folder);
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

  // Runs an uninstall with a purge; the answer line.
  static json uninstall(tvq::test::DriverSession& driver) {
    const json token = driver.ok("arm_destructive", {{"kind", "uninstall"}});
    return driver.send("win_uninstall", {{"confirm", true}, {"token", token}, {"purgeUserData", true}});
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
    const std::string home = home_left == home_tree ? "kept" : home_left.empty() ? "gone" : "partly purged";
    return fmt::format("status {}; install {} ({} of {} files); Codex home {}; again {}", state,
                       left.empty() ? "gone" : left == install_tree ? "whole" : "partial", left.size(),
                       install_tree.size(), home, action);
  }

  fs::path install() const {
    return road_ == Road::Msix ? host.windows_apps() / "OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0"
                               : host.default_install_root();
  }

  tvq::test::SimulatedWindowsHost host;
  tvq::testing::ReleaseMirror mirror;
  Tree install_tree;
  Tree home_tree;

 private:
  Road road_;
};

class UninstallKill : public ::testing::TestWithParam<Road> {};

TEST_P(UninstallKill, EveryStopPointLeavesAManagedInstallOrNone) {
  const Road road = GetParam();
  UninstallKillWorld world(road);
  const std::vector<std::string> points = world.trace();
  std::vector<std::string> expected = {"after uninstall close Codex"};
  if (road == Road::Portable) {
    expected.insert(expected.end(), {"during uninstall remove portable folder", "during uninstall purge user data",
                                     "after uninstall remove before record"});
  } else {
    expected.insert(expected.end(), {"after uninstall remove before record", "during uninstall purge user data"});
  }
  ASSERT_EQ(points, expected);
  bool purge_begun = false;
  for (const auto& point : points) {
    SCOPED_TRACE(point);
    purge_begun = purge_begun || point == "during uninstall purge user data";
    const std::string row = world.kill_and_look(point, purge_begun);
    std::printf("kill point | %s | %s | %s\n", road == Road::Msix ? "package" : "portable", point.c_str(),
                row.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, UninstallKill, ::testing::Values(Road::Portable, Road::Msix),
                         [](const auto& info) { return std::string(info.param == Road::Msix ? "Msix" : "Portable"); });

}  // namespace uninstall_kill_test
