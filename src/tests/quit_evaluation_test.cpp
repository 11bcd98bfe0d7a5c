// The quit evaluation over a real operation lock: what it decides and what
// an approved quit leaves behind.
#include <gtest/gtest.h>

#include <stdexcept>

#include "codex-mac-engine/src/sys.h"
#include "codex-win-engine/src/download.h"
#include "src/app/core/download_flags.h"
#include "src/app/shell/quit_evaluation.h"
#include "src/tests/log_capture.h"
#include "src/tests/oplock_fixture.h"
#include "testing/child_process.h"

namespace quit_evaluation_test {

using namespace tvq::app;
using tvq::log::Level;

namespace {

// Runs the evaluation against a real lock with shell flags of its own. The download cancel flags
// are shared by the process, so they are cleared before and after each test.
class QuitEvaluation : public ::testing::Test {
 protected:
  QuitEvaluation() { clear_download_cancel_flags(); }
  ~QuitEvaluation() override { clear_download_cancel_flags(); }

  // An operation of this process at `phase`, claimed by its command.
  std::string running(OperationKind kind, OperationPhase phase) {
    // Claiming matters to the tests: an allowed quit releases an unclaimed lease but leaves a
    // claimed one in place.
    const auto token = f.begin(kind, true);
    EXPECT_TRUE(f.lock.claim(token));
    EXPECT_TRUE(f.lock.set_phase(token, phase));
    return token;
  }
  // The marks of an approved quit: the approval itself and a cancel request for both platforms,
  // whether or not a download is running.
  bool prepared() const {
    return flags.quit_approved.load() && MAC_DOWNLOAD_CANCEL_REQUESTED.load() &&
           WIN_DOWNLOAD_CANCEL_REQUESTED.load();
  }
  // Not the mere opposite of prepared(): a quit that set some of the flags fails both checks.
  bool untouched() const {
    return !flags.quit_approved.load() && !MAC_DOWNLOAD_CANCEL_REQUESTED.load() &&
           !WIN_DOWNLOAD_CANCEL_REQUESTED.load();
  }

  tvq::testing::LockFixture f;
  ShellFlags flags;
};

const QuitBlock committing_update{OperationPhase::Committing, "committing",
                                  "正在执行关键文件替换（update），强行退出可能导致安装不完整。请稍候完成。",
                                  "update"};
// Expected both when another process holds the lock file and when this process cannot read its own
// lock state.
const QuitBlock other_process{OperationPhase::Finishing, "other-process",
                              "另一个管理器实例正在执行操作，请稍候完成后再关闭。", std::nullopt};

}  // namespace

// With confirm_close on, a confirmed request still returns Confirm; the confirmation shows only in
// the preparation. A caller therefore has to look at its own confirmed value as well as at the
// decision.
TEST_F(QuitEvaluation, IdleAllowsOrConfirmsAndOnlyAGoAheadPrepares) {
  struct Case {
    bool confirm_close;
    bool confirmed;
    QuitDecision expected;
    bool prepares;
  } cases[] = {
      {false, false, QuitAllow{}, true},
      {false, true, QuitAllow{}, true},
      {true, false, QuitConfirm{}, false},
      {true, true, QuitConfirm{}, true},
  };
  for (const auto& c : cases) {
    // Fresh flags for each case, because an approval from the case before would still be set.
    ShellFlags fresh;
    clear_download_cancel_flags();
    tvq::testing::LogCapture log;
    EXPECT_EQ(evaluate_quit_request(f.lock, c.confirm_close, c.confirmed, fresh), c.expected);
    EXPECT_EQ(fresh.quit_approved.load(), c.prepares);
    EXPECT_EQ(MAC_DOWNLOAD_CANCEL_REQUESTED.load(), c.prepares);
    EXPECT_EQ(WIN_DOWNLOAD_CANCEL_REQUESTED.load(), c.prepares);
    const auto entries = log.entries();
    if (c.prepares) {
      // Stops here on a wrong count, since the entries are indexed next. Both platforms log a line
      // even with nothing to cancel, macOS first, and requested=false says that no download was
      // there to stop.
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_EQ(entries[0].target, mac_update_log_target);
      EXPECT_TRUE(entries[0].line.ends_with("] macOS cancel download requested=false"));
      EXPECT_EQ(entries[1].target, win_update_log_target);
      EXPECT_TRUE(entries[1].line.ends_with("] Windows cancel download requested=false"));
    } else {
      EXPECT_TRUE(entries.empty());
    }
  }
}

TEST_F(QuitEvaluation, ARunningDownloadIsAskedToStop) {
  running(OperationKind::Update, OperationPhase::Downloading);
  // While this scope lives a Windows download counts as running, so its line reads requested=true
  // and the macOS line stays false.
  DownloadCancelScope download(DownloadPlatform::Windows);
  tvq::testing::LogCapture log;
  EXPECT_EQ(evaluate_quit_request(f.lock, false, false, flags), QuitDecision{QuitAllow{}});
  EXPECT_TRUE(prepared());
  EXPECT_TRUE(log.has(Level::Info, "Windows cancel download requested=true"));
  EXPECT_TRUE(log.has(Level::Info, "macOS cancel download requested=false"));
  // A claimed lease stays: it ends with the process.
  EXPECT_TRUE(f.lock.snapshot());
}

TEST_F(QuitEvaluation, TheEnginePackageDownloadStopsAndDropsItsPartialFile) {
  auto& control = tvq::win_engine::download_control();
  // The control belongs to the engine and not to the fixture, so the test has to put its fields
  // back itself.
  control.active = true;  // as download_to_file holds it while curl runs
  tvq::testing::LogCapture log;
  EXPECT_EQ(evaluate_quit_request(f.lock, false, false, flags), QuitDecision{QuitAllow{}});
  EXPECT_TRUE(control.stop_requested.load());
  // Stopping alone would keep the partial file; a quit asks for it to be dropped too.
  EXPECT_TRUE(control.discard_partial.load());
  EXPECT_TRUE(log.has(Level::Info, "Windows cancel download requested=true"));
  // The checks above are EXPECT and not ASSERT, so this reset runs even after a failed one and no
  // later test starts with a stop pending.
  control.stop_requested = false;
  control.discard_partial = false;
  control.active = false;
}

TEST_F(QuitEvaluation, TheMacEngineIsAskedAndItsAnswerLogged) {
  namespace me = tvq::mac_engine;
  // No engine routine sets it; a quit asks all the same.
  me::MAC_ENGINE_DOWNLOAD_ACTIVE = true;
  tvq::testing::LogCapture log;
  EXPECT_EQ(evaluate_quit_request(f.lock, false, false, flags), QuitDecision{QuitAllow{}});
  EXPECT_TRUE(me::MAC_ENGINE_STOP_REQUESTED.load());
  EXPECT_TRUE(me::MAC_ENGINE_DISCARD_PARTIAL.load());
  EXPECT_TRUE(log.has(Level::Info, "macOS cancel download requested=true"));
  // Engine globals, put back by hand for the same reason as in the Windows test.
  me::MAC_ENGINE_STOP_REQUESTED = false;
  me::MAC_ENGINE_DISCARD_PARTIAL = false;
  me::MAC_ENGINE_DOWNLOAD_ACTIVE = false;
}

TEST_F(QuitEvaluation, ProtectedPhasesBlockAndChangeNothing) {
  struct Case {
    OperationKind kind;
    OperationPhase phase;
    QuitBlock expected;
  } cases[] = {
      {OperationKind::Update, OperationPhase::Committing, committing_update},
      {OperationKind::Uninstall, OperationPhase::Finishing,
       QuitBlock{OperationPhase::Finishing, "finishing",
                 "正在完成安装收尾（uninstall），请稍候完成后再关闭。", "uninstall"}},
  };
  for (const auto& c : cases) {
    const auto token = running(c.kind, c.phase);
    // Each operation is asked about four times, with both values of confirmed and of
    // confirm_close, and neither may soften the block.
    for (const bool confirmed : {false, true}) {
      EXPECT_EQ(evaluate_quit_request(f.lock, true, confirmed, flags), QuitDecision{c.expected});
      EXPECT_EQ(evaluate_quit_request(f.lock, false, confirmed, flags), QuitDecision{c.expected});
    }
    EXPECT_TRUE(untouched());
    // The token still ends the operation, so the refusals did not drop the lease; ending it also
    // frees the lock for the next case.
    EXPECT_TRUE(f.lock.end(token));
  }
}

TEST_F(QuitEvaluation, AnotherInstanceHoldingTheLockFileBlocks) {
  tvq::testing::ChildProcess holder({TVQ_OPLOCK_HOLDER, f.path.string()});
  // The line with the token tells that the child has the lock. Asking before it arrives would race
  // with the child's start.
  ASSERT_TRUE(holder.read_line().value_or("").starts_with("token "));
  // A confirmed request with confirm_close off is the easiest one to grant, and it is still
  // refused.
  EXPECT_EQ(evaluate_quit_request(f.lock, false, true, flags), QuitDecision{other_process});
  EXPECT_TRUE(untouched());
  // The probe let go of nothing it did not take: once the holder is gone
  // this instance can lock the file.
  holder.kill();
  // With the holder gone the same lock reads as idle, so the setting decides again. The request is
  // unconfirmed, so nothing is prepared or released before begin is tried.
  EXPECT_EQ(evaluate_quit_request(f.lock, true, false, flags), QuitDecision{QuitConfirm{}});
  EXPECT_TRUE(f.lock.begin(OperationKind::Install, true));
}

TEST_F(QuitEvaluation, APoisonedLockBlocksAsAnotherInstance) {
  // An exception that leaves the callback poisons the lock and still reaches the caller. The state
  // can no longer be relied on, so the evaluation refuses rather than taking it for idle.
  EXPECT_THROW((void)f.lock.with_locked_state(
                   [](OperationLockAccess&) { throw std::logic_error("holder failed"); }),
               std::logic_error);
  EXPECT_EQ(evaluate_quit_request(f.lock, false, true, flags), QuitDecision{other_process});
  EXPECT_TRUE(untouched());
}

TEST_F(QuitEvaluation, AnAllowedQuitReleasesAnUnclaimedLease) {
  // Begun but never claimed by a command, which is what makes the lease releasable.
  f.begin(OperationKind::Uninstall, true);
  const auto other = f.other();
  // Shows that the file lock is really held beforehand; without this the successful begin at the
  // end would prove nothing.
  ASSERT_FALSE(other.begin(OperationKind::Install, true));
  EXPECT_EQ(evaluate_quit_request(f.lock, false, false, flags), QuitDecision{QuitAllow{}});
  EXPECT_TRUE(prepared());
  EXPECT_FALSE(f.lock.snapshot());
  // The file lock went with it.
  EXPECT_TRUE(other.begin(OperationKind::Install, true));
}

// The counterpart of the release above: Confirm without a confirmation is no go-ahead, so the user
// can still cancel the quit and keep the operation.
TEST_F(QuitEvaluation, AnUnconfirmedConfirmKeepsTheLease) {
  f.begin(OperationKind::Uninstall, true);
  EXPECT_EQ(evaluate_quit_request(f.lock, true, false, flags), QuitDecision{QuitConfirm{}});
  EXPECT_TRUE(untouched());
  EXPECT_TRUE(f.lock.snapshot());
}

TEST_F(QuitEvaluation, AStaleLeaseIsReclaimedFirst) {
  const auto token = f.begin(OperationKind::Install, true);
  // Armed, then left for the stale age at a phase that would block.
  ASSERT_TRUE(f.lock.set_phase(token, OperationPhase::Committing));
  // Moves the clock by exactly the limit, so an age equal to it, 300 seconds in the log line,
  // already counts as stale.
  f.clock.advance(std::chrono::seconds(stale_lease_after_secs));
  tvq::testing::LogCapture log;
  // Without the reclaim, Committing would give a block. As the request is unconfirmed, the empty
  // snapshot below comes from the reclaim and not from the release on quitting.
  EXPECT_EQ(evaluate_quit_request(f.lock, true, false, flags), QuitDecision{QuitConfirm{}});
  EXPECT_EQ(log.count("reclaiming stale unclaimed detached operation kind=install age_secs=300"), 1u);
  EXPECT_FALSE(f.lock.snapshot());
}

TEST_F(QuitEvaluation, OnceApprovedEveryLaterDecisionAllowsWithoutReading) {
  // Counts how often the setting is asked for, which shows whether a decision was worked out or
  // taken from the approval.
  int reads = 0;
  const auto confirm_close = [&reads] {
    ++reads;
    return true;
  };
  EXPECT_EQ(current_quit_decision(f.lock, flags, confirm_close, false), QuitDecision{QuitConfirm{}});
  // The unconfirmed call before left no approval, so the setting is read a second time; this
  // confirmed call returns Confirm too but sets the approval.
  EXPECT_EQ(current_quit_decision(f.lock, flags, confirm_close, true), QuitDecision{QuitConfirm{}});
  EXPECT_EQ(reads, 2);
  // Committing would block a fresh decision. The approval wins, and the count stays at 2 because
  // the setting is not read.
  running(OperationKind::Update, OperationPhase::Committing);
  EXPECT_EQ(current_quit_decision(f.lock, flags, confirm_close, false), QuitDecision{QuitAllow{}});
  EXPECT_EQ(reads, 2);
}

}  // namespace quit_evaluation_test
