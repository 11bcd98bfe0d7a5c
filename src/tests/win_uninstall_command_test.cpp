// win_uninstall as the front end calls it: arm an uninstall token, then the
// command with confirm and the purge choice, on a simulated Windows host
// holding a managed portable Codex. The tests read the answer, the operation
// lock while the removal runs (its phase, the quit decision) and after it,
// and what is left on disk.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "codex-win-engine/src/installed_codex.h"
#include "codex-win-engine/src/portable_integration.h"
#include "src/app/core/provenance.h"
#include "src/app/windows/win_update.h"
#include "src/lib/quit_hooks.h"
#include "src/tests/windows_command_world.h"
#include "src/tests/windows_install_world.h"

namespace win_uninstall_command_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tvq::test::err_record;
using tvq::test::ok_value;

// Holds the removal inside its close of Codex until the test opens it.
class CloseGate {
 public:
  void wait_open() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool wait_reached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 120s, [&] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
};

class WinUninstall : public ::testing::Test {
 protected:
  WinUninstall() {
    w.host.answer_uninstall_entry_removal(true);
    tvq::testing::write_file(w.host.sandbox.codex_home() / "config.toml", "model = \"kept\"\n");
    w.host.place_portable_codex(root, "26.1.0.0");
    tvq::testing::write_file(tvq::win_engine::start_menu_shortcut_path().value(), "lnk");
    const auto installed = tvq::win_engine::inspect_portable_root(tvq::platform::path_to_utf8(root));
    (void)tvq::app::record_windows_provenance(std::nullopt, installed.value(), tvq::app::provenance_source_portable);
    w.world().context.windows.install_system = [this](const tvq::state::ManagerState&) {
      tvq::app::WindowsInstallSystem system;
      system.close_install = [this](std::chrono::seconds limit, const fs::path& folder) {
        if (gated) gate.wait_open();
        return tvq::test::quick_close(limit, folder);
      };
      return system;
    };
  }

  std::string arm(const char* kind = "uninstall") {
    const json token = ok_value(w.call("arm_destructive", {{"kind", kind}}));
    return token.is_string() ? token.get<std::string>() : std::string();
  }
  static json args(const std::string& token, bool purge, bool confirm = true) {
    return {{"confirm", confirm}, {"token", token}, {"purgeUserData", purge}};
  }
  std::string status() { return ok_value(w.call("win_status"))["status"].get<std::string>(); }

  tvq::test::WindowsCommandWorld w;
  const fs::path root = w.host.default_install_root();
  CloseGate gate;
  bool gated = false;
};

TEST_F(WinUninstall, RefusalsLeaveTheInstallAndAnUnclaimedTokenAlone) {
  const std::string token = arm();
  EXPECT_EQ(w.call("win_uninstall", args(token, true, false)).answer,
            err_record("internal_error", "拒绝执行：Windows 卸载必须带显式 confirm"));
  EXPECT_EQ(json::parse(w.call("win_uninstall", args("not-a-token", true)).answer->json)["code"],
            "stale_expectation");
  EXPECT_EQ(status(), "managed");
  EXPECT_TRUE(fs::exists(w.host.sandbox.codex_home() / "config.toml"));

  // The first token was never presented to the lock: it still works.
  const json report = ok_value(w.call("win_uninstall", args(token, false)));
  EXPECT_EQ(report["action"], "remove-portable");
  EXPECT_EQ(report["success"], true);
}

// While the removal runs the operation is at committing and a quit is
// blocked, naming the uninstall; afterwards the lock is free and no
// completion is kept.
TEST_F(WinUninstall, TheRemovalRunsUnderTheClaimedLeaseAtCommitting) {
  const std::string token = arm();
  gated = true;
  const auto answer = w.start("win_uninstall", args(token, true));
  ASSERT_TRUE(gate.wait_reached());
  const auto snapshot = w.world().manager.operation_lock.snapshot();
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->phase, tvq::app::OperationPhase::Committing);
  const auto decision = tvq::current_quit_decision(w.world().manager, false);
  const auto* block = std::get_if<tvq::app::QuitBlock>(&decision);
  ASSERT_NE(block, nullptr) << tvq::app::quit_decision_debug_text(decision);
  EXPECT_EQ(block->reason_code, "committing");
  EXPECT_EQ(block->kind, "uninstall");
  EXPECT_NE(block->reason.find("uninstall"), std::string::npos) << block->reason;
  gate.open();
  w.wait_for(answer, 120s);

  ASSERT_TRUE(answer->has_value());
  const json report = ok_value(**answer);
  EXPECT_EQ(report["success"], true);
  EXPECT_EQ(report["purgedUserData"], true);
  EXPECT_EQ(report["outcome"]["recoveryActions"], json::array());
  EXPECT_FALSE(w.world().manager.operation_lock.snapshot().has_value());
  EXPECT_EQ(ok_value(w.call("get_operation_completion", {{"token", token}})), json(nullptr));
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(w.host.sandbox.codex_home()));
  EXPECT_TRUE(tvq::app::load_provenance_store().managed.empty());
  EXPECT_EQ(status(), "none");
  // The token was used up; a new one finds nothing left to remove.
  EXPECT_EQ(json::parse(w.call("win_uninstall", args(token, false)).answer->json)["code"], "stale_expectation");
  EXPECT_EQ(ok_value(w.call("win_uninstall", args(arm(), false)))["action"], "none");
}

TEST(WinUninstallOffWindows, ALinuxHostAnswersUnsupported) {
  tvq::test::CommandWorld world;
  EXPECT_EQ(world.call("win_uninstall", {{"confirm", true}, {"token", "t"}, {"purgeUserData", false}}).answer,
            err_record("unsupported_platform", "the current platform is not supported yet"));
}

}  // namespace win_uninstall_command_test
