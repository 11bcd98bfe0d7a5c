/*
 * Runs the file helpers against symbolic links, pipes, devices, mode bits and a second volume.
 * Each test sets up its entries in a sandbox of its own, and the tests that write files check the
 * resulting mode with stat. The write and copy helpers return an error, so ASSERT_FALSE on them
 * passes when they succeed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/durable_files.h"
#include "platform/file_entries.h"
#include "platform/file_read.h"
#include "testing/sandbox.h"

namespace fs = std::filesystem;
using tvq::platform::EntryKind;
using tvq::platform::FileAccess;

TEST(EntryKind, DoesNotFollowLinks) {
  tvq::testing::Sandbox sandbox;
  const fs::path root = sandbox.root();
  fs::create_directories(root / "dir");
  fs::create_directory_symlink(root / "dir", root / "dir-link");
  // The target is never created, so a check that followed the link would find nothing; the link
  // itself must still be reported.
  fs::create_symlink(root / "nowhere", root / "dangling");
  EXPECT_EQ(tvq::platform::entry_kind(root / "dir-link").value(), EntryKind::Link);
  EXPECT_EQ(tvq::platform::entry_kind(root / "dangling").value(), EntryKind::Link);
}

TEST(MetadataLength, FoldersPipesAndLinksAsTheSystemReportsThem) {
  tvq::testing::Sandbox sandbox;
  const fs::path root = sandbox.root();
  tvq::testing::write_file(root / "dir" / "entry", "x");
  tvq::testing::write_file(root / "file", "1234");
  fs::create_symlink(root / "file", root / "link");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  // A folder's size depends on the filesystem, so the expected value comes from stat instead of
  // being written down.
  struct stat folder{};
  ASSERT_EQ(::stat((root / "dir").c_str(), &folder), 0);
  // Without this, a helper that reports 0 for folders could pass the next check.
  EXPECT_GT(folder.st_size, 0);
  EXPECT_EQ(tvq::platform::metadata_length(root / "dir"), static_cast<std::uint64_t>(folder.st_size));
  // These are the target's four bytes; the link's own size would be the length of the path it
  // stores.
  EXPECT_EQ(tvq::platform::metadata_length(root / "link"), 4u);
  // Nobody writes to the pipe: measuring it must not wait for a writer.
  EXPECT_EQ(tvq::platform::metadata_length(root / "pipe"), 0u);
}

TEST(DurableFiles, OwnerOnlyIsMode0600) {
  tvq::testing::Sandbox sandbox;
  const fs::path fresh = sandbox.root() / "fresh";
  const fs::path existing = sandbox.root() / "existing";
  ASSERT_FALSE(tvq::platform::write_new_file(existing, "first", FileAccess::Normal));
  // One name is free and the other already holds a Normal file, so both creating and rewriting
  // must end at 0600.
  for (const auto& path : {fresh, existing}) {
    ASSERT_FALSE(tvq::platform::write_new_file(path, "secret", FileAccess::OwnerOnly));
    struct stat info{};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
  }
}

TEST(DurableFiles, CopiesWhenNoHardLinkIsPossible) {
  tvq::testing::Sandbox sandbox;
  const fs::path other_volume = "/dev/shm";
  struct stat here{}, there{};
  // Hard links cannot cross devices, so differing st_dev values force a real copy. Without a
  // second writable volume the test would prove nothing and is skipped.
  if (::stat(sandbox.root().c_str(), &here) != 0 || ::stat(other_volume.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev || ::access(other_volume.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "no second writable volume";
  }
  const fs::path from = sandbox.root() / "secret";
  // This folder is shared and outside the sandbox: the process id keeps parallel runs apart, and
  // the file is removed by hand at the end.
  const fs::path to = other_volume / ("tvq-copy-test-" + std::to_string(::getpid()));
  ASSERT_FALSE(tvq::platform::write_new_file(from, "content", FileAccess::OwnerOnly));
  ASSERT_FALSE(tvq::platform::link_or_copy(from, to, FileAccess::OwnerOnly));
  EXPECT_EQ(tvq::testing::read_file(to), "content");
  struct stat copied{};
  ASSERT_EQ(::stat(to.c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mode & 0777, 0600u);
  EXPECT_EQ(copied.st_nlink, 1u);
  // The copy never overwrites an existing name.
  EXPECT_EQ(tvq::platform::link_or_copy(from, to, FileAccess::OwnerOnly), std::errc::file_exists);
  fs::remove(to);
}

// The backup of an owner-only file is its own owner-only copy: a second
// name would keep the mode another program left the file at.
TEST(DurableFiles, OwnerOnlyBackupIsAnOwnerOnlyCopy) {
  tvq::testing::Sandbox sandbox;
  const fs::path from = sandbox.root() / "auth.json";
  const fs::path to = sandbox.root() / "auth.json.bak";
  ASSERT_FALSE(tvq::platform::write_new_file(from, "{\"k\":\"old\"}", FileAccess::Normal));
  // Set outright, because the mode of a newly created file can depend on the umask.
  ASSERT_EQ(::chmod(from.c_str(), 0644), 0);
  ASSERT_FALSE(tvq::platform::link_or_copy(from, to, FileAccess::OwnerOnly));
  EXPECT_EQ(tvq::testing::read_file(to), "{\"k\":\"old\"}");
  struct stat copied{}, original{};
  ASSERT_EQ(::stat(to.c_str(), &copied), 0);
  ASSERT_EQ(::stat(from.c_str(), &original), 0);
  EXPECT_EQ(copied.st_mode & 0777, 0600u);
  EXPECT_EQ(original.st_mode & 0777, 0644u);  // the file itself is left as it is
  // Both names are on one volume, where a hard link would have worked and shown a count of 2.
  EXPECT_EQ(copied.st_nlink, 1u);
  EXPECT_EQ(tvq::platform::link_or_copy(sandbox.root() / "missing", sandbox.root() / "c", FileAccess::OwnerOnly),
            std::errc::no_such_file_or_directory);
  // A pipe in the file's place is refused at once, not waited on.
  const fs::path pipe = sandbox.root() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(tvq::platform::link_or_copy(pipe, sandbox.root() / "pipe.bak", FileAccess::OwnerOnly),
            std::errc::invalid_argument);
  // A refused copy must not leave an empty backup behind.
  EXPECT_FALSE(fs::exists(sandbox.root() / "pipe.bak"));
}

// A pipe or a device put where a file belongs must not hold the reader.
TEST(ReadRegularFile, PipesAndDevicesAreRefusedAtOnce) {
  tvq::testing::Sandbox sandbox;
  const fs::path pipe = sandbox.root() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(tvq::platform::read_regular_file(pipe).error(), std::errc::invalid_argument);
  // Reading /dev/zero never reaches an end, so the refusal has to come from the file's type, not
  // its content.
  EXPECT_EQ(tvq::platform::read_regular_file("/dev/zero").error(), std::errc::invalid_argument);
}
