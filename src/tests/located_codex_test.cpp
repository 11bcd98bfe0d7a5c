// The skin status, asked every few seconds by the Skins screen, on a
// simulated Windows host with only a packaged Codex: the package is looked
// for once and then again only after something that can have moved it.
// Runs under Wine too.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/app/core/provenance.h"
#include "src/app/core/settings_store.h"
#include "src/app/windows/codex_install_access.h"
#include "src/commands/codex_running.h"
#include "platform/path_text.h"
#include "src/tests/command_world.h"
#include "src/tests/simulated_windows_host.h"
#include "src/tests/skin_flow_fixtures.h"

namespace located_codex_test {

namespace fs = std::filesystem;
using tvq::errors::ManagerError;

// Measures how often the installed package is looked for by counting the scripts the simulated
// host has run. The fixture registers one package; a test then asks through the status command or
// through located(), and compares processes_started() with a count taken beforehand. Both ways of
// asking go through the same world, so a location found by one is reused by the other without a
// new script.
class PackagedCodexOnly : public ::testing::Test {
 protected:
  PackagedCodexOnly() {
    world.context.skin_session.port = tvq::test::closed_loopback_port();
    place_package(first);
  }

  // An unpacked package at `folder`, registered there.
  void place_package(const fs::path& folder) const {
    host.place_portable_codex(folder, "26.1.0.0", "OpenAI.Codex", "app/Codex.exe");
    host.register_package(folder, "26.1.0.0");
  }
  nlohmann::json status() { return tvq::test::ok_value(world.call("codex_theme_status")); }
  // The count covers the host's whole life, so the tests compare it with an earlier reading and
  // not with a fixed number.
  std::size_t processes_started() const { return host.scripts_run().size(); }
  // A failed lookup comes back as its error text, so one string comparison covers both a found
  // path and a refusal.
  std::string located() const {
    const auto found = tvq::app::codex_install_path(tvq::commands::codex_install_access(world.manager));
    return found ? tvq::platform::path_to_utf8(*found) : found.error().display();
  }

  // Declaration order matters: world is built from host's state sources and first from host's
  // root, and all three must exist before the constructor body places the package.
  tvq::test::SimulatedWindowsHost host;
  tvq::test::CommandWorld world{host.state_sources()};
  const fs::path first = host.root() / "WindowsApps" / "OpenAI.Codex_26.1.0.0_x64__2p2nqsd0c76g0";
};

TEST_F(PackagedCodexOnly, AnIdleSkinsScreenStartsNoProcess) {
  const std::size_t before = processes_started();
  for (int poll = 0; poll < 4; ++poll) EXPECT_EQ(status()["codexRunning"], false);
  EXPECT_EQ(processes_started(), before + 1) << "only the first status looks for the package";
  EXPECT_EQ(located(), tvq::platform::path_to_utf8(first));
  EXPECT_EQ(processes_started(), before + 1);
}

TEST_F(PackagedCodexOnly, TheInstallIsLookedForAgainOnlyWhenItCanHaveChanged) {
  const fs::path moved = host.root() / "WindowsApps" / "OpenAI.Codex_26.2.0.0_x64__2p2nqsd0c76g0";
  // The rows share one world and run in order. Each starts from the location the row before left
  // remembered, and the last removes the folder the earlier ones expect to find. Saving the
  // provenance store back unchanged is enough to count as a change.
  const struct {
    std::string label;
    std::function<void()> change;
    fs::path found;
  } rows[] = {
      {"the manager installed, updated or uninstalled Codex",
       [] { ASSERT_TRUE(tvq::app::save_provenance(tvq::app::load_provenance_store())); }, first},
      {"a launch failed",
       [&] {
         auto access = tvq::commands::codex_install_access(world.manager);
         access.launch_plain = [](const tvq::app::WindowsUpdateContext&) -> std::expected<void, ManagerError> {
           return std::unexpected(ManagerError::engine("没有可打开的 Codex"));
         };
         ASSERT_FALSE(tvq::app::launch_codex_plain(access));
       },
       first},
      {"another install root was chosen",
       [&] {
         auto settings = tvq::app::load_settings().settings;
         settings.install_root = tvq::platform::path_to_utf8(host.root() / "elsewhere");
         ASSERT_TRUE(tvq::app::save_settings(settings));
       },
       first},
      {"Codex was updated outside the manager",
       [&] {
         fs::remove_all(first);
         place_package(moved);
       },
       moved},
  };
  (void)status();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    const std::size_t before = processes_started();
    // The count was read before the change, so the single script allowed below covers the change
    // and the lookup after it together.
    row.change();
    EXPECT_EQ(located(), tvq::platform::path_to_utf8(row.found));
    EXPECT_EQ(processes_started(), before + 1);
    (void)status();
    (void)status();
    EXPECT_EQ(processes_started(), before + 1);
  }
}

// Nothing that signals a change happens between the two lookups, so the second finds the package
// only because the first one's failure was not kept.
TEST_F(PackagedCodexOnly, NoInstallIsNotRememberedSoOneMadeOutsideTheManagerIsFound) {
  fs::remove_all(first);
  host.unregister_package();
  EXPECT_EQ(located(), ManagerError::engine("没有可用的 Codex 安装").display());
  place_package(first);
  EXPECT_EQ(located(), tvq::platform::path_to_utf8(first));
}

}  // namespace located_codex_test
