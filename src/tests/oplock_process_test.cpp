// Two manager instances on one lock file.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "src/app/core/oplock.h"
#include "src/tests/log_capture.h"
#include "src/tests/oplock_fixture.h"
#include "testing/child_process.h"

using namespace tvq::app;
using tvq::errors::OperationLockError;
using tvq::testing::ChildProcess;

namespace {

// A child process that tries to take the lock on the given file and reports on its output. The
// first line is "token " plus the token, or "error " plus the message when it is refused; the line
// after a token is "pid " plus its process id.
struct Holder {
  ChildProcess process;
  std::string token;
  std::string pid;

  explicit Holder(const std::filesystem::path& lock_file)
      : process({TVQ_OPLOCK_HOLDER, lock_file.string()}) {
    // Read in the order the child prints them. A missing line becomes an empty string, which then
    // fails the prefix checks.
    token = process.read_line().value_or("");
    pid = process.read_line().value_or("");
  }
};

}  // namespace

TEST(OperationLockProcesses, AnotherInstanceHoldsTheLockUntilItDies) {
  tvq::testing::LockFixture f;
  tvq::testing::LogCapture log;
  Holder holder(f.path);
  ASSERT_TRUE(holder.token.starts_with("token ")) << holder.token;

  const auto refused = f.lock.begin(OperationKind::Install, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, OperationLockError::Kind::BusyOtherProcess);
  EXPECT_TRUE(log.has(tvq::log::Level::Warn,
                      "operation lock rejected other process requested_kind=install"));
  // Busy although the phase is Idle: this instance has no operation of its own, so the answer
  // comes from the file lock.
  EXPECT_TRUE(f.lock.is_busy());
  EXPECT_EQ(f.lock.current_phase(), OperationPhase::Idle);

  // The holder's body names it; nobody cleans the file up after it dies.
  const auto body = tvq::testing::read_file(f.path);
  EXPECT_TRUE(body.starts_with("pid=")) << body;
  EXPECT_NE(body.find("kind=update\ntoken=" + holder.token.substr(6) + "\n"), std::string::npos);

  // The body outlives the child, but only a held file lock counts as busy, not leftover text.
  holder.process.kill();
  EXPECT_FALSE(f.lock.is_busy());
  const auto token = f.lock.begin(OperationKind::Install, true);
  ASSERT_TRUE(token);
  EXPECT_TRUE(f.lock.end(*token));
}

TEST(OperationLockProcesses, AFreshProcessesFirstTokenCountsOne) {
  tvq::testing::LockFixture f;
  Holder holder(f.path);
  ASSERT_TRUE(holder.pid.starts_with("pid ")) << holder.pid;
  const auto pid = std::stoul(holder.pid.substr(4));
  // The pid line is decimal while the token has it in hex: pid 6699 gives the prefix "token
  // 1a2b-".
  EXPECT_TRUE(holder.token.starts_with(fmt::format("token {:x}-", pid))) << holder.token;
  EXPECT_TRUE(holder.token.ends_with("-1")) << holder.token;
}

TEST(OperationLockProcesses, ASecondInstanceIsRefusedWhileThisOneRuns) {
  tvq::testing::LockFixture f;
  const auto token = f.begin(OperationKind::Update, false);
  {
    Holder second(f.path);
    EXPECT_EQ(second.token, "error 另一个 Tessarin实例正在执行操作，请关闭多余窗口后重试");
  }
  ASSERT_TRUE(f.lock.end(token));
  Holder third(f.path);
  EXPECT_TRUE(third.token.starts_with("token ")) << third.token;
}
