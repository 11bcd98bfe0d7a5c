/*
 * Checks the layer between commands and the operation lock: tokens that start an operation, leases
 * that claim a token, scoped guards, and plain busy checks. The fixture joins a manager on a
 * temporary folder, a manual clock and a log capture, and keeps a reference to the manager's own
 * lock so that a test can see what a guard did to it. A typical test arms a token, claims it in an
 * inner block, sets a phase or outcome, and looks at the snapshot and completion once the block
 * has destroyed the lease. Time passes for the lock only when a test advances the clock.
 */
#include "src/commands/operation_guards.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "src/tests/log_capture.h"
#include "src/tests/oplock_fixture.h"

namespace {

using namespace std::chrono_literals;
using tvq::app::OperationKind;
using tvq::app::OperationKinds;
using tvq::app::OperationPhase;
using tvq::commands::CommandError;
using tvq::commands::DestructiveLease;
using tvq::errors::ManagerError;

// Unknown, reclaimed and wrong-kind tokens all get this one error, so a caller cannot tell them
// apart.
const CommandError stale{"stale_expectation", "操作令牌无效或已过期，请重新检查后再确认"};
const CommandError busy_install{"operation_busy", "已有操作正在进行（install），请等待完成后再试"};
// Expected when the lock file is held through another OperationLock; unlike busy_install it cannot
// name the kind of work.
const CommandError busy_other{"operation_busy", "另一个 Tessarin实例正在执行操作，请关闭多余窗口后重试"};

// A manager state on a fresh data folder with a clock the test moves.
struct GuardsTest : ::testing::Test {
  // Declaration order matters: folder and clock must exist before manager, whose sources read
  // folder through this and take the clock's function.
  std::filesystem::path folder = tvq::testing::make_temp_dir("tvq-guards");
  tvq::testing::ManualClock clock;
  tvq::state::ManagerState manager{tvq::state::ManagerStateSources{
      .host = tvq::app::HostInfo::make(tvq::app::Platform::Linux, tvq::app::Arch::X64),
      .release_base = "https://releases.invalid",
      .data_dir = [this]() -> std::optional<std::filesystem::path> { return folder / "data"; },
      .runtime_dir = [this] { return folder / "run"; },
      .load_config_health = [] { return tvq::app::ConfigHealth{}; },
      .clock = clock.function(),
  }};
  // This is the manager's own lock and not a second one, so it shows the in-process state the
  // guards change.
  const tvq::app::OperationLock& lock = manager.operation_lock;
  tvq::testing::LogCapture log;

  // Another instance's opening of the same lock file.
  tvq::app::OperationLock other_instance() const {
    // The path has to be the file the manager's lock uses under its data folder, or the two locks
    // would never meet.
    return tvq::app::OperationLock(folder / "data" / "operation.lock");
  }

  // Throws because a helper that returns a value cannot use ASSERT; gtest reports the exception as
  // a failure of the test. It works for Update and Uninstall, the kinds arm_destructive accepts.
  std::string arm(OperationKind kind) {
    auto token = tvq::commands::arm_destructive(manager, kind);
    if (!token) throw std::runtime_error(token.error().message);
    return *token;
  }
  // Needed for kinds such as Install and Adopt, which arm refuses.
  std::string begin(OperationKind kind) {
    auto token = tvq::commands::begin_operation(manager, kind);
    if (!token) throw std::runtime_error(token.error().message);
    return *token;
  }

  // A copy of the claim flag and holder count, so that tests never keep a reference into the
  // locked state.
  struct Holding {
    bool claimed = false;
    std::uint32_t holders = 0;
  };
  // With no active operation the result is false and 0, the same as for an armed but unclaimed
  // one. Tests that need the difference also look at the snapshot.
  Holding holding() const {
    Holding out;
    lock.with_locked_state([&](tvq::app::OperationLockAccess& access) {
      if (const auto& active = access.state().active) out = {active->claimed, active->holders};
    });
    return out;
  }

  // No record gives nullopt, which differs from a recorded failure such as "failed-before-commit".
  std::optional<std::string> completion_state(const std::string& token) const {
    const auto completion = lock.completion(token);
    if (!completion) return std::nullopt;
    return std::string(tvq::app::completion_state_text(completion->state));
  }
};

TEST_F(GuardsTest, BeginOperationTakesAnyKindAndRefusesWhileBusy) {
  // Every pass must end its operation, or the next begin would be refused as busy.
  for (const auto kind : {OperationKind::Install, OperationKind::Update, OperationKind::Uninstall,
                          OperationKind::SetInstallRoot, OperationKind::Adopt}) {
    const auto token = begin(kind);
    const auto snapshot = lock.snapshot();
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->id, token);
    EXPECT_EQ(snapshot->kind, kind);
    // Detached: a single end releases it.
    ASSERT_TRUE(lock.end(token).has_value());
  }
  // The token is dropped on purpose: the install stays active for the refusal that follows.
  begin(OperationKind::Install);
  auto refused = tvq::commands::begin_operation(manager, OperationKind::Update);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), busy_install);
  // The log names both sides: kind=update is the request, install inside the message is the
  // holder.
  EXPECT_EQ(log.count("begin_operation rejected kind=update error=已有操作正在进行（install），请等待完成后再试"), 1u);
}

TEST_F(GuardsTest, ArmDestructiveOnlyForUpdateAndUninstall) {
  // A kind refused here must not touch the lock, so both the snapshot and the busy flag are
  // checked.
  for (const auto kind : {OperationKind::Install, OperationKind::SetInstallRoot, OperationKind::Adopt}) {
    auto refused = tvq::commands::arm_destructive(manager, kind);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (CommandError{"internal_error", "仅 update/uninstall 操作可使用破坏性令牌"}));
    EXPECT_FALSE(lock.snapshot().has_value());
    EXPECT_FALSE(lock.is_busy());
  }
  for (const auto kind : {OperationKind::Update, OperationKind::Uninstall}) {
    const auto token = arm(kind);
    EXPECT_EQ(lock.snapshot()->kind, kind);
    // Arming only reserves the lock; the claim comes later, when a command takes the lease.
    EXPECT_FALSE(holding().claimed);
    ASSERT_TRUE(lock.end(token).has_value());
  }
}

TEST_F(GuardsTest, ArmDestructiveWhileBusyAnswersTheLockText) {
  begin(OperationKind::Install);
  // Uninstall is an accepted kind, so this refusal can only come from the lock.
  auto refused = tvq::commands::arm_destructive(manager, OperationKind::Uninstall);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), busy_install);
  EXPECT_EQ(log.count("arm_destructive rejected kind=uninstall error=已有操作正在进行（install），请等待完成后再试"),
            1u);
}

TEST_F(GuardsTest, AnotherInstanceHoldingTheLockRefusesTokensAndTheSkinGuardButNotTheEditorGuard) {
  auto other = other_instance();
  // The other lock stays in scope for the whole test, so the file is held during every check
  // below.
  ASSERT_TRUE(other.begin(OperationKind::Update, false).has_value());
  EXPECT_EQ(tvq::commands::arm_destructive(manager, OperationKind::Update).error(), busy_other);
  EXPECT_EQ(tvq::commands::begin_operation(manager, OperationKind::Install).error(), busy_other);
  EXPECT_EQ(tvq::commands::acquire_operation_guard(manager, OperationKind::Adopt).error(), busy_other);
  // Only this process's operation counts for the configuration editor; the
  // skin commands that close Codex hold off for the other instance too.
  EXPECT_TRUE(tvq::commands::ensure_no_install_running(manager).has_value());
  // The lock refusal is replaced by an engine_error with its own text, so callers of this check do
  // not see operation_busy.
  EXPECT_EQ(tvq::commands::ensure_no_operation_running(manager).error(),
            (CommandError{"engine_error", "update engine error: 有正在进行的操作，请稍后再试"}));
}

TEST_F(GuardsTest, BusyChecksRefuseWhileAnOperationRunsHere) {
  EXPECT_TRUE(tvq::commands::ensure_no_install_running(manager).has_value());
  EXPECT_TRUE(tvq::commands::ensure_no_operation_running(manager).has_value());
  arm(OperationKind::Update);
  // An expired lease still counts: these checks never reclaim it.
  clock.advance(400s);
  // Two passes are needed: had the first one reclaimed the expired lease, the second would find
  // the lock free and succeed.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(tvq::commands::ensure_no_install_running(manager).error(),
              (CommandError{"operation_busy", "有正在进行的安装或更新，请稍后再保存配置"}));
    EXPECT_EQ(tvq::commands::ensure_no_operation_running(manager).error(),
              (CommandError{"engine_error", "update engine error: 有正在进行的操作，请稍后再试"}));
  }
  EXPECT_TRUE(lock.snapshot().has_value());
}

// A command body that fails after taking its guard.
std::expected<void, CommandError> failing_guarded_body(const tvq::state::ManagerState& manager) {
  // The guard is a local, so returning the error destroys it and frees the lock.
  auto guard = tvq::commands::acquire_operation_guard(manager, OperationKind::SetInstallRoot);
  if (!guard) return std::unexpected(guard.error());
  return std::unexpected(CommandError{"internal_error", "write failed"});
}

TEST_F(GuardsTest, GuardHoldsTheLockForItsBodyAndReleasesItOnFailure) {
  {
    // The guard needs no token and ends its operation when the block closes.
    auto guard = tvq::commands::acquire_operation_guard(manager, OperationKind::Adopt);
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ(lock.snapshot()->kind, OperationKind::Adopt);
    // The lock is not reentrant: a second guard in the same process is refused while the first
    // lives.
    auto refused = tvq::commands::acquire_operation_guard(manager, OperationKind::SetInstallRoot);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), (CommandError{"operation_busy", "已有操作正在进行（adopt），请等待完成后再试"}));
    EXPECT_EQ(log.count("failed to acquire operation guard kind=set-install-root "
                        "error=已有操作正在进行（adopt），请等待完成后再试"),
              1u);
  }
  EXPECT_FALSE(lock.snapshot().has_value());
  // "write failed" shows the body got past its guard, since a refusal would have returned the
  // lock's error instead.
  EXPECT_EQ(failing_guarded_body(manager).error().message, "write failed");
  EXPECT_FALSE(lock.is_busy());
}

TEST_F(GuardsTest, UnknownOrReclaimedTokensAreStale) {
  // This token was never issued, so the claim fails with no operation active at all.
  auto never = tvq::commands::claim_destructive_lease(manager, "1-2-3", tvq::commands::update_token_kinds);
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(never.error(), stale);
  EXPECT_EQ(log.count("destructive token validation failed"), 1u);

  const auto expired = arm(OperationKind::Update);
  // At 301 seconds the unclaimed lease is past its limit, so the next arm succeeds where it would
  // otherwise be refused as busy.
  clock.advance(301s);
  const auto fresh = arm(OperationKind::Update);  // reclaims the expired lease
  // Both ways of claiming are tried, since each has to reject the old token by itself.
  for (const bool committing : {false, true}) {
    auto refused =
        committing ? tvq::commands::claim_destructive_lease_of_kind(manager, expired, tvq::commands::update_token_kinds,
                                                                    OperationPhase::Committing)
                   : tvq::commands::claim_destructive_lease(manager, expired, tvq::commands::update_token_kinds);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), stale);
  }
  // The refusals left the fresh operation alone.
  EXPECT_EQ(lock.snapshot()->id, fresh);
  EXPECT_FALSE(holding().claimed);
}

TEST_F(GuardsTest, OtherLockFailuresAreBusy) {
  // Unlike a bad token, these failures map to operation_busy, even an I/O error. The message is
  // the lock's own display text, with the I/O detail put after a fixed prefix.
  for (const auto& [error, message] : std::vector<std::pair<tvq::errors::OperationLockError, std::string>>{
           {tvq::errors::OperationLockError::io("operation mutex poisoned"), "无法获取操作锁：operation mutex poisoned"},
           {tvq::errors::OperationLockError::busy_other_process(), busy_other.message},
       }) {
    EXPECT_EQ(tvq::commands::map_destructive_token_error(error), (CommandError{"operation_busy", message}));
    EXPECT_EQ(log.count("destructive token rejected error=" + message), 1u);
  }
}

// A token armed for one kind of work never authorises another; the refusal
// leaves the armed operation unclaimed, for its owner to end.
TEST_F(GuardsTest, TokensOnlyAuthoriseTheirOwnKindOfWork) {
  // Pairs the kind a token was issued for with the kinds a command accepts. The command text only
  // labels failures.
  struct Case {
    OperationKind armed;
    // Install, Adopt and SetInstallRoot rows need this, because arm_destructive refuses those
    // kinds.
    bool by_begin;  // begin_operation rather than arm_destructive
    OperationKinds accepted;
    const char* command;
    bool taken;
  };
  using tvq::commands::historical_install_token_kinds;
  using tvq::commands::uninstall_token_kinds;
  using tvq::commands::update_token_kinds;
  // The sets overlap without being equal: an update token opens both an update and a historical
  // install, while an install token opens only the historical install.
  const std::vector<Case> cases{
      {OperationKind::Update, false, update_token_kinds, "perform update", true},
      {OperationKind::Uninstall, false, update_token_kinds, "perform update", false},
      {OperationKind::Install, true, update_token_kinds, "perform update", false},
      {OperationKind::Update, false, historical_install_token_kinds, "historical install", true},
      {OperationKind::Install, true, historical_install_token_kinds, "historical install", true},
      {OperationKind::Uninstall, false, historical_install_token_kinds, "historical install", false},
      {OperationKind::Adopt, true, historical_install_token_kinds, "historical install", false},
      {OperationKind::Uninstall, false, uninstall_token_kinds, "uninstall", true},
      {OperationKind::Update, false, uninstall_token_kinds, "uninstall", false},
      {OperationKind::SetInstallRoot, true, uninstall_token_kinds, "uninstall", false},
  };
  for (const auto& c : cases) {
    // Each row runs once per way of claiming, with a new token each time because the previous pass
    // ended its operation.
    for (const bool committing : {false, true}) {
      const std::string name = std::string(c.command) + (committing ? " at committing" : "") + " with a " +
                               std::string(tvq::app::operation_kind_text(c.armed)) + " token";
      const auto token = c.by_begin ? begin(c.armed) : arm(c.armed);
      {
        auto lease = committing ? tvq::commands::claim_destructive_lease_of_kind(manager, token, c.accepted,
                                                                                 OperationPhase::Committing)
                                : tvq::commands::claim_destructive_lease(manager, token, c.accepted);
        ASSERT_EQ(lease.has_value(), c.taken) << name;
        if (!c.taken) {
          EXPECT_EQ(lease.error(), stale) << name;
          // Even when the claim asked for Committing, a refusal must leave the phase at Preparing.
          EXPECT_EQ(lock.snapshot()->phase, OperationPhase::Preparing) << name;
          EXPECT_FALSE(holding().claimed) << name;
          // A refused claim must not count as a holder either.
          EXPECT_EQ(holding().holders, 0u) << name;
        }
      }
      // A taken lease ended the operation; a refused one is still there.
      EXPECT_EQ(lock.snapshot().has_value(), !c.taken) << name;
      // Ending the refused operation here is required, or the next pass would find the lock busy.
      // For an uninstall token offered to "perform update", the claim is stale, nothing is
      // recorded, and this end releases it.
      if (!c.taken) {
        EXPECT_FALSE(lock.completion(token).has_value()) << name;
        ASSERT_TRUE(lock.end(token).has_value()) << name;
      }
    }
  }
}

TEST_F(GuardsTest, LeaseRecordsItsOutcomeAndEndsTheOperation) {
  // Setting false matches the starting value, so that pass also shows what a lease records when
  // its command fails.
  for (const bool succeeded : {true, false}) {
    const auto token = arm(OperationKind::Update);
    {
      auto lease = tvq::commands::claim_destructive_lease(manager, token, tvq::commands::update_token_kinds);
      ASSERT_TRUE(lease.has_value());
      // A lease from this claim records its outcome, and counts as not succeeded until told
      // otherwise.
      EXPECT_TRUE(lease->record_outcome());
      EXPECT_FALSE(lease->succeeded());
      EXPECT_EQ(lease->token(), token);
      EXPECT_TRUE(holding().claimed);
      lease->set_phase(OperationPhase::Downloading);
      EXPECT_EQ(lock.snapshot()->phase, OperationPhase::Downloading);
      lease->set_succeeded(succeeded);
    }
    // The failure reads "failed-before-commit" because the last phase, Downloading, comes before
    // Committing.
    EXPECT_EQ(completion_state(token), succeeded ? "succeeded" : "failed-before-commit");
    EXPECT_EQ(lock.completion(token)->phase, OperationPhase::Downloading);
    EXPECT_FALSE(lock.snapshot().has_value());
    EXPECT_FALSE(lock.is_busy());
  }
}

TEST_F(GuardsTest, LeaseAtCommittingRecordsNothing) {
  const auto token = arm(OperationKind::Uninstall);
  {
    // This claim moves the operation straight to the given phase and returns a lease that does not
    // record an outcome.
    auto lease = tvq::commands::claim_destructive_lease_of_kind(manager, token, tvq::commands::uninstall_token_kinds,
                                                                OperationPhase::Committing);
    ASSERT_TRUE(lease.has_value());
    EXPECT_FALSE(lease->record_outcome());
    EXPECT_EQ(lock.snapshot()->phase, OperationPhase::Committing);
    // Success is set to show that it changes nothing: the operation still ends with the block, but
    // without a completion.
    lease->set_succeeded(true);
  }
  EXPECT_FALSE(lock.completion(token).has_value());
  EXPECT_FALSE(lock.snapshot().has_value());
}

TEST_F(GuardsTest, MovedLeaseEndsTheOperationOnce) {
  const auto token = arm(OperationKind::Update);
  // Declared outside the block so that it outlives the lease it is moved from.
  std::optional<DestructiveLease> moved;
  {
    auto lease = tvq::commands::claim_destructive_lease(manager, token, tvq::commands::update_token_kinds);
    ASSERT_TRUE(lease.has_value());
    moved.emplace(std::move(*lease));
    // The move takes the token away, so the old lease has nothing left to end when the block
    // closes.
    EXPECT_FALSE(lease->token().has_value());
    lease->set_phase(OperationPhase::Applying);  // a moved-from lease does nothing
  }
  // Still Preparing, so set_phase on the empty lease did not reach the lock, and the operation
  // survived the block.
  EXPECT_EQ(lock.snapshot()->phase, OperationPhase::Preparing);
  EXPECT_FALSE(lock.completion(token).has_value());

  // A second holder of the same operation, moved over the first: the first
  // is dropped, the operation lives on with the second.
  auto second = tvq::commands::claim_destructive_lease(manager, token, tvq::commands::update_token_kinds);
  // Claiming a token again while it is held adds a holder instead of failing.
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(holding().holders, 2u);
  *moved = std::move(*second);
  // Assignment released the lease it replaced, taking the count from 2 to 1; the operation ends
  // only with its last holder.
  EXPECT_EQ(holding().holders, 1u);
  moved->set_succeeded(true);
  // An explicit drop does what destruction would: it records the outcome, ends the operation and
  // clears the token.
  moved->drop();
  EXPECT_FALSE(moved->token().has_value());
  EXPECT_FALSE(lock.snapshot().has_value());
  EXPECT_EQ(completion_state(token), "succeeded");
  moved.reset();  // dropping again does nothing
  // A second attempt to record would fail on the ended token and log this line, so zero means
  // every release happened once.
  EXPECT_EQ(log.count("failed to record terminal operation outcome: 操作令牌无效或已过期，请重新发起操作"), 0u);
}

TEST_F(GuardsTest, DropAfterTheOperationWasEndedElsewhereLogsTheRecordFailure) {
  const auto token = arm(OperationKind::Update);
  {
    auto lease = tvq::commands::claim_destructive_lease(manager, token, tvq::commands::update_token_kinds);
    ASSERT_TRUE(lease.has_value());
    // Ending by token works even while a lease holds the operation. The lease keeps its token and
    // finds out only when it is destroyed.
    ASSERT_TRUE(lock.end(token).has_value());  // the page's end_operation
  }
  // The destructor can only log the failure, since no caller is left to receive it.
  EXPECT_EQ(log.count("failed to record terminal operation outcome: 操作令牌无效或已过期，请重新发起操作"), 1u);
  EXPECT_FALSE(lock.completion(token).has_value());
}

// A command future that claims its lease and then waits forever.
boost::asio::awaitable<void> waiting_command(const tvq::state::ManagerState& manager, std::string token,
                                             bool& claimed) {
  // The token is taken by value so the coroutine frame owns it. The manager and the flag are
  // references and must outlive the frame.
  auto lease = tvq::commands::claim_destructive_lease(manager, std::move(token), tvq::commands::update_token_kinds);
  claimed = lease.has_value();
  // An hour is far beyond the 50 ms the test runs, so the coroutine is still suspended here when
  // it is destroyed.
  boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
  co_await never.async_wait(boost::asio::use_awaitable);
}

TEST_F(GuardsTest, DestroyedCommandFutureStillEndsItsOperation) {
  const auto token = arm(OperationKind::Update);
  bool claimed = false;
  {
    // Leaving the block destroys the context and the suspended coroutine with it, which runs the
    // lease's destructor.
    boost::asio::io_context context;
    boost::asio::co_spawn(context, waiting_command(manager, token, claimed), boost::asio::detached);
    // Long enough to start the coroutine and reach its wait; run_for then returns with the timer
    // still pending.
    context.run_for(50ms);
    ASSERT_TRUE(claimed);
    EXPECT_TRUE(holding().claimed);
  }
  EXPECT_FALSE(lock.snapshot().has_value());
  // The command never reported success, so its destruction is recorded as a failure at Preparing.
  EXPECT_EQ(completion_state(token), "failed-before-commit");
}

TEST_F(GuardsTest, PausedDownloadIsConfirmedOnlyForACancelledFailure) {
  struct Case {
    ManagerError error;
    bool paused_kept;
  };
  // The decision rests on the error text, matched without regard to case: "Download CANCELLED by
  // the user" counts, "connection reset by peer" does not.
  const std::vector<Case> cases{
      {ManagerError::engine("curl exit=28: download cancelled"), true},
      {ManagerError::engine("Download CANCELLED by the user"), true},
      {ManagerError::engine("connection reset by peer"), false},
      {ManagerError::stale_expectation("installed version changed"), false},
  };
  for (const auto& c : cases) {
    const auto token = arm(OperationKind::Update);
    {
      auto lease = tvq::commands::claim_destructive_lease(manager, token, tvq::commands::update_token_kinds);
      ASSERT_TRUE(lease.has_value());
      // The pause comes first, while the operation is active; the confirmation then decides
      // whether it outlasts the lease.
      ASSERT_TRUE(lock.pause_download(token, [] { return true; }));
      tvq::commands::confirm_paused_download(*lease, c.error);
    }
    // Read after the lease has gone: an unconfirmed pause disappears with its operation.
    EXPECT_EQ(lock.paused_snapshot().has_value(), c.paused_kept) << c.error.display();
    // Clears a kept pause so that it cannot make the next case pass.
    lock.discard_paused();
  }

  // Without its token the lease confirms nothing; a confirmation the lock
  // refuses is logged.
  const auto token = arm(OperationKind::Update);
  auto lease = tvq::commands::claim_destructive_lease(manager, token, tvq::commands::update_token_kinds);
  ASSERT_TRUE(lease.has_value());
  ASSERT_TRUE(lock.pause_download(token, [] { return true; }));
  // The lease still has its token but the lock no longer knows it, so the confirmation below is
  // refused and logged.
  ASSERT_TRUE(lock.end(token).has_value());
  tvq::commands::confirm_paused_download(*lease, ManagerError::engine("download cancelled"));
  EXPECT_EQ(log.count("failed to confirm terminal paused download: 操作令牌无效或已过期，请重新发起操作"), 1u);
  // Dropping clears the token, so the next call returns before it reaches the lock and the log
  // count stays at 1.
  lease->drop();
  tvq::commands::confirm_paused_download(*lease, ManagerError::engine("download cancelled"));
  EXPECT_EQ(log.count("failed to confirm terminal paused download: 操作令牌无效或已过期，请重新发起操作"), 1u);
}

TEST_F(GuardsTest, OutcomeTurnsAmbiguousOnlyFromCommitting) {
  for (const auto phase : {OperationPhase::Preparing, OperationPhase::Downloading, OperationPhase::Applying,
                           OperationPhase::Committing, OperationPhase::Finishing}) {
    const auto token = arm(OperationKind::Update);
    {
      auto lease = tvq::commands::claim_destructive_lease(manager, token, tvq::commands::update_token_kinds);
      ASSERT_TRUE(lease.has_value());
      // The phase has to be set first, because the marking depends on the phase at the time of the
      // call.
      lease->set_phase(phase);
      tvq::commands::mark_outcome_ambiguous_if_committing(*lease);
    }
    // Relies on the phases being declared in order. Applying stays "failed-before-commit", while
    // Committing and Finishing become "outcome-unknown".
    const bool late = phase >= OperationPhase::Committing;
    EXPECT_EQ(completion_state(token), late ? "outcome-unknown" : "failed-before-commit")
        << tvq::app::operation_phase_text(phase);
  }
}

TEST(OperationLockBusyError, NamesWhatHoldsTheLock) {
  tvq::testing::LockFixture f;
  // An idle lock has no busy error, so callers can use the optional itself as the check.
  EXPECT_FALSE(f.lock.busy_error().has_value());
  const auto token = f.begin(OperationKind::Uninstall, true);
  EXPECT_EQ(f.lock.busy_error()->display(), "已有操作正在进行（uninstall），请等待完成后再试");
  ASSERT_TRUE(f.lock.end(token).has_value());

  // A second lock on the same file, standing for another running instance.
  auto other = f.other();
  const auto elsewhere = other.begin(OperationKind::Update, false);
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_EQ(f.lock.busy_error()->display(), "另一个 Tessarin实例正在执行操作，请关闭多余窗口后重试");
  // The busy flag covers the other instance too, not just this lock's own operation.
  EXPECT_TRUE(f.lock.is_busy());
  ASSERT_TRUE(other.end(*elsewhere).has_value());
  EXPECT_FALSE(f.lock.busy_error().has_value());

  // An unclaimed lease past its time is reclaimed by the question.
  f.begin(OperationKind::Update, true);
  // Advancing by exactly the limit is enough, so the boundary itself counts as expired.
  f.clock.advance(std::chrono::seconds(tvq::app::stale_lease_after_secs));
  // This differs from ensure_no_install_running and ensure_no_operation_running, which leave an
  // expired lease in place and keep refusing.
  EXPECT_FALSE(f.lock.busy_error().has_value());
  EXPECT_FALSE(f.lock.snapshot().has_value());
}

}  // namespace
