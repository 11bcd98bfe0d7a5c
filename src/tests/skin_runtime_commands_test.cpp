// The skin commands through the dispatcher on a simulated Windows host whose
// Codex records each start (or is not running) and never answers on the
// DevTools port: argument refusals, the guards in their order, the try-on
// without the port, the cancel's cases that need no page, and the full
// restore with what it does to the settings. Runs under Wine too.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/native_backup.h"
#include "codex-theme-engine/src/theme_tx.h"
#include "src/app/windows/codex_install_access.h"
#include "src/app/core/settings_store.h"
#include "src/app/skins/theme_runtime.h"
#include "src/app/skins/try_on_stash.h"
#include "src/commands/codex_running.h"
#include "platform/path_text.h"
#include "src/tests/command_world.h"
#include "src/tests/skin_host.h"
#include "src/tests/skin_flow_fixtures.h"

namespace skin_runtime_commands_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::test::err_record;
using tvq::test::err_text;
using tvq::theme::TxPhase;
using tvq::testing::read_file;
using tvq::testing::write_file;

// The config.toml each test starts from. The full restore compares the file with this text as a
// whole, so its native backup has to be taken before anything else is written to config.toml.
const std::string user_config = "model = \"o3\"\nappearanceTheme = \"light\"\n";
// Only the JSON text is kept, so tests compare it with an answer's `json` field and not with the
// whole Answer.
const std::string operation_running =
    err_record("engine_error", "update engine error: 有正在进行的操作，请稍后再试").json;

// The operation of the transaction open while config.toml is replaced.
std::atomic<bool> watching{false};
// Filled by note_operation and read once the cancel has answered. The observer is a plain function
// without captures, so what it needs and what it finds live at namespace scope.
std::string seen_operation;
fs::path watched_root;
// Acts on the call made before the "replace config" step (`done` is false), when the transaction's
// journal is already on disk but config.toml is still the old one. The transaction's folder is
// gone by the time the command answers, so the operation's name can only be read from inside the
// step.
void note_operation(std::string_view step, bool done) {
  if (!watching || done || step != "replace config") return;
  const auto open = tvq::theme::peek_unfinished_transaction(watched_root);
  if (open && *open) seen_operation = (*open)->journal.operation;
}

// Adds a command world to SkinHost's folders and recording Codex. The base is built first, so
// `host` and the store folder exist when the members below are initialised. Every test then starts
// with both skins in the store, none chosen, Codex not running and `user_config` in place.
class SkinCommands : public tvq::test::SkinHost {
 protected:
  SkinCommands() {
    // Nothing listens on this port, so the DevTools check fails whether or not the recording Codex
    // runs.
    world.context.skin_session.port = tvq::test::closed_loopback_port();
    place_recording_codex();
    choose(std::nullopt);
    write_file(paths.config, user_config);
  }
  // The daemon is let go while `world` still exists: a destructor's body runs before the members
  // are destroyed, and the daemon works on the world's runtime and theme state. SkinHost's
  // destructor closes the Codex processes after that.
  ~SkinCommands() override { tvq::test::release_daemon_and_wait(world.runtime, *world.manager.theme_runtime); }

  // A command that gives no answer becomes an error answer, so a test fails on its comparison
  // instead of on an empty optional.
  tvq::commands::Answer call(const std::string& name, json args = json::object()) {
    const auto outcome = world.call(name, std::move(args));
    return outcome.answer.value_or(tvq::test::err_text("no answer"));
  }
  json status() { return tvq::test::ok_value(call("codex_theme_status")); }
  std::optional<std::string> chosen() const { return tvq::app::load_settings().settings.codex_theme; }
  // Changes the chosen skin alone in the settings as they are saved now. `choose`, by contrast,
  // starts from the default settings and writes the skins again.
  void keep_chosen(std::optional<std::string> skin) const {
    auto settings = tvq::app::load_settings().settings;
    settings.codex_theme = std::move(skin);
    ASSERT_TRUE(tvq::app::save_settings(settings));
  }
  // Leaves a journal as a transaction stopped after its config was committed would. The id goes
  // into both the folder's name and the journal, and unfinished_refusal must get the same one:
  // "7-1-0" gives the folder "tx-7-1-0" and the text "txId=7-1-0".
  void unfinished_tx(const std::string& id) const {
    tvq::theme::Journal journal;
    journal.tx_id = id;
    journal.operation = "apply";
    journal.phase = TxPhase::ConfigCommitted;
    journal.started_at = "unix:1";
    journal.preimage_sha256 = std::string(64, '0');
    write_file(tx_root / ("tx-" + id) / "journal.json", tvq::theme::write_journal(journal));
  }
  // The phase in this text is fixed and has to match the one that unfinished_tx writes.
  std::string unfinished_refusal(const std::string& id) const {
    return err_record("engine_error",
                      fmt::format("update engine error: 存在未完结的原生主题事务（txId={}，phase=ConfigCommitted）——重启 "
                                  "Manager 可触发自动恢复，或手动检查 {}",
                                  id, tvq::platform::path_to_utf8(tx_root / ("tx-" + id))))
        .json;
  }
  // A daemon started with `skin`, as a themed launch would leave it.
  void daemon_showing(const fs::path& skin) {
    auto sender = tvq::test::run_on_workers(
        world.runtime,
        tvq::app::spawn_theme_daemon(world.runtime, *world.manager.theme_runtime, world.context.skin_session));
    ASSERT_TRUE(sender.send(skin));
  }
  // Gives nullopt in two cases: no daemon sender is held, or the last value sent was "no skin".
  // After daemon_showing, a nullopt therefore means that a command took the skin away.
  std::optional<fs::path> daemon_skin() {
    return tvq::test::run_on_workers(world.runtime, shown_skin(*world.manager.theme_runtime));
  }
  // Takes the runtime's own mutex, because commands on the worker threads use the same `skin`
  // sender. `held` keeps the lock until the coroutine returns.
  static boost::asio::awaitable<std::optional<fs::path>> shown_skin(tvq::app::ThemeRuntime& theme) {
    auto held = co_await theme.mutex.lock();
    if (!theme.skin) co_return std::nullopt;
    co_return theme.skin->latest();
  }
  // Starts Codex through the launch command and returns once its start is recorded. Tests call it
  // while no skin is chosen, so a test that needs a chosen skin calls keep_chosen afterwards.
  void start_codex_plainly() {
    ASSERT_EQ(call("win_launch_codex"), tvq::test::ok("null"));
    ASSERT_EQ(starts(1).size(), 1u);
    // The record shows that the program ran, not that the running check sees it yet, so this polls
    // that check for at most 200 × 50 ms = 10 s. Running out of time is no failure here; the
    // caller's expectations would show it.
    for (int i = 0; i < 200 && !tvq::app::is_codex_running(tvq::commands::codex_install_access(world.manager)); ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }

  const tvq::theme::NativeThemePaths paths = tvq::app::native_theme_paths().value();
  const fs::path tx_root = host.sandbox.manager_data() / "codex-theme-native-tx";
  tvq::test::CommandWorld world{host.state_sources()};
};

// A null `refusal` marks a wrong type instead of a missing key. For those cases only the key's
// name is expected in the answer, not its exact wording.
TEST_F(SkinCommands, ArgumentsAreReadBeforeAnyStep) {
  const struct {
    const char* command;
    json args;
    const char* refusal;
  } cases[] = {
      {"codex_theme_try_on", json::object(), "invalid args `themeRef` for command `codex_theme_try_on`: command codex_theme_try_on missing required key "
       "themeRef"},
      {"codex_theme_try_on_restart", {{"themeRef", 5}}, nullptr},
      {"codex_theme_apply", {{"themeRef", nullptr}}, nullptr},
      {"codex_theme_off", json::object(), "invalid args `full` for command `codex_theme_off`: command codex_theme_off missing required key full"},
      {"codex_theme_off", {{"full", "yes"}}, nullptr},
  };
  // An operation runs: a command that got past its arguments would answer
  // the guard's refusal instead.
  ASSERT_TRUE(world.manager.operation_lock.begin(tvq::app::OperationKind::Install, true));
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_NE(answer.json, operation_running) << c.command;
    EXPECT_TRUE(answer.json.find("themeRef") != std::string::npos || answer.json.find("full") != std::string::npos)
        << answer.json;
    if (c.refusal) {
      EXPECT_EQ(answer.json, err_text(c.refusal).json);
    }
  }
  // The status command takes no arguments: a `full` that codex_theme_off refuses is ignored here,
  // and the held operation lock does not stop it either.
  EXPECT_EQ(call("codex_theme_status", {{"full", "yes"}}).ok, true);
}

// An unfinished transaction and a running operation are set up together, so each refusal tells
// which guard was reached first. Once the lock is released, the same commands must get as far as
// the transaction guard.
TEST_F(SkinCommands, GuardsComeInTheirOrder) {
  unfinished_tx("7-1-0");
  auto token = world.manager.operation_lock.begin(tvq::app::OperationKind::Update, true);
  ASSERT_TRUE(token);
  // The try-on has no operation guard; the rest look at the lock first.
  EXPECT_EQ(call("codex_theme_try_on", {{"themeRef", "aurora"}}).json, unfinished_refusal("7-1-0"));
  EXPECT_EQ(call("codex_theme_try_on_restart", {{"themeRef", "aurora"}}).json, operation_running);
  EXPECT_EQ(call("codex_theme_apply", {{"themeRef", "aurora"}}).json, operation_running);
  EXPECT_EQ(call("codex_theme_off", {{"full", true}}).json, operation_running);
  EXPECT_TRUE(call("codex_theme_off", {{"full", false}}).ok) << "pausing the skin needs no guard";
  EXPECT_TRUE(call("codex_theme_cancel").ok) << "no stash: nothing to guard";

  ASSERT_TRUE(world.manager.operation_lock.end(*token));
  for (const auto& [command, args] : {std::pair{"codex_theme_try_on_restart", json{{"themeRef", "aurora"}}},
                                      std::pair{"codex_theme_apply", json{{"themeRef", "aurora"}}},
                                      std::pair{"codex_theme_off", json{{"full", true}}}}) {
    EXPECT_EQ(call(command, args).json, unfinished_refusal("7-1-0")) << command;
  }
  EXPECT_FALSE(fs::exists(report)) << "Codex was never started";
  // The planted journal is still there, since none of the refused commands recovered or removed
  // it.
  EXPECT_EQ(status()["recoveryRequired"], true);
}

// The three refs show the order of the checks: an unknown skin and an unreadable manifest are
// refused for themselves, and only a loadable skin reaches the port check.
TEST_F(SkinCommands, ATryOnNeedsTheDevToolsPortAndChangesNothingWithoutIt) {
  EXPECT_EQ(call("codex_theme_try_on", {{"themeRef", "nowhere"}}),
            err_record("engine_error", "update engine error: 未找到主题: nowhere"));
  write_file(store / "broken" / "theme.json", "{");
  EXPECT_FALSE(call("codex_theme_try_on", {{"themeRef", "broken"}}).ok);
  // The spaces are trimmed from the ref; otherwise this would be refused as an unknown skin.
  EXPECT_EQ(call("codex_theme_try_on", {{"themeRef", " aurora "}}),
            err_record("engine_error", "update engine error: codex-not-debuggable: Codex 未以调试模式运行"));
  EXPECT_FALSE(tvq::app::read_try_on_stash());
  // The refusal comes before the native backup and the stash are written, so there is nothing to
  // undo.
  EXPECT_FALSE(fs::exists(paths.backup));
  const json after = status();
  EXPECT_TRUE(after["daemon"].is_null()) << "no daemon was started";
  EXPECT_TRUE(after["activeTheme"].is_null());
}

// The cases run in this order because the third leaves Codex running, while the second needs it
// stopped.
TEST_F(SkinCommands, ACancelWithoutThePortDependsOnWhetherCodexRuns) {
  // No stash: only the daemon is told, also with no Codex running at all.
  daemon_showing(store / "aurora");
  const json cancelled = tvq::test::ok_value(call("codex_theme_cancel"));
  EXPECT_EQ(cancelled["tryOnStash"], false);
  // The daemon stays up after the cancel; it only has no skin to show.
  EXPECT_FALSE(cancelled["daemon"].is_null());
  EXPECT_EQ(daemon_skin(), std::nullopt);
  EXPECT_EQ(read_file(paths.config), user_config);

  // Codex stopped: the stash goes into config.toml under its own transaction.
  tvq::records::NativeSettingsSnapshot before;
  // The stash says "dark" while config.toml says "light", so finding "dark" afterwards proves that
  // the stash was written and not that the file was left alone.
  before.appearance_theme = "dark";
  before.dark_code_id = "night-owl";
  ASSERT_TRUE(tvq::app::write_try_on_stash("aurora", before));
  // The first cancel took the skin from the daemon, so it gets one again; otherwise the nullopt
  // checked below would prove nothing.
  daemon_showing(store / "aurora");
  watched_root = tx_root;
  watching = true;
  tvq::theme::set_tx_step_observer(&note_operation);
  const auto restored = call("codex_theme_cancel");
  // The observer is removed before the assertions, since a failing ASSERT returns from the test
  // and would leave it set for later ones.
  tvq::theme::set_tx_step_observer(nullptr);
  watching = false;
  ASSERT_TRUE(restored.ok) << restored.json;
  EXPECT_EQ(seen_operation, "snapshot_restore");
  EXPECT_NE(read_file(paths.config).find("appearanceTheme = \"dark\""), std::string::npos) << read_file(paths.config);
  EXPECT_FALSE(tvq::app::read_try_on_stash());
  EXPECT_FALSE(tvq::theme::any_tx_folder(tx_root));
  EXPECT_EQ(daemon_skin(), std::nullopt);

  // Codex runs without the port: refused, the daemon told all the same, the
  // stash kept for a later attempt.
  ASSERT_TRUE(tvq::app::write_try_on_stash("aurora", before));
  start_codex_plainly();
  daemon_showing(store / "aurora");
  // Read afresh, because config.toml holds the "dark" of the second case by now and no longer
  // equals `user_config`.
  const std::string config = read_file(paths.config);
  EXPECT_EQ(call("codex_theme_cancel"),
            err_record("engine_error",
                       "update engine error: Codex 正在运行但没有调试端口，暂时无法撤销原生试穿——退出 Codex "
                       "后重试，或使用完全恢复"));
  EXPECT_EQ(daemon_skin(), std::nullopt);
  EXPECT_TRUE(tvq::app::read_try_on_stash());
  EXPECT_EQ(read_file(paths.config), config);
  const json running = status();
  EXPECT_EQ(running["codexRunning"], true);
  EXPECT_EQ(running["cdpReady"], false);
  EXPECT_EQ(running["tryOnStash"], true);
}

TEST_F(SkinCommands, TheFullRestoreBringsBackCodexsOwnAppearanceAndForgetsTheChosenSkin) {
  // The backup is taken while the file still says "light". The next write changes it to "dark", so
  // getting `user_config` back can only come from the backup.
  ASSERT_TRUE(tvq::theme::ensure_native_backup(paths));
  write_file(paths.config, "model = \"o3\"\nappearanceTheme = \"dark\"\n");
  ASSERT_TRUE(tvq::app::write_try_on_stash("aurora", {}));
  start_codex_plainly();
  keep_chosen("aurora");
  daemon_showing(store / "aurora");

  const json off = tvq::test::ok_value(call("codex_theme_off", {{"full", true}}));
  EXPECT_TRUE(off["activeTheme"].is_null());
  EXPECT_EQ(off["nativeBackupPresent"], false);
  EXPECT_EQ(off["tryOnStash"], false);
  EXPECT_EQ(chosen(), std::nullopt);
  EXPECT_EQ(read_file(paths.config), user_config);
  EXPECT_EQ(daemon_skin(), std::nullopt);
  const auto started = starts(2);
  ASSERT_EQ(started.size(), 2u) << "Codex ran, so it was started again";
  // Index 1 is the restart; index 0 is the start made by start_codex_plainly.
  EXPECT_FALSE(with_port(started[1]));
}

}  // namespace skin_runtime_commands_test
