/*
 * Checks the operation lock within one process: token text, begin, claim and end, stale leases,
 * guards, cancel flags, quitting and the state after an exception. A typical case begins an
 * operation on a LockFixture, moves its manual clock or calls one more method, then compares the
 * returned result, the snapshot or the captured log. A second OperationLock on the same path
 * stands for another instance, since the file lock refuses it even in this process. A detached
 * lease starts without holders and can go stale until it is claimed; a guarded operation does not
 * go stale. The cancel flags are globals, so cases that end with one raised lower it by hand.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "src/app/core/download_flags.h"
#include "src/app/core/oplock.h"
#include "src/app/core/operation_token.h"
#include "platform/process_info.h"
#include "src/tests/log_capture.h"
#include "src/tests/oplock_fixture.h"

namespace oplock_test {

using namespace tvq::app;
using tvq::errors::OperationLockError;
using tvq::log::Level;
using tvq::testing::LockFixture;
using tvq::testing::LogCapture;
using namespace std::chrono_literals;

namespace {

// The result must hold an error, because error() on an expected that holds a value is undefined.
// The tests assert the failure before they call this.
OperationLockError::Kind kind_of(const auto& result) { return result.error().kind; }

std::string prefix(const std::string& token) { return std::string(token_prefix(token)); }

// The three fields of a token when each is lower-case hexadecimal without
// leading zeros.
std::optional<std::vector<std::string>> token_fields(const std::string& token) {
  // One empty field to start with, so the characters before the first hyphen have a place to go.
  // "1-0-1" becomes 1, 0 and 1.
  std::vector<std::string> fields(1);
  for (const char c : token) {
    if (c == '-') {
      fields.emplace_back();
    } else if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) {
      fields.back() += c;
    } else {
      return std::nullopt;
    }
  }
  for (const auto& field : fields) {
    // A lone "0" passes, since the middle field can be zero, but "01" does not. A leading, doubled
    // or trailing hyphen leaves an empty field and is turned down here, as is an empty token.
    if (field.empty() || (field.size() > 1 && field[0] == '0')) return std::nullopt;
  }
  if (fields.size() != 3) return std::nullopt;
  return fields;
}

}  // namespace

// The middle field is nanos XOR started_unix, and all three are printed in hex: 0xff ^ 0x0f gives
// f0. In the last row 0x5 ^ 0x5 clears the low half, so the 3 shifted up by 64 prints as a 3 with
// sixteen zeros. A cut to 64 bits would print a plain 0 there.
TEST(OperationToken, Form) {
  struct Case {
    std::uint32_t pid;
    UnixNanos nanos;
    std::uint64_t started_unix;
    std::uint64_t counter;
    std::string_view token;
  } cases[] = {
      {1, 0, 0, 1, "1-0-1"},
      {0x1a2b, 0xff, 0x0f, 0x10, "1a2b-f0-10"},
      {0xffffffff, 1'767'225'600'123'456'789, 1'767'225'600, 7,
       "ffffffff-188672519c007415-7"},
      // Bits above 64 stay as they are; the low half keeps its zeros.
      {2, (UnixNanos{0x3} << 64) | 0x5, 0x5, 0xabc, "2-30000000000000000-abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(make_operation_token(c.pid, c.nanos, c.started_unix, c.counter), c.token);
  }
}

// The prefix is eight bytes, lengthened when the cut would split a UTF-8 character. In the last
// row bytes 8 to 10 are one character, so all ten bytes stay; in the row before it the character
// starts at byte 9 and is left out whole.
TEST(OperationToken, PrefixKeepsCharactersWhole) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"12345678", "12345678"},
      {"123456789", "12345678"},
      {"1a2b-188655ad4b5306d5-7", "1a2b-188"},
      {"12345678\xe4\xb8\xad", "12345678"},          // 9th byte starts a character
      {"1234567\xe4\xb8\xad", "1234567\xe4\xb8\xad"},  // 9th byte continues one
  };
  for (const auto& [token, shown] : cases) EXPECT_EQ(token_prefix(token), shown) << token;
}

// Times before 1970 clamp to zero instead of wrapping to a huge unsigned number. Fractions of a
// second are cut off, so 1500 ms reads as 1.
TEST(OperationToken, ClockBeforeTheEpochReadsZero) {
  const auto before = std::chrono::system_clock::time_point(-5s);
  EXPECT_EQ(unix_seconds(before), 0u);
  EXPECT_EQ(unix_nanos(before), UnixNanos{0});
  EXPECT_EQ(unix_seconds(std::chrono::system_clock::time_point(1500ms)), 1u);
}

TEST(OperationLockBegin, TokensCarryThePidAndARisingCounter) {
  LockFixture f;
  // Starting from 0 also requires the first counter to be at least 1.
  std::uint64_t last_counter = 0;
  for (int i = 0; i < 3; ++i) {
    const auto token = f.begin(OperationKind::Install, true);
    const auto parts = token_fields(token);
    ASSERT_TRUE(parts) << token;
    EXPECT_EQ((*parts)[0], fmt::format("{:x}", tvq::platform::current_process_id()));
    // The manual clock stands still through the loop, so the first two fields repeat and the
    // counter alone keeps the tokens apart.
    const auto expected_middle = static_cast<std::uint64_t>(f.clock.ns()) ^ f.clock.unix_secs();
    EXPECT_EQ((*parts)[1], fmt::format("{:x}", expected_middle));
    const auto counter = std::stoull((*parts)[2], nullptr, 16);
    EXPECT_GT(counter, last_counter);
    last_counter = counter;
    // Without this end the next round's begin would be refused, and the fixture's begin would
    // throw.
    ASSERT_TRUE(f.lock.end(token));
  }
}

TEST(OperationLockBegin, WritesTheFourLinesOverAnOlderBody) {
  LockFixture f;
  // The old body is longer than the new one. The exact comparison below therefore fails if begin
  // writes over the start of the file without cutting off the rest.
  tvq::testing::write_file(f.path, std::string(200, '#'));
  LogCapture log;
  tvq::app::OperationLock lock(f.path, f.clock.function());
  const auto token = lock.begin(OperationKind::SetInstallRoot, true);
  ASSERT_TRUE(token);
  EXPECT_EQ(tvq::testing::read_file(f.path),
            fmt::format("pid={}\nkind=set-install-root\ntoken={}\nstarted_unix={}\n",
                        tvq::platform::current_process_id(), *token, f.clock.unix_secs()));
  EXPECT_TRUE(log.has(Level::Info,
                      fmt::format("acquired operation lock kind=set-install-root token_prefix={} "
                                  "detached=true claimed=false",
                                  prefix(*token))));
  // The fixture's own lock has the same path open, so it is refused while the local lock holds the
  // file.
  const auto guarded = f.lock.begin(OperationKind::Adopt, false);
  EXPECT_FALSE(guarded);
}

TEST(OperationLockBegin, ASecondBeginInThisProcessIsRefused) {
  LockFixture f;
  LogCapture log;
  const auto first = f.begin(OperationKind::Update, true);
  const auto body = tvq::testing::read_file(f.path);

  const auto second = f.lock.begin(OperationKind::Install, false);
  ASSERT_FALSE(second);
  EXPECT_EQ(kind_of(second), OperationLockError::Kind::BusySameProcess);
  EXPECT_EQ(second.error().display(), "已有操作正在进行（update），请等待完成后再试");
  EXPECT_TRUE(log.has(Level::Warn,
                      "operation lock rejected same process active_kind=update requested_kind=install"));
  // A refused begin must change neither the file nor the active operation, as the running one
  // still relies on both.
  EXPECT_EQ(tvq::testing::read_file(f.path), body);
  EXPECT_EQ(f.lock.snapshot()->id, first);
}

TEST(OperationLockBegin, ASecondOpeningOfTheFileIsAnotherInstance) {
  LockFixture f;
  LogCapture log;
  auto other = f.other();
  const auto token = f.begin(OperationKind::Uninstall, false);

  const auto refused = other.begin(OperationKind::Adopt, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(kind_of(refused), OperationLockError::Kind::BusyOtherProcess);
  EXPECT_EQ(refused.error().display(), "另一个 Tessarin实例正在执行操作，请关闭多余窗口后重试");
  EXPECT_TRUE(log.has(Level::Warn, "operation lock rejected other process requested_kind=adopt"));
  // The second opening has no operation in its own state, hence no snapshot. It is busy all the
  // same, because is_busy also asks about the file lock.
  EXPECT_TRUE(other.is_busy());
  EXPECT_FALSE(other.snapshot());

  ASSERT_TRUE(f.lock.end(token));
  EXPECT_FALSE(other.is_busy());
  // The returned token is thrown away, yet the lease stays: the token is plain text and owns
  // nothing. That is why the first lock now finds the file held.
  EXPECT_TRUE(other.begin(OperationKind::Adopt, true));
  EXPECT_TRUE(f.lock.is_busy());
}

// The limit is inclusive: an age of 299 is refused and 300 is reclaimed. The begin that reclaims
// the old lease also takes the lock for its own operation.
TEST(OperationLockStale, AnUnclaimedLeaseIsReclaimedAt300Seconds) {
  LockFixture f;
  LogCapture log;
  f.begin(OperationKind::Update, true);
  EXPECT_EQ(f.lock.stale_after_secs(), 300u);

  f.clock.advance(299s);
  const auto early = f.lock.begin(OperationKind::Install, true);
  ASSERT_FALSE(early);
  EXPECT_EQ(kind_of(early), OperationLockError::Kind::BusySameProcess);
  EXPECT_EQ(log.count("reclaiming stale unclaimed detached operation kind=update age_secs=299"), 0u);

  f.clock.advance(1s);
  const auto late = f.lock.begin(OperationKind::Install, true);
  ASSERT_TRUE(late);
  EXPECT_TRUE(log.has(Level::Info, "reclaiming stale unclaimed detached operation kind=update age_secs=300"));
  EXPECT_EQ(f.lock.snapshot()->kind, OperationKind::Install);
}

TEST(OperationLockStale, ClaimedAndGuardedOperationsNeverGoStale) {
  for (const bool guarded : {false, true}) {
    LockFixture f;
    // The second argument is detached, so the rounds cover a detached lease that gets claimed and
    // a guarded operation that needs no claim.
    const auto token = f.begin(OperationKind::Update, !guarded);
    if (!guarded) {
      ASSERT_TRUE(f.lock.claim(token));
    }
    // Far beyond the 300 second limit, so age alone would have freed an unclaimed lease.
    f.clock.advance(100000s);
    const auto refused = f.lock.begin(OperationKind::Install, true);
    ASSERT_FALSE(refused) << guarded;
    EXPECT_EQ(kind_of(refused), OperationLockError::Kind::BusySameProcess);
    EXPECT_TRUE(f.lock.is_busy());
  }
}

// The lease would be -1000 seconds old. If that wrapped to an unsigned number it would look
// ancient, and a live lease would be taken away.
TEST(OperationLockStale, AClockThatWentBackCountsAsAgeZero) {
  LockFixture f;
  f.begin(OperationKind::Update, true);
  f.clock.advance(-1000s);
  EXPECT_FALSE(f.lock.begin(OperationKind::Install, true));
  // One nanosecond before the epoch reads as second 0, which is still earlier than the start at
  // 1767225600, so the age stays zero.
  f.clock.set_ns(-1);  // before the epoch
  EXPECT_FALSE(f.lock.begin(OperationKind::Install, true));
}

TEST(OperationLockStale, OnlySomeCallsReclaim) {
  // Snapshots, phases and progress leave an expired lease in place; a
  // mismatching claim or end, is_busy and begin reclaim it.
  enum class Call { Snapshot, SetPhase, ClaimOther, EndOther, IsBusy };
  const std::pair<Call, bool> cases[] = {
      {Call::Snapshot, false}, {Call::SetPhase, false}, {Call::ClaimOther, true},
      {Call::EndOther, true},  {Call::IsBusy, true},
  };
  for (const auto& [call, reclaims] : cases) {
    LockFixture f;
    LogCapture log;
    const auto token = f.begin(OperationKind::Update, true);
    // One second over the limit, so a call that looks for stale leases is bound to find this one.
    f.clock.advance(301s);
    switch (call) {
      case Call::Snapshot: EXPECT_TRUE(f.lock.snapshot()); break;
      case Call::SetPhase: EXPECT_TRUE(f.lock.set_phase(token, OperationPhase::Downloading)); break;
      case Call::ClaimOther: {
        // A well-formed token that is not the active one. The caller gets InvalidToken even though
        // the call frees the expired lease on its way.
        const auto claimed = f.lock.claim("1-2-3");
        ASSERT_FALSE(claimed);
        EXPECT_EQ(kind_of(claimed), OperationLockError::Kind::InvalidToken);
        EXPECT_TRUE(log.has(Level::Warn, "operation token validation failed"));
        break;
      }
      case Call::EndOther: {
        const auto ended = f.lock.end("1-2-3");
        ASSERT_FALSE(ended);
        EXPECT_EQ(kind_of(ended), OperationLockError::Kind::InvalidToken);
        EXPECT_TRUE(log.has(Level::Warn, "end_operation received invalid token"));
        break;
      }
      case Call::IsBusy: EXPECT_FALSE(f.lock.is_busy()); break;
    }
    EXPECT_EQ(log.count("reclaiming stale unclaimed detached operation kind=update age_secs=301"),
              reclaims ? 1u : 0u)
        << static_cast<int>(call);
    // snapshot does not reclaim, so it can show the outcome without altering it. Calling is_busy
    // on the same lock would reclaim the lease in the rows that expect it to stay.
    EXPECT_EQ(f.lock.snapshot().has_value(), !reclaims);
    EXPECT_EQ(f.other().is_busy(), !reclaims) << "the file lock goes with the lease";
  }
}

TEST(OperationLockHolders, TheLastHolderReleases) {
  LockFixture f;
  LogCapture log;
  auto other = f.other();
  const auto token = f.begin(OperationKind::Install, true);
  ASSERT_TRUE(f.lock.claim(token));
  EXPECT_TRUE(log.has(Level::Info, fmt::format("claimed detached operation lease kind=install token_prefix={}",
                                               prefix(token))));
  // Claiming again with the same token adds a second holder. The lease message belongs to the
  // first claim, so its count stays at 1.
  ASSERT_TRUE(f.lock.claim(token));
  EXPECT_EQ(log.count(fmt::format("claimed detached operation lease kind=install token_prefix={}",
                                  prefix(token))),
            1u);

  // Two claims made two holders. This end takes the count from 2 to 1 and keeps both the state and
  // the file lock; the next takes it to 0 and releases them.
  ASSERT_TRUE(f.lock.end(token));
  EXPECT_TRUE(log.has(Level::Debug,
                      fmt::format("released operation lease holder kind=install remaining=1 token_prefix={}",
                                  prefix(token))));
  EXPECT_TRUE(f.lock.snapshot());
  EXPECT_TRUE(other.is_busy());

  ASSERT_TRUE(f.lock.end(token));
  EXPECT_TRUE(log.has(Level::Info,
                      fmt::format("ended operation lock kind=install token_prefix={}", prefix(token))));
  EXPECT_FALSE(f.lock.snapshot());
  EXPECT_FALSE(other.is_busy());

  // Once released, the token is spent: a surplus end is an error and does not pass silently.
  const auto again = f.lock.end(token);
  ASSERT_FALSE(again);
  EXPECT_EQ(kind_of(again), OperationLockError::Kind::InvalidToken);
  EXPECT_EQ(again.error().display(), "操作令牌无效或已过期，请重新发起操作");
}

// No claim has been made, so the holder count is zero and a single end releases the lease.
TEST(OperationLockHolders, AnUnclaimedLeaseEndsAtOnce) {
  LockFixture f;
  const auto token = f.begin(OperationKind::Update, true);
  ASSERT_TRUE(f.lock.end(token));
  EXPECT_FALSE(f.lock.is_busy());
}

TEST(OperationLockHolders, ClaimAtAPhaseSetsItInAnyDirection) {
  LockFixture f;
  LogCapture log;
  const auto token = f.begin(OperationKind::Update, true);
  ASSERT_TRUE(f.lock.set_phase(token, OperationPhase::Committing));
  // Moves the phase back from Committing to Downloading: a claim with a phase sets just that phase
  // and does not insist on progress. The plain claim further down leaves the phase as it is.
  ASSERT_TRUE(f.lock.claim(token, OperationPhase::Downloading));
  EXPECT_EQ(f.lock.current_phase(), OperationPhase::Downloading);
  EXPECT_TRUE(log.has(Level::Info, fmt::format("claimed operation at phase kind=update phase=downloading "
                                               "token_prefix={}",
                                               prefix(token))));
  ASSERT_TRUE(f.lock.claim(token));
  EXPECT_EQ(f.lock.current_phase(), OperationPhase::Downloading);
}

TEST(OperationGuard, DropReleasesAndAnEarlierEndLeavesItNothingToDo) {
  {
    LockFixture f;
    LogCapture log;
    std::string token;
    {
      auto acquired = OperationGuard::acquire(f.lock, OperationKind::Update);
      ASSERT_TRUE(acquired);
      // The optional lets the test destroy the guard at a chosen point with reset().
      std::optional<OperationGuard> guard(std::move(*acquired));
      token = guard->token();
      EXPECT_EQ(f.lock.snapshot()->id, token);
      EXPECT_TRUE(f.other().is_busy());
      // The duty to release moves to the new guard, which carries it out at the end of this block.
      // If the emptied guard released too, the lock would be freed while the new one still stood
      // for it.
      auto moved = std::move(*guard);
      guard.reset();
      EXPECT_TRUE(f.lock.snapshot()) << "a moved-from guard releases nothing";
    }
    EXPECT_FALSE(f.lock.snapshot());
    EXPECT_FALSE(f.other().is_busy());
    EXPECT_TRUE(log.has(Level::Info, fmt::format("released operation lock kind=update token_prefix={}",
                                                 prefix(token))));
  }
  {
    LockFixture f;
    LogCapture log;
    auto acquired = OperationGuard::acquire(f.lock, OperationKind::Install);
    ASSERT_TRUE(acquired);
    std::optional<OperationGuard> guard(std::move(*acquired));
    const auto token = guard->token();
    ASSERT_TRUE(f.lock.end(token)) << "guarded operations have no holders";
    const auto next = f.begin(OperationKind::Adopt, true);
    // The guard still carries the token of the ended operation. Its drop has to match that token
    // against the active one, or it would release the Adopt operation begun in between.
    guard.reset();
    EXPECT_EQ(f.lock.snapshot()->id, next) << "the guard's drop leaves the next operation alone";
    EXPECT_TRUE(f.other().is_busy());
    EXPECT_EQ(log.count(fmt::format("released operation lock kind=install token_prefix={}",
                                    prefix(token))),
              0u);
  }
}

// The refusal comes back as an error from acquire, so the caller has no guard whose drop could
// release the running Update.
TEST(OperationGuard, BusyLockRefusesTheGuard) {
  LockFixture f;
  f.begin(OperationKind::Update, true);
  const auto guard = OperationGuard::acquire(f.lock, OperationKind::Install);
  ASSERT_FALSE(guard);
  EXPECT_EQ(kind_of(guard), OperationLockError::Kind::BusySameProcess);
}

TEST(OperationLockRelease, EveryReleaseClearsBothCancelFlags) {
  enum class Release { End, LastHolder, Guard, StaleReclaim };
  for (const auto release : {Release::End, Release::LastHolder, Release::Guard, Release::StaleReclaim}) {
    LockFixture f;
    // Declared after the fixture and so destroyed before it, because dropping a guard works on the
    // fixture's lock.
    std::optional<OperationGuard> guard;
    std::string token;
    if (release == Release::Guard) {
      guard.emplace(std::move(*OperationGuard::acquire(f.lock, OperationKind::Update)));
    } else {
      token = f.begin(OperationKind::Update, true);
    }
    if (release == Release::LastHolder) {
      ASSERT_TRUE(f.lock.claim(token));
    }
    // Raised after the lock is taken and claimed, so nothing in the setup can lower them before
    // the release under test.
    WIN_DOWNLOAD_CANCEL_REQUESTED = true;
    MAC_DOWNLOAD_CANCEL_REQUESTED = true;
    switch (release) {
      case Release::End:
      case Release::LastHolder: ASSERT_TRUE(f.lock.end(token)); break;
      case Release::Guard: guard.reset(); break;
      case Release::StaleReclaim:
        // Exactly the limit, so the begin that follows reclaims the Update lease, and that counts
        // as a release.
        f.clock.advance(300s);
        ASSERT_TRUE(f.begin(OperationKind::Install, false).size());
        break;
    }
    EXPECT_FALSE(WIN_DOWNLOAD_CANCEL_REQUESTED) << static_cast<int>(release);
    EXPECT_FALSE(MAC_DOWNLOAD_CANCEL_REQUESTED) << static_cast<int>(release);
  }
}

TEST(OperationLockRelease, AHolderThatRemainsLeavesTheFlags) {
  LockFixture f;
  const auto token = f.begin(OperationKind::Update, true);
  ASSERT_TRUE(f.lock.claim(token));
  ASSERT_TRUE(f.lock.claim(token));
  WIN_DOWNLOAD_CANCEL_REQUESTED = true;
  // The count goes from 2 to 1. The remaining holder may still have to see the cancel request, so
  // the flag must survive until the second end.
  ASSERT_TRUE(f.lock.end(token));
  EXPECT_TRUE(WIN_DOWNLOAD_CANCEL_REQUESTED);
  ASSERT_TRUE(f.lock.end(token));
  EXPECT_FALSE(WIN_DOWNLOAD_CANCEL_REQUESTED);
}

// A request lasts as long as its platform has active downloads. Leaving the inner scope takes the
// Windows count from 2 to 1 and keeps the flag; leaving the outer one takes it to 0 and clears it.
// The macOS flag waits for a macOS scope to end.
TEST(DownloadCancelScope, TheLastDownloadOfAPlatformClearsItsRequest) {
  WIN_DOWNLOAD_CANCEL_REQUESTED = true;
  MAC_DOWNLOAD_CANCEL_REQUESTED = true;
  {
    DownloadCancelScope first(DownloadPlatform::Windows);
    {
      DownloadCancelScope second(DownloadPlatform::Windows);
      EXPECT_EQ(WIN_DOWNLOADS_ACTIVE, 2u);
    }
    EXPECT_TRUE(WIN_DOWNLOAD_CANCEL_REQUESTED);
  }
  EXPECT_EQ(WIN_DOWNLOADS_ACTIVE, 0u);
  EXPECT_FALSE(WIN_DOWNLOAD_CANCEL_REQUESTED);
  EXPECT_TRUE(MAC_DOWNLOAD_CANCEL_REQUESTED);
  { DownloadCancelScope mac(DownloadPlatform::Macos); }
  EXPECT_FALSE(MAC_DOWNLOAD_CANCEL_REQUESTED);
}

TEST(OperationLockQuit, AQuitReleasesOnlyAnUnclaimedLeaseAndLeavesTheFlags) {
  for (const bool claimed : {false, true}) {
    LockFixture f;
    const auto token = f.begin(OperationKind::Update, true);
    if (claimed) {
      ASSERT_TRUE(f.lock.claim(token));
    }
    WIN_DOWNLOAD_CANCEL_REQUESTED = true;
    bool released = false;
    ASSERT_TRUE(f.lock.with_locked_state([&](OperationLockAccess& access) {
      // Success only means the check ran. The lease is fresh, so it is still active on the next
      // line.
      EXPECT_TRUE(access.reclaim_stale_lease());
      ASSERT_TRUE(access.state().active);
      EXPECT_EQ(access.state().active->kind, OperationKind::Update);
      // Returns whether it released anything: true for the unclaimed lease, false once there is a
      // holder, whose work goes on.
      released = access.release_unclaimed_detached();
    }));
    EXPECT_EQ(released, !claimed);
    EXPECT_EQ(f.lock.snapshot().has_value(), claimed);
    EXPECT_EQ(f.other().is_busy(), claimed);
    EXPECT_TRUE(WIN_DOWNLOAD_CANCEL_REQUESTED);
    // This kind of release leaves the flag raised, unlike end, so it is lowered by hand for the
    // next round and for later tests.
    WIN_DOWNLOAD_CANCEL_REQUESTED = false;
  }
}

TEST(OperationLockQuit, TheProbeSeesAnotherInstanceAndLetsGoOfItsOwnLock) {
  LockFixture f;
  auto other = f.other();
  const auto probe = [&] {
    bool held = false;
    EXPECT_TRUE(f.lock.with_locked_state(
        [&](OperationLockAccess& access) { held = access.lock_file_held_elsewhere(); }));
    return held;
  };
  EXPECT_FALSE(probe());
  // Asked twice to show that the first probe leaves nothing behind that the second would take for
  // another holder.
  EXPECT_FALSE(probe());
  EXPECT_TRUE(other.begin(OperationKind::Update, true)) << "a successful probe lets go at once";
  EXPECT_TRUE(probe());
}

TEST(OperationLockFile, AFileThatCouldNotBeOpenedFailsEveryBegin) {
  const auto dir = tvq::testing::make_temp_dir("tvq-oplock");
  // With a plain file named data in the way, the folder for the lock file cannot be made and
  // opening fails. The constructor does not throw; the error comes back from begin.
  tvq::testing::write_file(dir / "data", "a file where the folder should be");
  OperationLock lock(dir / "data" / "operation.lock");
  const auto refused = lock.begin(OperationKind::Update, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(kind_of(refused), OperationLockError::Kind::Io);
  EXPECT_FALSE(refused.error().text.empty());
  EXPECT_EQ(refused.error().display(), "无法获取操作锁：" + refused.error().text);
  EXPECT_FALSE(lock.is_busy());
  // A failed open does not poison the state, so the body still runs. unlock_file reports the same
  // error text as begin, and a file that could not be opened does not count as held elsewhere.
  ASSERT_TRUE(lock.with_locked_state([&](OperationLockAccess& access) {
    const auto unlocked = access.unlock_file();
    ASSERT_FALSE(unlocked);
    EXPECT_EQ(unlocked.error().text, refused.error().text);
    EXPECT_FALSE(access.lock_file_held_elsewhere());
  }));
}

// The fixture makes only the temporary folder itself. Constructing its lock adds the data folder
// and the file, before any begin.
TEST(OperationLockFile, MissingFoldersAreCreated) {
  LockFixture f;
  EXPECT_TRUE(std::filesystem::exists(f.path));
}

TEST(OperationLockPoisoned, AFailedCriticalSectionPoisonsTheState) {
  enum class Cause { ClockInBegin, ClockInReclaim, Body };
  for (const auto cause : {Cause::ClockInBegin, Cause::ClockInReclaim, Cause::Body}) {
    LockFixture f;
    const auto token = f.begin(OperationKind::Update, true);
    ASSERT_TRUE(f.lock.set_phase(token, OperationPhase::Downloading));
    switch (cause) {
      case Cause::ClockInBegin:
        // The lease is ended first, so the failing clock is met by a begin on a free lock and not
        // while it weighs up an old lease.
        ASSERT_TRUE(f.lock.end(token));
        f.clock.fail();
        EXPECT_THROW((void)f.lock.begin(OperationKind::Install, true), std::runtime_error);
        break;
      case Cause::ClockInReclaim:
        f.clock.fail();
        // An unclaimed lease makes is_busy read the clock to work out its age, so even this query
        // can throw and poison the state.
        EXPECT_THROW((void)f.lock.is_busy(), std::runtime_error);
        break;
      case Cause::Body:
        EXPECT_THROW((void)f.lock.with_locked_state(
                         [](OperationLockAccess&) { throw std::logic_error("holder failed"); }),
                     std::logic_error);
        break;
    }
    // Calls that return a result report the poisoning as an Io error with a fixed text, whatever
    // exception caused it.
    const auto poisoned = [](const auto& result) {
      return !result && result.error().kind == OperationLockError::Kind::Io &&
             result.error().display() == "无法获取操作锁：operation mutex poisoned";
    };
    EXPECT_TRUE(poisoned(f.lock.begin(OperationKind::Install, true)));
    EXPECT_TRUE(poisoned(f.lock.claim(token)));
    EXPECT_TRUE(poisoned(f.lock.end(token)));
    EXPECT_TRUE(poisoned(f.lock.set_phase(token, OperationPhase::Applying)));
    EXPECT_TRUE(poisoned(f.lock.update_progress(token, {1, 2, "s"})));
    EXPECT_TRUE(poisoned(f.lock.record_outcome(token, true)));
    // Queries without an error channel answer as if nothing were running. The phase reads Idle
    // although it was set to Downloading above.
    EXPECT_FALSE(f.lock.is_busy());
    EXPECT_EQ(f.lock.current_phase(), OperationPhase::Idle);
    EXPECT_FALSE(f.lock.snapshot());
    EXPECT_FALSE(f.lock.paused_snapshot());
    EXPECT_FALSE(f.lock.completion(token));
    f.lock.discard_paused();
    // The body must not run on poisoned state; ADD_FAILURE would record it if it did.
    EXPECT_FALSE(f.lock.with_locked_state([](OperationLockAccess&) { ADD_FAILURE(); }));
  }
}

TEST(OperationLockPoisoned, AGuardsDropDoesNothing) {
  LockFixture f;
  auto acquired = OperationGuard::acquire(f.lock, OperationKind::Update);
  ASSERT_TRUE(acquired);
  std::optional<OperationGuard> guard(std::move(*acquired));
  // An int is thrown to show that any exception type poisons the state, not just those derived
  // from std::exception.
  EXPECT_THROW((void)f.lock.with_locked_state([](OperationLockAccess&) { throw 1; }), int);
  WIN_DOWNLOAD_CANCEL_REQUESTED = true;
  guard.reset();
  EXPECT_TRUE(WIN_DOWNLOAD_CANCEL_REQUESTED);
  EXPECT_TRUE(f.other().is_busy()) << "the file lock stays with the poisoned state";
  // The drop released nothing, so the flag is still up and would leak into later tests.
  WIN_DOWNLOAD_CANCEL_REQUESTED = false;
}

TEST(OperationLockThreads, OneOfManyConcurrentBeginsWins) {
  LockFixture f;
  constexpr int count = 8;
  // The placeholder is an InvalidToken error, so a slot that no thread filled fails the
  // BusySameProcess check below. The vector has its full size from the start, which lets each
  // thread write its own element without a lock.
  std::vector<std::expected<std::string, OperationLockError>> results(
      count, std::unexpected(OperationLockError::invalid_token()));
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    // The index is captured by value because the loop changes it while the threads run. Even
    // indexes ask for a detached lease and odd ones for a guarded operation, so both kinds
    // compete.
    threads.emplace_back([&, i] { results[i] = f.lock.begin(OperationKind::Update, i % 2 == 0); });
  }
  for (auto& thread : threads) thread.join();
  int won = 0;
  for (const auto& result : results) {
    if (result) {
      ++won;
      EXPECT_EQ(f.lock.snapshot()->id, *result);
    } else {
      EXPECT_EQ(result.error().kind, OperationLockError::Kind::BusySameProcess);
    }
  }
  EXPECT_EQ(won, 1);
}

}  // namespace oplock_test
