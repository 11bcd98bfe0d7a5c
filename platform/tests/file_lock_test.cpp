/*
 * Exercises the lock file first between two openings in one process, then against helper processes
 * that report their state as a line of text. Opening and locking are separate steps: an opened
 * file holds nothing until try_lock acquires it, and unlocking, closing or the death of the holder
 * frees it. The body is tested apart from the lock, since it must survive opening and stay
 * readable while held.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_lock.h"
#include "testing/child_process.h"
#include "testing/file_system.h"
#include "testing/process.h"
#include "testing/sandbox.h"

using tvq::platform::LockAttempt;
using tvq::platform::LockFile;
using tvq::testing::ChildProcess;

namespace {

LockFile open_ok(const std::filesystem::path& path) {
  auto file = LockFile::open(path);
  if (!file) throw std::runtime_error(file.error());
  return std::move(*file);
}

// A failed attempt throws, so HeldElsewhere in the tests means real contention and not an error of
// the system.
LockAttempt attempt(LockFile& file) {
  auto result = file.try_lock();
  if (!result) throw std::runtime_error(result.error());
  return *result;
}

}  // namespace

TEST(LockFile, OpensExistingWithoutTruncatingAndCreatesMissing) {
  const auto dir = tvq::testing::make_temp_dir();
  tvq::testing::write_file(dir / "kept.lock", "earlier body\n");
  { auto kept = open_ok(dir / "kept.lock"); }
  EXPECT_EQ(tvq::testing::read_file(dir / "kept.lock"), "earlier body\n");

  { auto fresh = open_ok(dir / "fresh.lock"); }
  EXPECT_EQ(tvq::testing::read_file(dir / "fresh.lock"), "");

  // Only the file itself is created; a missing parent folder stays an error.
  EXPECT_FALSE(LockFile::open(dir / "no-such-folder" / "x.lock"));
}

TEST(LockFile, CreatesItOwnerOnly) {
  TVQ_SKIP_UNDER_WINE("Wine reports a DACL made from the Unix mode, not the one set");
  const auto dir = tvq::testing::make_temp_dir();
  { auto fresh = open_ok(dir / "fresh.lock"); }
  EXPECT_TRUE(tvq::testing::only_owner_can_access(dir / "fresh.lock"));
}

TEST(LockFile, ASecondOpeningInThisProcessIsRefusedUntilRelease) {
  const auto path = tvq::testing::make_temp_dir() / "operation.lock";
  auto first = open_ok(path);
  auto second = open_ok(path);
  EXPECT_EQ(attempt(first), LockAttempt::Acquired);
  EXPECT_EQ(attempt(second), LockAttempt::HeldElsewhere);
  EXPECT_EQ(attempt(first), LockAttempt::Acquired) << "the holder may take it again";
  ASSERT_TRUE(first.unlock());
  EXPECT_EQ(attempt(second), LockAttempt::Acquired);
  // The first opening is still open but has no claim left after its unlock: it is refused like any
  // other.
  EXPECT_EQ(attempt(first), LockAttempt::HeldElsewhere);
}

TEST(LockFile, ClosingTheHolderReleasesIt) {
  const auto path = tvq::testing::make_temp_dir() / "operation.lock";
  auto waiting = open_ok(path);
  {
    auto holder = open_ok(path);
    ASSERT_EQ(attempt(holder), LockAttempt::Acquired);
    // Another descriptor of the same file closing must not drop the lock
    // (classic record locks would).
    { auto bystander = open_ok(path); }
    EXPECT_EQ(attempt(waiting), LockAttempt::HeldElsewhere);
  }
  EXPECT_EQ(attempt(waiting), LockAttempt::Acquired);
}

TEST(LockFile, RewriteReplacesTheWholeBody) {
  const auto path = tvq::testing::make_temp_dir() / "operation.lock";
  // 300 bytes against the 6 of the next body: a rewrite that did not truncate would leave 294 old
  // bytes behind. The 21-byte body then checks growth, and the empty one that nothing at all may
  // remain.
  tvq::testing::write_file(path, std::string(300, 'x'));
  auto file = open_ok(path);
  ASSERT_TRUE(file.rewrite("pid=1\n"));
  EXPECT_EQ(tvq::testing::read_file(path), "pid=1\n");
  ASSERT_TRUE(file.rewrite("a longer second body\n"));
  EXPECT_EQ(tvq::testing::read_file(path), "a longer second body\n");
  ASSERT_TRUE(file.rewrite(""));
  EXPECT_EQ(tvq::testing::read_file(path), "");
}

TEST(LockFile, TheBodyStaysReadableWhileHeld) {
  const auto path = tvq::testing::make_temp_dir() / "operation.lock";
  auto holder = open_ok(path);
  ASSERT_EQ(attempt(holder), LockAttempt::Acquired);
  ASSERT_TRUE(holder.rewrite("pid=7\n"));
  // People and other instances read who holds it.
  EXPECT_EQ(tvq::testing::read_file(path), "pid=7\n");
}

TEST(LockFile, AnotherProcessHoldsItUntilItIsKilled) {
  const auto path = tvq::testing::make_temp_dir() / "operation.lock";
  ChildProcess holder({TVQ_LOCK_FILE_HOLDER, "lock", path.string()});
  // Reading this line first orders the two processes: the lock is taken before this one tries it.
  ASSERT_EQ(holder.read_line(), "acquired");

  auto file = open_ok(path);
  EXPECT_EQ(attempt(file), LockAttempt::HeldElsewhere);
  {
    ChildProcess prober({TVQ_LOCK_FILE_HOLDER, "lock", path.string()});
    EXPECT_EQ(prober.read_line(), "held");
  }

  holder.kill();
  // Tried once with no retry, so the lock has to be free by the time kill returns.
  EXPECT_EQ(attempt(file), LockAttempt::Acquired);
  // The roles are now reversed: this process holds the lock and the helper is refused.
  ChildProcess prober({TVQ_LOCK_FILE_HOLDER, "lock", path.string()});
  EXPECT_EQ(prober.read_line(), "held");
}

TEST(LockFile, AChildProcessDoesNotInheritIt) {
  const auto path = tvq::testing::make_temp_dir() / "operation.lock";
  // Optional, so that reset can close the holder at a chosen moment while the child is still
  // running.
  auto holder = std::make_optional(open_ok(path));
  ASSERT_EQ(attempt(*holder), LockAttempt::Acquired);

  // Had the child inherited the descriptor, the lock would outlive our close.
  ChildProcess child({TVQ_LOCK_FILE_HOLDER, "wait"});
  ASSERT_EQ(child.read_line(), "waiting");
  holder.reset();

  auto next = open_ok(path);
  EXPECT_EQ(attempt(next), LockAttempt::Acquired);
}
