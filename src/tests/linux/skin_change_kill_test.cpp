// Every native appearance change the skin runtime makes, killed at each of
// its file steps (on entering a step and once it returned), then settled by
// start-up recovery: config.toml is the preimage, or the changed text once
// the journal said committed; the user's own units are in the file or in
// the backup a full turn-off restores; nothing of ours is left in the Codex
// home; and the next change can begin. One start of the helper runs the
// shipped task and keeps what a kill would leave at every step
// (helpers/skin_change_helper.cpp); recovery then runs on each copy.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "codex-theme-engine/src/native_backup.h"
#include "codex-theme-engine/src/native_config_file.h"
#include "codex-theme-engine/src/native_render.h"
#include "codex-theme-engine/src/native_units.h"
#include "codex-theme-engine/src/theme_tx.h"
#include "codex-theme-engine/src/theme_tx_recovery.h"
#include "codex-win-engine/src/windows_process.h"
#include "platform/path_text.h"
#include "src/app/skins/native_theme_tx.h"
#include "src/app/windows/codex_install_access.h"
#include "src/tests/simulated_windows_host.h"
#include "testing/child_process.h"
#include "testing/file_system.h"

namespace skin_change_kill_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tvq::theme;
using tvq::testing::read_file;
using tvq::testing::write_file;

// The user's own units among settings that are not ours, in CR LF.
const std::string user_config =
    "model = \"o3\"\r\n"
    "appearanceTheme = \"light\"\r\n"
    "appearanceDarkCodeThemeId = \"my-dark\"\r\n"
    "\r\n"
    "[desktop.appearanceDarkChromeTheme]\r\n"
    "accent = \"#123456\"\r\n"
    "\r\n"
    "[model_providers.local]\r\n"
    "name = \"local\"\r\n";

enum class Before : std::uint8_t { UserConfig, SkinOnUserConfig, SkinWithoutConfig };

struct Road {
  const char* name;
  const char* flow;  // the helper's FLOW
  Before before;
  bool keeps_change;  // once committed the file holds the change
  friend void PrintTo(const Road& road, std::ostream* out) { *out << road.name; }
};

std::optional<std::string> config_at(const fs::path& config) {
  if (!fs::exists(config)) return std::nullopt;
  return read_file(config);
}

std::string shown(const std::optional<std::string>& config) { return config ? *config : "(no config.toml)"; }

// A skin put on the way the cold apply does, the user's units in the backup.
void put_skin_on(const NativeThemePaths& paths) {
  ASSERT_EQ(ensure_native_backup(paths), true);
  UnitEdits skin;
  skin[0] = UnitEdit::set("appearanceTheme = \"dark\"");
  skin[3] = UnitEdit::set("[desktop.appearanceDarkChromeTheme]\naccent = \"#abcdef\"");
  const auto skinned = merge_managed_units(config_at(paths.config).value_or(""), skin);
  ASSERT_TRUE(skinned) << skinned.error().message;
  write_file(paths.config, *skinned);
}

std::vector<std::string> ours_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = tvq::platform::path_to_utf8(entry.path().filename());
    if (name.starts_with(".tvq-")) names.push_back(name);
  }
  return names;
}

class KilledSkinChange : public ::testing::TestWithParam<Road> {};

TEST_P(KilledSkinChange, EveryStepIsSettledByTheNextStart) {
  const Road& road = GetParam();
  tvq::test::SimulatedWindowsHost host;
  const fs::path install = host.default_install_root();
  host.place_portable_codex(install, "26.710.3.0");
  write_file(install / "Codex.steps", "sleep\n60000\n");
  const NativeThemePaths paths = tvq::app::native_theme_paths().value();
  if (road.before != Before::SkinWithoutConfig) write_file(paths.config, user_config);
  if (road.before != Before::UserConfig) put_skin_on(paths);
  if (::testing::Test::HasFatalFailure()) return;
  const auto preimage = config_at(paths.config);
  const ManagedUnits user_units = extract_managed_units(road.before == Before::SkinWithoutConfig ? "" : user_config).value();

  const fs::path kept = host.root() / "kills";
  std::vector<std::string> said;
  {
    tvq::testing::ChildProcess helper({TVQ_SKIN_CHANGE_HELPER, tvq::platform::path_to_utf8(host.root()), "9473",
                                       road.flow, "steps:" + tvq::platform::path_to_utf8(kept)});
    while (auto line = helper.read_line(120000)) said.push_back(*line);
  }
  (void)tvq::win_engine::close_managed_install_processes(0s, install);
  ASSERT_FALSE(said.empty());
  ASSERT_EQ(said.back(), "done") << said.back();
  const auto changed = config_at(paths.config);
  if (road.keeps_change) {
    ASSERT_NE(changed, preimage);
  } else {
    ASSERT_EQ(changed, preimage);
  }

  std::vector<std::string> steps;
  for (const std::string& line : said) {
    if (line.starts_with("step ")) steps.push_back(line.substr(line.find(' ', 5) + 1));
  }
  ASSERT_GT(steps.size(), 20u);
  // The journal says "committed" on disk once the rename that ends its
  // persist has returned.
  const auto persist = std::find(steps.begin(), steps.end(), "persist journal committed");
  const auto rename = std::find(persist, steps.end(), "rename journal.json");
  if (road.keeps_change) {
    ASSERT_NE(rename, steps.end());
  }
  const long persist_step = persist - steps.begin() + 1;
  const long rename_step = rename - steps.begin() + 1;
  const auto committed = [&](long n, bool after) {
    if (!road.keeps_change) return false;
    return n > rename_step || (after && (n == rename_step || n == persist_step));
  };

  // A kill between a temporary's write and its rename leaves it in the Codex
  // home; a turn-off to no file at all writes none.
  long temporaries_left = 0;
  for (long n = 1; n <= static_cast<long>(steps.size()); ++n) {
    for (const bool after : {false, true}) {
      const std::string name = fmt::format("{}-{}", n, after ? "after" : "before");
      SCOPED_TRACE(name + " " + steps[static_cast<std::size_t>(n) - 1]);
      const fs::path root = kept / name / "data" / tvq::app::native_tx_folder_name;
      const NativeThemePaths at{kept / name / "codex" / "config.toml",
                                kept / name / "data" / paths.backup.filename()};
      ASSERT_TRUE(fs::is_directory(at.config.parent_path()));

      if (!ours_in(at.config.parent_path()).empty()) ++temporaries_left;
      const auto recovered = recover_theme_transaction(root, at.config);
      ASSERT_TRUE(recovered) << recovered.error().display();
      const std::string action = *recovered ? std::string(tx_recovery_action_name(**recovered)) : "nothing";
      EXPECT_NE(action, "RequireManual");
      const auto left = config_at(at.config);
      EXPECT_EQ(left, committed(n, after) ? changed : preimage) << action << "\n" << shown(left);
      if (!(committed(n, after) && std::string_view(road.flow) == "snapshot-restore")) {
        // In the file, or in the backup a full turn-off puts back.
        const auto units = extract_managed_units(left.value_or(""));
        const auto restored = restore_from_native_backup(at, left.value_or(""));
        EXPECT_TRUE((units && *units == user_units) ||
                    (restored && *restored && extract_managed_units(**restored).value_or(ManagedUnits{}) == user_units))
            << shown(left);
      }
      EXPECT_THAT(ours_in(at.config.parent_path()), ::testing::IsEmpty());
      EXPECT_FALSE(any_tx_folder(root));
      auto next = ThemeTx::begin(root, at.config, "apply", std::nullopt, std::nullopt, false);
      ASSERT_TRUE(next) << next.error().display();
      ASSERT_TRUE(std::move(*next).commit());
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_EQ(temporaries_left > 0, road.before != Before::SkinWithoutConfig);
}

INSTANTIATE_TEST_SUITE_P(Roads, KilledSkinChange,
                         ::testing::Values(Road{"apply", "apply", Before::UserConfig, true},
                                           Road{"apply_unconfirmed", "apply-unconfirmed", Before::UserConfig, false},
                                           Road{"off_full", "off-full", Before::SkinOnUserConfig, true},
                                           Road{"off_full_without_config", "off-full", Before::SkinWithoutConfig,
                                                true},
                                           Road{"snapshot_restore", "snapshot-restore", Before::UserConfig, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace skin_change_kill_test
