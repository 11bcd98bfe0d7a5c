// A cold skin apply killed (SIGKILL) after every journal phase it writes, on
// the rolled-forward road and on the rollback road. The next start's
// recovery, as the program wires it, leaves config.toml equal to the
// preimage, or to the committed text once the journal said committed, logs
// what it did (a finished journal is only tidied away), and skin work is
// allowed again. No kill needs the user.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "codex-theme-engine/src/theme_tx.h"
#include "codex-win-engine/src/windows_process.h"
#include "src/app/skins/native_theme_tx.h"
#include "src/app/skins/skin_tasks.h"
#include "src/commands/codex_running.h"
#include "src/lib/startup.h"
#include "src/lib/startup_recoveries.h"
#include "platform/path_text.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/child_process.h"
#include "testing/file_system.h"
#include "testing/log_capture.h"

namespace cold_apply_kill_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Kill {
  const char* phase;
  bool commit;
  bool committed_text;  // the file keeps the skin's units
  bool finished;        // the journal ended: nothing to recover, only tidied
};

const std::string preimage = "model = \"o3\"\r\nappearanceTheme = \"light\"\r\n\r\n[mcp_servers.docs]\r\ncommand = \"d\"\r\n";

TEST(ColdApplyKill, EveryPhaseIsSettledByTheNextStart) {
  const std::vector<Kill> kills = {
      {"prepared", true, false, false},           {"codex_stopped", true, false, false},
      {"config_committed", true, false, false},   {"codex_launched", true, false, false},
      {"injection_verified", true, false, false}, {"committed", true, true, true},
      {"rolling_back", false, false, false},      {"rolled_back", false, false, true},
  };
  for (const auto& kill : kills) {
    SCOPED_TRACE(fmt::format("{} on the {} road", kill.phase, kill.commit ? "commit" : "rollback"));
    tvq::test::SimulatedWindowsHost host;
    const fs::path root = host.default_install_root();
    host.place_portable_codex(root, "26.710.3.0");
    tvq::testing::write_file(root / "Codex.steps", "sleep\n60000\n");
    const auto paths = tvq::app::native_theme_paths().value();
    tvq::testing::write_file(paths.config, preimage);

    std::vector<std::string> said;
    {
      tvq::testing::ChildProcess helper({TVQ_COLD_APPLY_HELPER, tvq::platform::path_to_utf8(host.root()), "9471",
                                         kill.phase, kill.commit ? "commit" : "rollback"});
      while (auto line = helper.read_line(60000)) said.push_back(*line);
    }
    ASSERT_EQ(said, std::vector<std::string>{fmt::format("killed {}", kill.phase)});
    const std::string left = tvq::testing::read_file(paths.config);

    tvq::app::ShellFlags flags;
    flags.safety_gate_done = true;
    tvq::testing::LogCapture logs;
    tvq::startup_recovery_task(flags, tvq::program_startup_recoveries(*host.state));

    if (kill.committed_text) {
      EXPECT_THAT(tvq::testing::read_file(paths.config), ::testing::HasSubstr("appearanceTheme = \"dark\""));
      EXPECT_EQ(tvq::testing::read_file(paths.config), left);
    } else {
      EXPECT_EQ(tvq::testing::read_file(paths.config), preimage);
    }
    std::vector<std::string> actions;
    for (const auto& message : logs.messages()) {
      if (message.starts_with("native theme transaction recovery")) actions.push_back(message);
    }
    ASSERT_EQ(actions.size(), kill.finished ? 0u : 1u);
    if (!actions.empty()) {
      EXPECT_THAT(actions.front(), ::testing::Not(::testing::HasSubstr("RequireManual")));
    }
    EXPECT_TRUE(tvq::app::unfinished_native_tx_error()) << "skin work is allowed again";
    EXPECT_FALSE(tvq::theme::any_tx_folder(tvq::app::native_tx_root().value()));
    (void)tvq::win_engine::close_managed_install_processes(0s, root);
  }
}

}  // namespace cold_apply_kill_test
