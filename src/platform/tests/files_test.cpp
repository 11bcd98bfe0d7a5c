/*
 * Exercises the platform's folder lookup, entry kinds, durable file calls, disk space and host
 * probe against real files in a sandbox. The file calls return std::error_code, which is false on
 * success, so ASSERT_FALSE and EXPECT_FALSE around them mean that the call worked. One test also
 * needs a second writable volume and skips itself without one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "src/platform/disk_space.h"
#include "src/platform/durable_files.h"
#include "src/platform/file_entries.h"
#include "src/platform/host_probe.h"
#include "src/platform/known_folders.h"
#include "testing/sandbox.h"

namespace fs = std::filesystem;
using tvq::platform::EntryKind;
using tvq::platform::FileAccess;

TEST(TempFolder, FollowsAbsoluteTmpdir) {
  tvq::testing::Sandbox sandbox;
  EXPECT_EQ(tvq::platform::temp_folder(), fs::path("/tmp"));
  sandbox.set_env("TMPDIR", (sandbox.root() / "t").string());
  EXPECT_EQ(tvq::platform::temp_folder(), sandbox.root() / "t");
  // A relative TMPDIR is ignored, giving the same /tmp as before the variable was set.
  sandbox.set_env("TMPDIR", "relative");
  EXPECT_EQ(tvq::platform::temp_folder(), fs::path("/tmp"));
}

TEST(KnownFolders, LegacyAndLocalAppData) {
  tvq::testing::Sandbox sandbox;
  EXPECT_EQ(tvq::platform::legacy_app_data_folder().value(), sandbox.data_home() / "tessarinapp");
  // This folder has no value here, while the legacy one resolves beneath the sandbox's data home.
  EXPECT_FALSE(tvq::platform::local_app_data_folder());
}

TEST(EntryKind, DoesNotFollowLinks) {
  tvq::testing::Sandbox sandbox;
  const fs::path root = sandbox.root();
  fs::create_directories(root / "dir");
  tvq::testing::write_file(root / "file", "x");
  fs::create_directory_symlink(root / "dir", root / "dir-link");
  // The target does not exist, so a probe that followed links would report Missing instead of
  // Link.
  fs::create_symlink(root / "nowhere", root / "dangling");
  EXPECT_EQ(tvq::platform::entry_kind(root / "dir").value(), EntryKind::Directory);
  EXPECT_EQ(tvq::platform::entry_kind(root / "file").value(), EntryKind::File);
  EXPECT_EQ(tvq::platform::entry_kind(root / "dir-link").value(), EntryKind::Link);
  EXPECT_EQ(tvq::platform::entry_kind(root / "dangling").value(), EntryKind::Link);
  EXPECT_EQ(tvq::platform::entry_kind(root / "missing").value(), EntryKind::Missing);
}

TEST(DurableFiles, WriteLinkReplace) {
  tvq::testing::Sandbox sandbox;
  const fs::path a = sandbox.root() / "a";
  const fs::path b = sandbox.root() / "b";
  ASSERT_FALSE(tvq::platform::write_new_file(a, "first", FileAccess::OwnerOnly));
  ASSERT_FALSE(tvq::platform::write_new_file(a, "again", FileAccess::OwnerOnly));  // truncates
  EXPECT_EQ(tvq::testing::read_file(a), "again");
  struct stat info{};
  ASSERT_EQ(::stat(a.c_str(), &info), 0);
  // The mask leaves only the permission bits, as st_mode also holds the file type.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Both names are in one sandbox, where a hard link normally works; `a` and `b` are then one
  // file, which the replace below relies on.
  ASSERT_FALSE(tvq::platform::link_or_copy(a, b, FileAccess::Normal));
  EXPECT_EQ(tvq::testing::read_file(b), "again");
  // A missing source is not a reason to copy, so the link error comes back as it is.
  EXPECT_EQ(tvq::platform::link_or_copy(sandbox.root() / "missing", sandbox.root() / "c",
                                        FileAccess::Normal),
            std::errc::no_such_file_or_directory);

  // Two names of one file: the replace still leaves only the target.
  ASSERT_FALSE(tvq::platform::replace_file(b, a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(tvq::testing::read_file(a), "again");

  EXPECT_FALSE(tvq::platform::sync_folder(sandbox.root()));
  // A folder that cannot be opened is an error; only a file system unable to flush folders is
  // excused.
  EXPECT_TRUE(tvq::platform::sync_folder(sandbox.root() / "missing"));
  EXPECT_FALSE(tvq::platform::remove_file(a));
  // The second removal reports the missing file instead of treating it as done.
  EXPECT_EQ(tvq::platform::remove_file(a), std::errc::no_such_file_or_directory);
}

TEST(DiskSpace, ExistingAndMissingPaths) {
  tvq::testing::Sandbox sandbox;
  auto bytes = tvq::platform::available_disk_bytes(sandbox.root());
  ASSERT_TRUE(bytes);
  EXPECT_GT(*bytes, 0u);
  // A missing path must give an error, not zero bytes or the figure for its parent.
  auto missing = tvq::platform::available_disk_bytes(sandbox.root() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(HostProbe, ThisMachine) {
  // Linux is expected outright, so this test fails on another system. On a CPU other than the two
  // below, the architecture is simply not checked.
  EXPECT_EQ(tvq::platform::current_os(), tvq::platform::OsFamily::Linux);
#if defined(__x86_64__)
  EXPECT_EQ(tvq::platform::native_cpu_arch(), tvq::platform::CpuArch::X64);
#elif defined(__aarch64__)
  EXPECT_EQ(tvq::platform::native_cpu_arch(), tvq::platform::CpuArch::Arm64);
#endif
}

TEST(DurableFiles, CopiesWhenNoHardLinkIsPossible) {
  tvq::testing::Sandbox sandbox;
  const fs::path other_volume = "/dev/shm";
  struct stat here{}, there{};
  // Different device numbers mean that link() fails with EXDEV, which forces the copy under test.
  if (::stat(sandbox.root().c_str(), &here) != 0 || ::stat(other_volume.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev || ::access(other_volume.c_str(), W_OK) != 0) {
    GTEST_SKIP() << "no second writable volume";
  }
  const fs::path from = sandbox.root() / "secret";
  // The process id keeps simultaneous runs apart in this shared folder.
  const fs::path to = other_volume / ("tvq-copy-test-" + std::to_string(::getpid()));
  ASSERT_FALSE(tvq::platform::write_new_file(from, "content", FileAccess::OwnerOnly));
  ASSERT_FALSE(tvq::platform::link_or_copy(from, to, FileAccess::OwnerOnly));
  EXPECT_EQ(tvq::testing::read_file(to), "content");
  struct stat copied{};
  ASSERT_EQ(::stat(to.c_str(), &copied), 0);
  EXPECT_EQ(copied.st_mode & 0777, 0600u);
  // A link count of 1 proves a real copy; a hard link would show 2.
  EXPECT_EQ(copied.st_nlink, 1u);
  // The copy never overwrites an existing name.
  EXPECT_EQ(tvq::platform::link_or_copy(from, to, FileAccess::OwnerOnly), std::errc::file_exists);
  // The copy is outside the sandbox, so it is removed by hand.
  fs::remove(to);
}
