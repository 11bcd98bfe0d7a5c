// A skin change killed (SIGKILL) after every journal phase it writes: the
// cold apply on the rolled-forward road and on the rollback road, and the
// full turn-off of a skin applied to a user without config.toml, which
// takes the file away again. The next start's recovery, as the program
// wires it, leaves config.toml as it was before, or as the change left it
// once the journal said committed, logs what it did (a finished journal is
// only tidied away), and skin work is allowed again. No kill needs the user.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "codex-theme-engine/src/native_backup.h"
#include "codex-theme-engine/src/native_units.h"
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

namespace skin_phase_kill_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Kill {
  const char* flow;  // the helper's FLOW
  const char* phase;
  bool changed;   // the file keeps the change
  bool finished;  // the journal ended: nothing to recover, only tidied
};

const std::string user_config =
    "model = \"o3\"\r\nappearanceTheme = \"light\"\r\n\r\n[mcp_servers.docs]\r\ncommand = \"d\"\r\n";

std::optional<std::string> config_at(const fs::path& config) {
  if (!fs::exists(config)) return std::nullopt;
  return tvq::testing::read_file(config);
}

TEST(SkinPhaseKill, EveryPhaseIsSettledByTheNextStart) {
  const std::vector<Kill> kills = {
      {"apply", "prepared", false, false},          {"apply", "codex_stopped", false, false},
      {"apply", "config_committed", false, false},  {"apply", "codex_launched", false, false},
      {"apply", "injection_verified", false, false}, {"apply", "committed", true, true},
      {"apply-unconfirmed", "rolling_back", false, false}, {"apply-unconfirmed", "rolled_back", false, true},
      {"off-full", "codex_stopped", false, false},  {"off-full", "config_committed", false, false},
      {"off-full", "committed", true, true},
  };
  for (const auto& kill : kills) {
    SCOPED_TRACE(fmt::format("{} in {}", kill.phase, kill.flow));
    tvq::test::SimulatedWindowsHost host;
    const fs::path root = host.default_install_root();
    host.place_portable_codex(root, "26.710.3.0");
    tvq::testing::write_file(root / "Codex.steps", "sleep\n60000\n");
    const auto paths = tvq::app::native_theme_paths().value();
    if (std::string_view(kill.flow) == "off-full") {
      // A skin applied to a user without config.toml.
      ASSERT_EQ(tvq::theme::ensure_native_backup(paths), true);
      tvq::theme::UnitEdits skin;
      skin[0] = tvq::theme::UnitEdit::set("appearanceTheme = \"dark\"");
      tvq::testing::write_file(paths.config, tvq::theme::merge_managed_units("", skin).value());
    } else {
      tvq::testing::write_file(paths.config, user_config);
    }
    const auto before = config_at(paths.config);

    std::vector<std::string> said;
    {
      tvq::testing::ChildProcess helper({TVQ_SKIN_CHANGE_HELPER, tvq::platform::path_to_utf8(host.root()), "9471",
                                         kill.flow, fmt::format("phase:{}", kill.phase)});
      while (auto line = helper.read_line(60000)) said.push_back(*line);
    }
    ASSERT_EQ(said, std::vector<std::string>{fmt::format("killed {}", kill.phase)});
    const auto left = config_at(paths.config);

    tvq::app::ShellFlags flags;
    flags.safety_gate_done = true;
    tvq::testing::LogCapture logs;
    tvq::startup_recovery_task(flags, tvq::program_startup_recoveries(*host.state));

    if (kill.changed) {
      EXPECT_NE(left, before);
      EXPECT_EQ(config_at(paths.config), left);
    } else {
      EXPECT_EQ(config_at(paths.config), before);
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

}  // namespace skin_phase_kill_test
