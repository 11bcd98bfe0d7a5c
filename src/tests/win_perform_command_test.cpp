// Installing and updating Codex through win_perform_update, the way the
// front end does it: plan, arm an update token, perform with the plan as
// the expectation. A simulated Windows host installs the portable copy from
// a loopback mirror; the tests read the answer, the completion the lease
// recorded, the operation's phases and progress, settings.json and the
// download cache.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/core/download_flags.h"
#include "src/app/windows/install_tx.h"
#include "src/app/windows/win_install.h"
#include "src/app/windows/win_stage.h"
#include "src/errors/command_error.h"
#include "src/app/core/settings_store.h"
#include "src/app/core/staging.h"
#include "platform/path_text.h"
#include "src/tests/codex_test_package.h"
#include "src/tests/windows_command_world.h"
#include "src/tests/windows_install_world.h"
#include "testing/deadlines.h"
#include "testing/file_system.h"
#include "testing/net/release_mirror.h"

namespace win_perform_command_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::app::OperationPhase;
using tvq::records::AppSettings;
using tvq::test::err_record;
using tvq::test::ok_value;

using Cell = std::shared_ptr<std::optional<tvq::commands::Answer>>;

class WinPerform : public ::testing::Test {
 protected:
  WinPerform() {
    mirror.trust_in(w.host.sandbox);
    w.use_release_base(mirror.base());
    publish(first);
    save([](AppSettings& s) { s.windows_install_mode = "portable"; });
    fs::create_directories(chosen_root().parent_path());
    w.world().context.windows.install_system = [this](const tvq::state::ManagerState& state) {
      tvq::app::WindowsInstallSystem system{
          .journal = tvq::app::program_journal_context(state.codex_self_update, state.host)};
      system.close_install = tvq::test::quick_close;
      system.portable_steps.early_exit_window = early_exit_window_;
      auto pacing = tvq::test::quick_close_pacing();
      // The health check waits here, after the swap began.
      system.portable_steps.pacing.now = pacing.now;
      system.portable_steps.pacing.sleep = [this, sleep = pacing.sleep](std::chrono::steady_clock::duration wait) {
        note_phase();
        sleep(wait);
      };
      return system;
    };
    // The install root probe runs while the command prepares.
    w.world().context.windows.install_root_host = [this] {
      auto host = tvq::commands::system_install_root_host(tvq::app::running_platform());
      host.fs.free_space = [this](const std::string&) -> std::expected<std::uint64_t, tvq::errors::ManagerError> {
        note_phase();
        return std::uint64_t{1} << 40;
      };
      return host;
    };
  }
  ~WinPerform() override {
    for (const auto& folder : {w.host.default_install_root(), chosen_root()}) {
      (void)tvq::test::quick_close(5s, folder);
    }
  }

  void publish(const tvq::test::CodexTestPackage& package) {
    mirror.publish(tvq::testing::MirrorRelease{
        .manifest = tvq::test::mirror_manifest(package).dump(),
        .checksums = package.checksum_line,
        .packages = {{"win-x64", package.bytes}},
    });
    w.host.sign_as_publisher(cached(package));
  }
  fs::path cached(const tvq::test::CodexTestPackage& package) const {
    const auto url = tvq::app::release_feed_urls(mirror.base()).win_x64;
    return tvq::app::download_cache_path(url, package.moniker + ".msix").value();
  }

  void save(const std::function<void(AppSettings&)>& change) {
    AppSettings settings = tvq::app::load_settings(tvq::app::manager_data_dir(), w.world().manager.host).settings;
    change(settings);
    ASSERT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()).has_value());
  }

  fs::path chosen_root() const { return w.host.root() / "chosen" / "Codex"; }

  // What the front end confirms: the plan's current and target.
  json expectation() {
    const json report = ok_value(w.call("win_plan_update"));
    return {{"currentVersion", report["plan"]["currentVersion"]},
            {"latestVersion", report["plan"]["latestVersion"]},
            {"packageMoniker", report["plan"]["packageMoniker"]},
            {"route", report["plan"]["route"]}};
  }
  std::string arm(std::string kind = "update") {
    const json token = ok_value(w.call("arm_destructive", {{"kind", kind}}));
    return token.is_string() ? token.get<std::string>() : std::string();
  }
  json perform_args(const std::string& token, json expected, bool confirm = true) {
    return {{"confirm", confirm},
            {"token", token},
            {"installRoot", nullptr},
            {"expected", std::move(expected)},
            {"resumeKind", "perform"}};
  }
  std::string completion(const std::string& token) {
    const json done = ok_value(w.call("get_operation_completion", {{"token", token}}));
    return done.is_object() ? done["state"].get<std::string>() : "none";
  }

  Cell start(std::string name, json args) { return w.start(std::move(name), std::move(args)); }
  tvq::commands::Answer finish(const Cell& answer) {
    w.wait_for(answer, 60s);
    EXPECT_TRUE(answer->has_value()) << "no answer";
    return answer->value_or(tvq::commands::Answer{});
  }
  // A perform whose download goes slowly, once part of it has arrived.
  Cell start_slow_perform(const std::string& token, const json& expected) {
    mirror.throttle(16 * 1024, 40ms);
    auto running = start("win_perform_update", perform_args(token, expected));
    wait_for_progress();
    return running;
  }

  // Waits, generously, until part of the package is on disk: a report of
  // nothing yet comes before curl has written a byte, and a pause then
  // leaves no partial file to resume.
  void wait_for_progress() {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!some_bytes_arrived() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(some_bytes_arrived());
  }
  bool some_bytes_arrived() {
    for (const auto& line : w.world().journal.with_prefix("emit win://download-progress ")) {
      const json event = json::parse(line, nullptr, false);
      if (event.is_object() && event.value("downloaded", 0) > 0) return true;
    }
    return false;
  }

  // The operation's phase as the lock shows it, each change noted once.
  void note_phase() {
    const auto snapshot = w.world().manager.operation_lock.snapshot();
    if (!snapshot) return;
    std::lock_guard lock(phases_mutex);
    const std::string text(tvq::app::operation_phase_text(snapshot->phase));
    if (phases.empty() || phases.back() != text) phases.push_back(text);
  }
  std::vector<std::string> seen_phases() {
    std::lock_guard lock(phases_mutex);
    return phases;
  }

  tvq::test::WindowsCommandWorld w;
  tvq::testing::ReleaseMirror mirror;
  const tvq::test::CodexTestPackage first = tvq::test::build_codex_release("26.1.3");
  std::mutex phases_mutex;
  std::vector<std::string> phases;
  // A Codex that stays up is healthy once this has passed, however loaded
  // the machine: a second keeps the cases short.
  std::chrono::nanoseconds early_exit_window_ = 1s;
};

TEST_F(WinPerform, AFreshInstallAndThenAnUpdateSucceedAndEmptyTheCache) {
  const json fresh = expectation();
  EXPECT_EQ(fresh["currentVersion"], nullptr);
  EXPECT_EQ(fresh["route"], "portable-fallback");
  const std::string token = arm();
  json args = perform_args(token, fresh);
  args["installRoot"] = tvq::platform::path_to_utf8(chosen_root());
  const json report = ok_value(finish(start("win_perform_update", args)));
  EXPECT_EQ(report["success"], true);
  EXPECT_EQ(report["outcome"]["provenance"]["state"], "ok") << report;
  EXPECT_EQ(completion(token), "succeeded");
  EXPECT_TRUE(fs::exists(chosen_root() / "Codex.exe"));
  EXPECT_FALSE(fs::exists(cached(first)));
  EXPECT_FALSE(w.world().manager.operation_lock.snapshot().has_value());
  // The chosen root is kept, and the lock saw each phase in turn.
  const AppSettings saved = tvq::app::load_settings(tvq::app::manager_data_dir(), w.world().manager.host).settings;
  EXPECT_EQ(saved.install_root, tvq::platform::path_to_utf8(chosen_root()));
  EXPECT_EQ(seen_phases(), (std::vector<std::string>{"preparing", "committing"}));

  // Each progress event names the operation, keys in their fixed order.
  const auto progress = w.world().journal.with_prefix("emit win://download-progress ");
  ASSERT_FALSE(progress.empty());
  const json last = json::parse(progress.back());
  EXPECT_EQ(progress.back(), fmt::format(R"({{"downloaded":{},"total":{},"source":{},"operationId":"{}"}})",
                                         first.bytes.size(), first.bytes.size(), last["source"].dump(), token));

  // The mirror publishes a newer release: planned, armed and performed again.
  const auto second = tvq::test::build_codex_release("26.2.0");
  publish(second);
  const json update = expectation();
  EXPECT_EQ(update["currentVersion"], "26.1.3");
  EXPECT_EQ(update["latestVersion"], "26.2.0");
  const std::string again = arm();
  EXPECT_EQ(ok_value(finish(start("win_perform_update", perform_args(again, update))))["success"], true);
  EXPECT_EQ(completion(again), "succeeded");
  EXPECT_EQ(ok_value(w.call("win_status"))["installed"]["version"], "26.2.0");
  EXPECT_FALSE(fs::exists(cached(second)));
}

TEST_F(WinPerform, RefusalsBeforeTheClaimKeepTheTokenAndAfterItNameTheCause) {
  const json expected = expectation();
  const std::string token = arm();
  // Without confirmation nothing is claimed: the armed token still works.
  EXPECT_EQ(finish(start("win_perform_update", perform_args(token, expected, false))),
            err_record("internal_error", "拒绝执行：Windows 更新必须带显式 confirm"));
  EXPECT_EQ(mirror.count("latest/win-x64"), 0u);
  ASSERT_TRUE(w.world().manager.operation_lock.snapshot().has_value());
  EXPECT_TRUE(ok_value(finish(start("win_perform_update", perform_args(token, expected))))["success"]);
  // Used once, the token is stale.
  EXPECT_EQ(finish(start("win_perform_update", perform_args(token, expected))),
            err_record("stale_expectation", "操作令牌无效或已过期，请重新检查后再确认"));
  // A token armed for an uninstall never authorises an update.
  const std::string uninstall = arm("uninstall");
  EXPECT_EQ(finish(start("win_perform_update", perform_args(uninstall, expected))),
            err_record("stale_expectation", "操作令牌无效或已过期，请重新检查后再确认"));
}

TEST_F(WinPerform, AChangedExpectationIsRefusedAfterStagingAndKeepsThePackage) {
  const json expected = expectation();
  const struct {
    const char* key;
    json value;
    std::string message;
  } cases[] = {
      {"currentVersion", "26.0.1",
       R"(Windows Codex changed before install (expected current Some("26.0.1"), found None); please re-check and confirm again.)"},
      {"latestVersion", "26.1.0",
       "Windows update target changed from 26.1.0 to 26.1.3; please re-check and confirm again."},
      {"packageMoniker", "Codex_26.1.0.0_x64",
       "Windows package changed from Codex_26.1.0.0_x64 to " + first.moniker +
           "; please re-check and confirm again."},
      {"route", "Portable-Fallback",
       "Windows install route changed from Portable-Fallback to portable-fallback; please re-check and confirm "
       "again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    json changed = expected;
    changed[c.key] = c.value;
    const std::string token = arm();
    EXPECT_EQ(finish(start("win_perform_update", perform_args(token, changed))),
              err_record("stale_expectation", c.message));
    EXPECT_EQ(completion(token), "failed-before-commit");
    EXPECT_TRUE(fs::exists(cached(first)));
    EXPECT_FALSE(fs::exists(w.host.default_install_root()));
  }
  // The confirmed retry reuses the staged package.
  const std::string token = arm();
  EXPECT_TRUE(ok_value(finish(start("win_perform_update", perform_args(token, expected))))["success"]);
  EXPECT_EQ(mirror.count("latest/win-x64"), 1u);
}

TEST_F(WinPerform, AFailedHealthCheckRollsBackAndAFailedSaveLeavesTheOutcomeUnknown) {
  // A Codex that ends at once: the swap is rolled back, nothing installed.
  // Its end is what the check waits for, and a loaded machine can take more
  // than the cases' second to start and end it: here the window only ends a hang.
  publish(tvq::test::build_codex_release("26.1.3", false));
  const std::string unhealthy = arm();
  early_exit_window_ = tvq::testing::total_safety_net;
  const auto refused = finish(start("win_perform_update", perform_args(unhealthy, expectation())));
  early_exit_window_ = 1s;
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(completion(unhealthy), "rolled-back");
  EXPECT_FALSE(fs::exists(w.host.default_install_root() / "Codex.exe"));

  // Installed, but settings.json cannot be replaced: its backup's name is
  // taken by a folder.
  publish(first);
  const fs::path backup = w.settings_file().string() + ".bak";
  fs::remove_all(backup);
  fs::create_directories(backup / "held");
  const std::string token = arm();
  json args = perform_args(token, expectation());
  args["installRoot"] = tvq::platform::path_to_utf8(chosen_root());
  EXPECT_FALSE(finish(start("win_perform_update", args)).ok);
  EXPECT_EQ(completion(token), "outcome-unknown");
  EXPECT_TRUE(fs::exists(chosen_root() / "Codex.exe"));
}

TEST_F(WinPerform, APausedDownloadResumesUnderANewTokenWithARangeRequest) {
  const json expected = expectation();
  const std::string token = arm();
  auto running = start_slow_perform(token, expected);
  const json during = ok_value(w.call("get_operation_snapshot"));
  EXPECT_EQ(during["phase"], "downloading");
  EXPECT_EQ(ok_value(w.call("win_pause_download", {{"operationId", token}})), true);
  const auto paused = finish(running);
  EXPECT_FALSE(paused.ok);
  EXPECT_EQ(json::parse(paused.json)["code"], "cancelled") << paused.json;
  const json kept = ok_value(w.call("get_paused_operation_snapshot"));
  ASSERT_TRUE(kept.is_object()) << kept;
  EXPECT_EQ(kept["paused"], true);
  // The partial file stays for the resume.
  std::error_code ec;
  const fs::path partial = cached(first).string() + ".part";
  const auto kept_bytes = fs::file_size(partial, ec);
  ASSERT_FALSE(ec) << partial;
  ASSERT_GT(kept_bytes, 0u);

  mirror.unthrottle();
  const std::string resumed = arm();
  EXPECT_TRUE(ok_value(finish(start("win_perform_update", perform_args(resumed, expected))))["success"]);
  const auto requests = mirror.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/codex/latest/win-x64");
  EXPECT_EQ(requests.back().range, fmt::format("bytes={}-", kept_bytes));
  EXPECT_EQ(completion(resumed), "succeeded");
  EXPECT_EQ(ok_value(w.call("get_paused_operation_snapshot")), nullptr);
}

TEST_F(WinPerform, ACancelledDownloadLeavesNoPartialFileAndNoPausedOperation) {
  const json expected = expectation();
  const std::string token = arm();
  auto running = start_slow_perform(token, expected);
  EXPECT_EQ(ok_value(w.call("win_cancel_download", {{"operationId", token}})), true);
  const auto cancelled = finish(running);
  EXPECT_FALSE(cancelled.ok);
  EXPECT_EQ(json::parse(cancelled.json)["code"], "cancelled") << cancelled.json;
  EXPECT_EQ(ok_value(w.call("get_paused_operation_snapshot")), nullptr);
  EXPECT_EQ(completion(token), "failed-before-commit");
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(cached(first).parent_path(), ec)) {
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
  }
}

TEST_F(WinPerform, DiscardingAPausedDownloadDropsItsPartialFileAndThePausedOperation) {
  const std::string token = arm();
  auto running = start_slow_perform(token, expectation());
  EXPECT_EQ(ok_value(w.call("win_pause_download", {{"operationId", token}})), true);
  EXPECT_FALSE(finish(running).ok);
  ASSERT_TRUE(ok_value(w.call("get_paused_operation_snapshot")).is_object());
  const fs::path cache = cached(first).parent_path();
  ASSERT_TRUE(fs::exists(cache));

  tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED.store(true);
  EXPECT_EQ(w.call("win_discard_download").answer, tvq::test::ok("null"));
  EXPECT_FALSE(tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED.load());
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(ok_value(w.call("get_paused_operation_snapshot")), nullptr);
}

TEST(WinPerformSmallSteps, RouteTextsAndTheCancelCheck) {
  EXPECT_EQ(tvq::app::win_install_route_text(true), "portable-fallback");
  EXPECT_EQ(tvq::app::win_install_route_text(false), "msix-sideload");
  tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED.store(false);
  EXPECT_TRUE(tvq::app::check_windows_download_cancel().has_value());
  tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED.store(true);
  const auto stopped = tvq::app::check_windows_download_cancel();
  tvq::app::WIN_DOWNLOAD_CANCEL_REQUESTED.store(false);
  ASSERT_FALSE(stopped.has_value());
  // The page tells a cancelled download by this text.
  const auto record = tvq::errors::from_manager_error(stopped.error());
  EXPECT_EQ(record.message, "update engine error: download cancelled");
  EXPECT_EQ(record.code, "cancelled");
}

}  // namespace win_perform_command_test
