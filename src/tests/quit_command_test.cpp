// The command confirm_quit over the real operation lock.
#include <gtest/gtest.h>

#include "src/app/core/download_flags.h"
#include "src/commands/dispatcher.h"
#include "src/tests/command_world.h"

namespace quit_command_test {

using namespace tvq;

namespace {

// A fresh sandbox and command world for each test; the cancel flags are globals of the process, so
// they are cleared on both sides of a test.
class ConfirmQuit : public ::testing::Test {
 protected:
  ConfirmQuit() { app::clear_download_cancel_flags(); }
  ~ConfirmQuit() override { app::clear_download_cancel_flags(); }

  // Brings an operation to the wanted phase in the order begin, claim, set_phase, where the last
  // two need the token that begin hands out. If begin refuses, the && chain stops before the empty
  // token is read, the test fails and the result is "".
  std::string running(app::OperationKind kind, app::OperationPhase phase) {
    const auto& lock = world.manager.operation_lock;
    auto token = lock.begin(kind, true);
    EXPECT_TRUE(token && lock.claim(*token) && lock.set_phase(*token, phase));
    return token.value_or("");
  }

  // Declared before the world, so it is set up first and torn down last.
  tvq::testing::Sandbox sandbox;
  test::CommandWorld world;
};

}  // namespace

TEST_F(ConfirmQuit, AProtectedStepRefusesWithTheReason) {
  // The token is dropped on purpose: the operation stays at Committing while the command runs.
  running(app::OperationKind::Update, app::OperationPhase::Committing);
  const auto outcome = world.call("confirm_quit");
  const std::string reason = "正在执行关键文件替换（update），强行退出可能导致安装不完整。请稍候完成。";
  EXPECT_EQ(outcome.answer, test::err_record("operation_busy", reason));
  EXPECT_EQ(world.journal.count(
                "log WARN zorv_tessarin_lib::commands confirm_quit blocked phase=committing "
                "reason_code=committing kind=Some(\"update\") reason=" + reason),
            1u);
  // The notice is raised for the page as well (queued: it is not ready).
  EXPECT_EQ(world.journal.count("log INFO zorv_tessarin_lib shell event queued kind=quit-blocked "
                                "pending=1 frontend_ready=false"),
            1u);
  // A refusal must leave no trace of a quit: no exit, no approval and no cancel request.
  EXPECT_EQ(world.journal.count("exit 0"), 0u);
  EXPECT_FALSE(world.manager.flags.quit_approved.load());
  EXPECT_FALSE(app::WIN_DOWNLOAD_CANCEL_REQUESTED.load());
}

TEST_F(ConfirmQuit, OtherwiseEndsWithCodeZeroAndNoAnswer) {
  // confirmClose is on by default; the user's confirmation already counts,
  // and a quit approved earlier is not taken as a shortcut.
  const auto token = running(app::OperationKind::Install, app::OperationPhase::Downloading);
  bool answered = false;
  commands::CommandCall call{
      .name = "confirm_quit",
      .payload = nlohmann::json::object(),
      .response = commands::ResponseChannel([&answered](commands::Answer) { answered = true; }),
  };
  // Called directly instead of through world.call, so that the test owns the response channel and
  // can see that nothing is sent on it.
  ASSERT_TRUE(commands::invoke_handler(world.context, std::move(call)));
  EXPECT_FALSE(answered);
  const auto entries = world.journal.entries();
  // Only the end of the journal is compared; the order matters, as both cancels must come before
  // the exit.
  const std::vector<std::string> tail(entries.end() - 3, entries.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"cancel mac download", "cancel windows download", "exit 0"}));
  EXPECT_TRUE(world.manager.flags.quit_approved.load());
  EXPECT_TRUE(app::MAC_DOWNLOAD_CANCEL_REQUESTED.load());
  EXPECT_TRUE(app::WIN_DOWNLOAD_CANCEL_REQUESTED.load());
}

}  // namespace quit_command_test
