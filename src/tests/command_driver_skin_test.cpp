// The skin runtime's commands as the command driver runs them on a
// simulated Windows host: the status from a fresh start and with Codex in
// each state it can be in. Linux only.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/try_on_stash.h"
#include "src/platform/path_text.h"
#include "src/tests/driver_session.h"
#include "src/tests/driver_skin_host.h"

namespace command_driver_skin_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::platform::path_to_utf8;

class DriverSkins : public tvq::test::DriverSkinHost {};

TEST_F(DriverSkins, StatusFromAFreshStartAndWithCodexRunningWithoutItsPort) {
  place_recording_codex();
  choose("aurora");
  // A trial an earlier run left open; the chosen skin keeps start-up from
  // settling it.
  ASSERT_TRUE(tvq::app::write_try_on_stash("plain", {}));
  {
    tvq::test::DriverSession driver;
    const json fresh = driver.ok("codex_theme_status", {{"version", 3}});
    EXPECT_EQ(fresh, json::parse(R"({"supported":true,"activeTheme":"aurora","daemon":null,"cdpReady":false,)"
                                 R"("codexRunning":false,"nativeBackupPresent":false,"storeDir":)" +
                                 json(path_to_utf8(store)).dump() + R"(,"tryOnStash":true,"recoveryRequired":false})"));
  }

  tvq::app::remove_try_on_stash();
  choose(std::nullopt);
  tvq::test::DriverSession driver;
  EXPECT_EQ(driver.ok("win_launch_codex"), json());
  EXPECT_FALSE(with_port(one_start()));
  const json running = driver.ok("codex_theme_status");
  EXPECT_EQ(running["codexRunning"], true);
  EXPECT_EQ(running["cdpReady"], false);
  EXPECT_GE(asked.load(), 1) << "the port was probed";
}

}  // namespace command_driver_skin_test
