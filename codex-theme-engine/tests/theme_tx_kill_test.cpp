// Every appearance change, killed just before and just after each of its
// file steps, then settled by start-up recovery: the user never loses
// config.toml or their own appearance settings. The change runs in a driver
// process that is killed; recovery runs here, as a fresh start would, since
// nothing of the killed process survives but its files (and a second
// sanitized process per kill doubled the suite's cost).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "codex-theme-engine/src/native_backup.h"
#include "codex-theme-engine/src/native_units.h"
#include "codex-theme-engine/src/theme_tx.h"
#include "codex-theme-engine/src/theme_tx_recovery.h"
#include "platform/process.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace theme_tx_kill_test {

using namespace tvq::theme;
namespace fs = std::filesystem;
using tvq::testing::read_file;
using tvq::testing::write_file;

namespace {

// The user's own units among settings that are not ours.
const std::string user_config =
    "model = \"o3\"\n"
    "appearanceTheme = \"light\"\n"
    "appearanceDarkCodeThemeId = \"my-dark\"\n"
    "\n"
    "[desktop.appearanceDarkChromeTheme]\n"
    "accent = \"#123456\"\n"
    "\n"
    "[model_providers.local]\n"
    "name = \"local\"\n";

struct DriverRun {
  std::optional<std::int32_t> code;
  std::optional<int> signal;
  std::string output;
};

// Runs the driver once per argument list, all at the same time: under a
// loaded machine most of a run is waiting for its start and its flushes.
std::vector<DriverRun> run_drivers(const std::vector<std::vector<std::string>>& arg_lists) {
  std::vector<DriverRun> runs(arg_lists.size());
  std::vector<std::optional<tvq::platform::Child>> children;
  for (std::size_t i = 0; i < arg_lists.size(); ++i) {
    tvq::platform::ProcessCommand command;
    command.program = tvq::testing::test_program("tvq_theme_tx_driver");
    command.args = arg_lists[i];
    auto child = tvq::platform::Child::start(command);
    if (!child) runs[i].output = "cannot start: " + child.error();
    children.emplace_back(child ? std::optional<tvq::platform::Child>(std::move(*child)) : std::nullopt);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (std::size_t i = 0; i < children.size(); ++i) {
    auto& child = children[i];
    if (!child) continue;
    for (;;) {
      child->pump_output(std::chrono::milliseconds(20));
      runs[i].output += child->take_stdout();
      (void)child->take_stderr();
      auto status = child->try_wait();
      if (status && *status && child->output_closed()) {
        runs[i].code = (*status)->code;
        runs[i].signal = (*status)->signal;
        break;
      }
      if (!status || std::chrono::steady_clock::now() > until) {
        child->kill_tree();
        runs[i].output += "\n(no end in time)";
        break;
      }
    }
    child->reap();
  }
  return runs;
}

DriverRun run_driver(const std::vector<std::string>& args) { return run_drivers({args}).front(); }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Scenario {
  std::string flow;
  bool fail_launch;
};

// One copy of the user's files per kill, so that kills can run side by side.
struct UserFiles {
  fs::path root;
  NativeThemePaths paths;
  explicit UserFiles(const fs::path& base)
      : root(base / "data" / "codex-theme-native-tx"),
        paths{base / "codex" / "config.toml", base / "data" / "codex-theme-native-backup.json"} {}
};

class KilledChange : public ::testing::TestWithParam<Scenario> {
 protected:
  tvq::testing::Sandbox sandbox_;
  std::string preimage_;
  ManagedUnits user_units_ = extract_managed_units(user_config).value();

  // The state before the change: the user's config, and for a full
  // turn-off a skin in place with the user's units in the backup.
  UserFiles prepare(const std::string& name) {
    UserFiles files(sandbox_.root() / "runs" / name);
    write_file(files.paths.config, user_config);
    if (GetParam().flow == "off_full") {
      EXPECT_EQ(ensure_native_backup(files.paths), true);
      UnitEdits skin;
      skin[0] = UnitEdit::set("appearanceTheme = \"dark\"");
      skin[3] = UnitEdit::set("[desktop.appearanceDarkChromeTheme]\naccent = \"#abcdef\"");
      write_file(files.paths.config, merge_managed_units(user_config, skin).value());
    }
    preimage_ = read_file(files.paths.config);
    return files;
  }
  std::vector<std::string> run_args(const UserFiles& files, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"run", GetParam().flow, files.root.string(), files.paths.config.string(),
                                     files.paths.backup.string()};
    if (GetParam().fail_launch) args.push_back("--fail-launch");
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // The user's own units are somewhere whole: in config.toml or in a
  // backup that a full turn-off restores.
  bool user_units_kept(const UserFiles& files) const {
    const std::string config = read_file(files.paths.config);
    if (extract_managed_units(config).value_or(ManagedUnits{}) == user_units_) return true;
    const auto restored = restore_from_native_backup(files.paths, config);
    return restored && *restored && extract_managed_units(**restored).value_or(ManagedUnits{}) == user_units_;
  }
  static std::vector<std::string> tx_folders(const UserFiles& files) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(files.root, ec)) {
      if (entry.path().filename().string().starts_with("tx-")) names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_P(KilledChange, RecoveryLeavesTheUserWhole) {
  const Scenario& scenario = GetParam();
  const UserFiles whole_files = prepare("whole");
  const DriverRun whole = run_driver(run_args(whole_files));
  ASSERT_EQ(whole.code, 0) << whole.output;
  const std::string committed = read_file(whole_files.paths.config);
  const std::vector<std::string> lines = lines_of(whole.output);
  ASSERT_EQ(lines.back(), scenario.fail_launch ? "rolled back" : "done") << whole.output;
  if (scenario.fail_launch) {
    ASSERT_EQ(committed, preimage_);
  } else {
    ASSERT_NE(committed, preimage_);
  }

  std::vector<std::string> steps;
  for (const std::string& line : lines) {
    if (line.starts_with("step ")) steps.push_back(line.substr(line.find(' ', 5) + 1));
  }
  ASSERT_GT(steps.size(), 20u) << whole.output;
  // The journal says "committed" on disk once the rename that ends its
  // persist has returned (after the temporary's create, write and flush).
  const auto reached_commit = [&](long n, bool after) {
    if (scenario.fail_launch) return false;
    const long persist = static_cast<long>(std::find(steps.begin(), steps.end(), "persist journal committed") -
                                           steps.begin()) + 1;
    const long rename = persist + 4;
    return n > rename || (after && (n == rename || n == persist));
  };
  if (!scenario.fail_launch) {
    const auto persist = std::find(steps.begin(), steps.end(), "persist journal committed");
    ASSERT_NE(persist, steps.end());
    ASSERT_EQ(*(persist + 4), "rename journal.json");
  }

  struct Kill {
    long step;
    bool after;
    std::string name() const { return std::to_string(step) + (after ? "-after" : "-before"); }
  };
  std::vector<Kill> kills;
  for (long n = 1; n <= static_cast<long>(steps.size()); ++n) {
    kills.push_back({n, false});
    kills.push_back({n, true});
  }
  constexpr std::size_t side_by_side = 6;
  for (std::size_t first = 0; first < kills.size(); first += side_by_side) {
    const std::size_t last = std::min(kills.size(), first + side_by_side);
    std::vector<UserFiles> files;
    std::vector<std::vector<std::string>> killed_args;
    for (std::size_t k = first; k < last; ++k) {
      files.push_back(prepare(kills[k].name()));
      killed_args.push_back(run_args(files.back(), {"--kill", std::to_string(kills[k].step),
                                                    kills[k].after ? "after" : "before"}));
    }
    const auto killed = run_drivers(killed_args);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const Kill& kill = kills[first + i];
      const UserFiles& at = files[i];
      SCOPED_TRACE(kill.name() + " " + steps[static_cast<std::size_t>(kill.step) - 1]);
      ASSERT_EQ(killed[i].signal, SIGKILL) << killed[i].output;
      const auto recovered = recover_theme_transaction(at.root, at.paths.config);
      ASSERT_TRUE(recovered) << recovered.error().display();
      const std::string action =
          *recovered ? std::string(tx_recovery_action_name(**recovered)) : std::string("nothing");
      EXPECT_NE(action, "RequireManual");

      const bool done = reached_commit(kill.step, kill.after);
      EXPECT_EQ(read_file(at.paths.config), done ? committed : preimage_) << action;
      // A restored snapshot replaces the user's units by choice.
      if (!(done && scenario.flow == "snapshot_restore")) {
        EXPECT_TRUE(user_units_kept(at));
      }
      EXPECT_THAT(tx_folders(at), ::testing::IsEmpty());
      auto next = ThemeTx::begin(at.root, at.paths.config, "apply", std::nullopt, std::nullopt, false);
      ASSERT_TRUE(next) << next.error().display();
      ASSERT_TRUE(std::move(*next).commit());
    }
    if (::testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Flows, KilledChange,
                         ::testing::Values(Scenario{"apply", false}, Scenario{"apply", true},
                                           Scenario{"off_full", false}, Scenario{"snapshot_restore", false}),
                         [](const auto& info) {
                           return info.param.flow + (info.param.fail_launch ? "_rolled_back" : "");
                         });

}  // namespace

}  // namespace theme_tx_kill_test
