/*
 * Covers the file operations that saving and installing build on: entry kinds and sizes, durable
 * writes, links and replaces, free disk space, and folder moves. Calls that report an error give
 * something that tests false on success, so ASSERT_FALSE around one means it worked and
 * EXPECT_TRUE that it failed. Most tests also read the files back afterwards, because a refused
 * operation must leave both sides as they were.
 */
#include <gtest/gtest.h>

#include "platform/disk_space.h"
#include "platform/durable_files.h"
#include "platform/file_entries.h"
#include "platform/file_moves.h"
#include "testing/sandbox.h"

namespace fs = std::filesystem;
using tvq::platform::EntryKind;
using tvq::platform::FileAccess;

TEST(EntryKind, FoldersFilesAndMissing) {
  tvq::testing::Sandbox sandbox;
  const fs::path root = sandbox.root();
  fs::create_directories(root / "dir");
  tvq::testing::write_file(root / "file", "x");
  EXPECT_EQ(tvq::platform::entry_kind(root / "dir").value(), EntryKind::Directory);
  EXPECT_EQ(tvq::platform::entry_kind(root / "file").value(), EntryKind::File);
  EXPECT_EQ(tvq::platform::entry_kind(root / "missing").value(), EntryKind::Missing);
  // A missing parent also counts as Missing, a value and not an error, so callers need not check
  // the folders above first.
  EXPECT_EQ(tvq::platform::entry_kind(root / "missing" / "deeper").value(), EntryKind::Missing);
}

TEST(MetadataLength, FilesTheirSizeMissingAnError) {
  tvq::testing::Sandbox sandbox;
  const fs::path root = sandbox.root();
  tvq::testing::write_file(root / "file", "12345");
  tvq::testing::write_file(root / "empty", "");
  // A size of 0 is a valid answer for an empty file, which is why a missing one must give no value
  // instead of 0.
  EXPECT_EQ(tvq::platform::metadata_length(root / "file"), 5u);
  EXPECT_EQ(tvq::platform::metadata_length(root / "empty"), 0u);
  EXPECT_FALSE(tvq::platform::metadata_length(root / "missing").has_value());
  // A folder opens for its metadata too, whatever length its system gives.
  fs::create_directories(root / "dir");
  EXPECT_TRUE(tvq::platform::metadata_length(root / "dir").has_value());
}

TEST(DurableFiles, WriteLinkReplace) {
  tvq::testing::Sandbox sandbox;
  const fs::path a = sandbox.root() / "a";
  const fs::path b = sandbox.root() / "b";
  ASSERT_FALSE(tvq::platform::write_new_file(a, "first", FileAccess::OwnerOnly));
  ASSERT_FALSE(tvq::platform::write_new_file(a, "again", FileAccess::OwnerOnly));  // truncates
  EXPECT_EQ(tvq::testing::read_file(a), "again");

  ASSERT_FALSE(tvq::platform::link_or_copy(a, b, FileAccess::Normal));
  EXPECT_EQ(tvq::testing::read_file(b), "again");
  // The target exists from the call before: link_or_copy refuses to overwrite, unlike
  // write_new_file and replace_file.
  EXPECT_EQ(tvq::platform::link_or_copy(a, b, FileAccess::Normal), std::errc::file_exists);
  EXPECT_EQ(tvq::platform::link_or_copy(sandbox.root() / "missing", sandbox.root() / "c",
                                        FileAccess::Normal),
            std::errc::no_such_file_or_directory);

  // Two names of one file: the replace still leaves only the target.
  ASSERT_FALSE(tvq::platform::replace_file(b, a));
  // A plain POSIX rename between two hard links to the same file succeeds without doing anything
  // and would leave this name behind.
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(tvq::testing::read_file(a), "again");

  EXPECT_FALSE(tvq::platform::sync_folder(sandbox.root()));
  // A folder that cannot be opened is reported, not passed over as if it had been flushed.
  EXPECT_TRUE(tvq::platform::sync_folder(sandbox.root() / "missing"));
  EXPECT_FALSE(tvq::platform::remove_file(a));
  EXPECT_EQ(tvq::platform::remove_file(a), std::errc::no_such_file_or_directory);
}

TEST(DurableFiles, ReplaceSwapsInTheNewContent) {
  tvq::testing::Sandbox sandbox;
  const fs::path target = sandbox.root() / "settings.json";
  const fs::path next = sandbox.root() / "settings.json.tmp";
  ASSERT_FALSE(tvq::platform::write_new_file(target, "old", FileAccess::Normal));
  ASSERT_FALSE(tvq::platform::write_new_file(next, "new", FileAccess::Normal));
  ASSERT_FALSE(tvq::platform::replace_file(next, target));
  EXPECT_EQ(tvq::testing::read_file(target), "new");
  EXPECT_FALSE(fs::exists(next));
  // Onto a name that does not exist yet, and from one that does not exist.
  ASSERT_FALSE(tvq::platform::write_new_file(next, "fresh", FileAccess::Normal));
  ASSERT_FALSE(tvq::platform::replace_file(next, sandbox.root() / "other.json"));
  EXPECT_EQ(tvq::testing::read_file(sandbox.root() / "other.json"), "fresh");
  // The replace before moved this source away, so it is missing now; the failure must leave the
  // target's content alone.
  EXPECT_EQ(tvq::platform::replace_file(next, target), std::errc::no_such_file_or_directory);
  EXPECT_EQ(tvq::testing::read_file(target), "new");
}

TEST(DurableFiles, WriteNamesTheStepThatFailed) {
  tvq::testing::Sandbox sandbox;
  using tvq::platform::WriteStep;
  // Starts at a step other than the expected one, so that finding Create afterwards proves the
  // call set it. It is put back to Flush before the second case for the same reason.
  WriteStep step = WriteStep::Flush;
  EXPECT_TRUE(tvq::platform::write_new_file_by_step(sandbox.root() / "missing" / "f", "x", FileAccess::Normal, step));
  EXPECT_EQ(step, WriteStep::Create);
  fs::create_directories(sandbox.root() / "folder");
  step = WriteStep::Flush;
  // A folder already standing at the name fails at the same step as a missing parent, before any
  // byte is written.
  EXPECT_TRUE(tvq::platform::write_new_file_by_step(sandbox.root() / "folder", "x", FileAccess::Normal, step));
  EXPECT_EQ(step, WriteStep::Create);
  ASSERT_FALSE(tvq::platform::write_new_file_by_step(sandbox.root() / "f", "bytes", FileAccess::Normal, step));
  EXPECT_EQ(tvq::testing::read_file(sandbox.root() / "f"), "bytes");
}

TEST(DiskSpace, ExistingAndMissingPaths) {
  tvq::testing::Sandbox sandbox;
  auto bytes = tvq::platform::available_disk_bytes(sandbox.root());
  ASSERT_TRUE(bytes);
  EXPECT_GT(*bytes, 0u);
  tvq::testing::write_file(sandbox.root() / "file", "x");
  // The path may name a file as well as a folder, but it has to exist: the missing one below is an
  // error, with no fallback to its parent.
  auto of_file = tvq::platform::available_disk_bytes(sandbox.root() / "file");
  ASSERT_TRUE(of_file) << of_file.error().message();
  EXPECT_GT(*of_file, 0u);
  auto missing = tvq::platform::available_disk_bytes(sandbox.root() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

// Swapping install folders relies on a folder move never landing on top of
// another folder, even an empty one that a plain rename would replace.
TEST(FolderRename, NeverReplacesWhatIsThere) {
  tvq::testing::Sandbox sandbox;
  const fs::path root = sandbox.root();
  tvq::testing::write_file(root / "new" / "app.exe", "new");
  fs::create_directories(root / "empty");
  tvq::testing::write_file(root / "full" / "app.exe", "old");
  tvq::testing::write_file(root / "file", "x");
  // The same source is tried against all three targets, so each refusal must leave it whole for
  // the next round.
  for (const char* taken : {"empty", "full", "file"}) {
    const auto refused = tvq::platform::rename_folder(root / "new", root / taken);
    ASSERT_TRUE(refused) << taken;
    EXPECT_TRUE(refused->os_code.has_value()) << taken;
    // The refusal must not count as transient: the name stays taken, so trying again could not
    // help.
    EXPECT_FALSE(tvq::platform::is_transient_file_error(*refused->os_code)) << taken;
    EXPECT_EQ(tvq::testing::read_file(root / "new" / "app.exe"), "new");
  }
  // Checked after the loop: a move that merged into its target would have left app.exe in here, or
  // "new" in place of "old" in the full folder.
  EXPECT_TRUE(fs::is_empty(root / "empty"));
  EXPECT_EQ(tvq::testing::read_file(root / "full" / "app.exe"), "old");
  ASSERT_FALSE(tvq::platform::rename_folder(root / "new", root / "moved"));
  EXPECT_EQ(tvq::testing::read_file(root / "moved" / "app.exe"), "new");
  EXPECT_FALSE(fs::exists(root / "new"));
  // The source went to "moved" just above, so a second move has to report an error and not pass as
  // already done.
  EXPECT_TRUE(tvq::platform::rename_folder(root / "new", root / "again"));  // nothing left to move
}
