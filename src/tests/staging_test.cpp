/*
 * Exercises the disk-space query, log pruning, the download cache and the staging cleanup on real
 * files in a throwaway sandbox. Tests lay out files and folders, backdate them where age matters,
 * call the code, then look at the returned result, what is left on disk and the captured log
 * lines. StagingTest supplies the shared staging root and the helpers that fill it with aged
 * entries. Contents must be written before an age is set, since a later write into a folder renews
 * its time. cleanup_staging learns about running work and pending transactions through callbacks,
 * so a test can pose as a busy or an idle program.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <vector>

#include "src/app/core/disk_space.h"
#include "src/app/core/log_pruning.h"
#include "src/app/core/staging.h"
#include "src/errors/command_error.h"
#include "src/tests/log_capture.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tvq::app::StagingCleanupSummary;
using tvq::log::Level;
using tvq::testing::write_file;

namespace {

// The cast is spelled out because the two clocks may tick in different units, and chrono converts
// implicitly only when nothing can be lost. A negative duration dates the path ahead of now, which
// the update-future folder below needs.
void age(const fs::path& path, fs::file_time_type::duration by) {
  tvq::testing::set_age(path, std::chrono::duration_cast<std::chrono::system_clock::duration>(by));
}

// The staging root lives in the sandbox's data folder; nothing goes to the
// temporary folder.
struct StagingTest : ::testing::Test {
  // Must stay declared before root: members are initialised in declaration order, and root's
  // initialiser asks sandbox for its data folder.
  tvq::testing::Sandbox sandbox;
  fs::path root = sandbox.manager_data() / "staging";

  void SetUp() override {
    // Starts out empty, so CreateStagingDir can list it afterwards and report whatever strayed
    // there.
    fs::create_directories(sandbox.root() / "tmp");
    sandbox.set_temp_folder(sandbox.root() / "tmp");
  }
  fs::path folder(const std::string& name, fs::file_time_type::duration old) {
    fs::create_directories(root / name / "inner");
    write_file(root / name / "inner" / "file.bin", "x");
    // Only the outer folder is aged, and last, because creating inner inside it renews its
    // modification time. The inner folder and file are not backdated here, so the sweep has to go
    // by the outer folder's time.
    age(root / name, old);
    return root / name;
  }
  fs::path cached(const std::string& name, fs::file_time_type::duration old) {
    // Nothing creates the downloads folder here, so write_file has to make missing parent folders.
    write_file(root / "downloads" / name, "bytes");
    age(root / "downloads" / name, old);
    return root / "downloads" / name;
  }
};

}  // namespace

TEST(FreeDiskSpace, MeasuresTheNearestExistingAncestor) {
  tvq::testing::Sandbox sandbox;
  auto existing = tvq::app::free_disk_space(sandbox.root());
  auto missing = tvq::app::free_disk_space(sandbox.root() / "not" / "yet" / "there");
  ASSERT_TRUE(existing);
  ASSERT_TRUE(missing);
  EXPECT_GT(*missing, 0u);
  // Same volume; other writers may change the figure slightly in between.
  const auto difference = *existing > *missing ? *existing - *missing : *missing - *existing;
  // The larger figure comes first in the subtraction, so an unsigned result cannot wrap round. The
  // allowance is 64 * 2^20 = 67,108,864 bytes, or 64 MiB.
  EXPECT_LT(difference, std::uint64_t{64} << 20);
  // No existing ancestor at all: measured as it is, which fails.
  auto nowhere = tvq::app::free_disk_space("relative/missing/path");
  // Climbing from a relative path goes to relative/missing, then relative, then an empty path. It
  // never reaches a root folder that exists, unlike the absolute path above.
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(tvq::errors::from_manager_error(nowhere.error()).code, "internal_error");
  EXPECT_TRUE(nowhere.error().display().starts_with("读取磁盘剩余空间失败: "));
}

// The accepted names start with the exact lower-case prefix and contain .log, though not always at
// the end, as in .log.1. The last case fits that pattern but holds the byte 0xff, which cannot
// occur in valid UTF-8, and is refused.
TEST(LogPruning, ManagerLogFileNames) {
  struct Case {
    std::string_view name;
    bool manager;
  } cases[] = {
      {"zorv-tessarin.log", true},
      {"zorv-tessarin.log.1", true},
      {"zorv-tessarin_2026-01-01.log", true},
      {"zorv-tessarin.txt", false},
      {"other.log", false},
      {"Zorv-tessarin.log", false},
      {"zorv-tessarin\xff.log", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tvq::app::is_manager_log_file(c.name), c.manager) << c.name;
}

TEST(LogPruning, KeepsTheFiveNewest) {
  tvq::testing::Sandbox sandbox;
  const fs::path logs = sandbox.root() / "logs";
  // Seven manager logs, 1..7 hours old, plus two others that are older still.
  for (int i = 1; i <= 7; ++i) {
    const fs::path path = logs / ("zorv-tessarin.log." + std::to_string(i));
    write_file(path, "x");
    age(path, std::chrono::hours(i));
  }
  // At 100 hours these are older than every manager log, so they would be the first to go if
  // pruning counted files whose names it does not recognise.
  for (const char* other : {"notes.log", "zorv-tessarin.txt"}) {
    write_file(logs / other, "x");
    age(logs / other, 100h);
  }
  tvq::testing::LogCapture log;
  tvq::app::prune_old_logs(logs, 5);
  for (int i = 1; i <= 7; ++i) {
    // File number i is i hours old, so with five to keep, 1 to 5 stay and 6 and 7 go.
    EXPECT_EQ(fs::exists(logs / ("zorv-tessarin.log." + std::to_string(i))), i <= 5) << i;
  }
  EXPECT_TRUE(fs::exists(logs / "notes.log"));
  EXPECT_TRUE(fs::exists(logs / "zorv-tessarin.txt"));
  EXPECT_TRUE(log.has(Level::Debug,
                      "pruned old log file path=" + (logs / "zorv-tessarin.log.7").string()));
}

TEST(LogPruning, EqualTimesKeepTheGreaterNames) {
  tvq::testing::Sandbox sandbox;
  const fs::path logs = sandbox.root() / "logs";
  // Computed once and stamped on all three files, so their times are identical and only the names
  // can decide. With two to keep, a goes while b and c stay.
  const auto when = fs::file_time_type::clock::now() - 1h;
  for (const char* name : {"zorv-tessarin-a.log", "zorv-tessarin-b.log", "zorv-tessarin-c.log"}) {
    write_file(logs / name, "x");
    fs::last_write_time(logs / name, when);
  }
  tvq::app::prune_old_logs(logs, 2);
  EXPECT_FALSE(fs::exists(logs / "zorv-tessarin-a.log"));
  EXPECT_TRUE(fs::exists(logs / "zorv-tessarin-b.log"));
  EXPECT_TRUE(fs::exists(logs / "zorv-tessarin-c.log"));
  tvq::app::prune_old_logs(sandbox.root() / "missing", 5);  // nothing to list: nothing happens
}

TEST_F(StagingTest, DownloadCachePath) {
  struct Case {
    std::string_view key, name, file;
  } cases[] = {
      {"", "Codex.msix", "cbf29ce484222325-Codex.msix"},
      {"a", "Codex.msix", "af63dc4c8601ec8c-Codex.msix"},
      {"foobar", "..", "85944171f73967e8-download.bin"},
      {"foobar", "...", "85944171f73967e8-download.bin"},
      {"foobar", "", "85944171f73967e8-download.bin"},
      {"foobar", "../../etc/passwd", "85944171f73967e8-_.._etc_passwd"},
      {"foobar", ".hidden.", "85944171f73967e8-hidden"},
      {"foobar", "包 v1.msix", "85944171f73967e8-__v1.msix"},
  };
  // The digits in front depend on the key alone; the rest is the cleaned name. Slashes, spaces and
  // non-ASCII characters each become one underscore, and dots at either end are dropped:
  // ../../etc/passwd turns into .._.._etc_passwd and then _.._etc_passwd. A name with nothing
  // left, such as "..", falls back to download.bin. The result therefore stays a single path
  // component inside the downloads folder.
  for (const auto& c : cases) {
    auto path = tvq::app::download_cache_path(c.key, c.name);
    ASSERT_TRUE(path) << c.name;
    EXPECT_EQ(*path, root / "downloads" / c.file) << c.name;
  }
  // Asking for a path creates the folder but not the file, which is left to whoever writes the
  // download.
  EXPECT_TRUE(fs::is_directory(root / "downloads"));
  EXPECT_FALSE(fs::exists(root / "downloads" / "cbf29ce484222325-Codex.msix"));
}

TEST_F(StagingTest, DownloadCachePathFailure) {
  // A regular file where the folder belongs makes creating the directory fail, and that failure
  // has to come back as an error value with the step named in its message.
  write_file(root / "downloads", "a file in the way");
  auto path = tvq::app::download_cache_path("k", "n");
  ASSERT_FALSE(path);
  const auto record = tvq::errors::from_manager_error(path.error());
  EXPECT_EQ(record.code, "internal_error");
  EXPECT_TRUE(record.message.starts_with("创建下载缓存目录失败: ")) << record.message;
}

TEST_F(StagingTest, DiscardDownloadCache) {
  // Discarding is idempotent: a missing cache counts as success. The second call removes the whole
  // downloads folder but leaves the staging root above it.
  EXPECT_TRUE(tvq::app::discard_download_cache());  // no cache yet
  cached("a-file", 0s);
  EXPECT_TRUE(tvq::app::discard_download_cache());
  EXPECT_FALSE(fs::exists(root / "downloads"));
  EXPECT_TRUE(fs::exists(root));
}

TEST_F(StagingTest, CreateStagingDir) {
  tvq::testing::LogCapture log;
  auto first = tvq::app::create_staging_dir(tvq::app::StagingPrefix::Inspect);
  auto second = tvq::app::create_staging_dir(tvq::app::StagingPrefix::Inspect);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_TRUE(fs::is_directory(*first));
  EXPECT_EQ(first->parent_path(), root);
  const std::string name = first->filename().string();
  // "inspect-" and a lower-case version-4 UUID.
  ASSERT_EQ(name.size(), 8u + 36u) << name;
  EXPECT_TRUE(name.starts_with("inspect-"));
  for (std::size_t i = 8; i < name.size(); ++i) {
    const std::size_t at = i - 8;
    // A UUID is written in groups of 8-4-4-4-12 hex digits, which puts the hyphens at offsets 8,
    // 13, 18 and 23, and gives 32 + 4 = 36 characters.
    if (at == 8 || at == 13 || at == 18 || at == 23) {
      EXPECT_EQ(name[i], '-') << name;
    } else {
      EXPECT_NE(std::string_view("0123456789abcdef").find(name[i]), std::string_view::npos) << name;
    }
  }
  // Offset 14 opens the third group and holds the version digit.
  EXPECT_EQ(name[8 + 14], '4') << name;
  // Offset 19 opens the fourth group, whose top two bits are the variant 10. That leaves 1000 to
  // 1011 in binary, so 8, 9, a or b.
  EXPECT_NE(std::string_view("89ab").find(name[8 + 19]), std::string_view::npos) << name;
  EXPECT_TRUE(log.has(Level::Info,
                      "created staging directory path=" + first->string() + " prefix=inspect"));
  // The loop body runs only if the temporary folder has an entry, and each one is reported as a
  // failure.
  for (const auto& entry : fs::directory_iterator(sandbox.root() / "tmp")) ADD_FAILURE() << entry.path();

  // The directory has to go first, because a file cannot be written at a path that is still a
  // folder.
  fs::remove_all(root);
  write_file(root, "a file in the way");
  auto failed = tvq::app::create_staging_dir(tvq::app::StagingPrefix::Update);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().display().starts_with("创建暂存目录失败: "));
  EXPECT_EQ(log.count("prefix=update error=" + std::string("Not a directory")), 1u);
}

TEST_F(StagingTest, CleanupRemovesOnlyOldUnprotectedStagingEntries) {
  // The ages bracket the limit for folders: 31 minutes is old enough to sweep and 29 is not.
  const fs::path old_update = folder("update-old", 31min);
  const fs::path young_update = folder("update-young", 29min);
  const fs::path old_inspect = folder("inspect-old", 2h);
  const fs::path old_skin_install = folder("skin-install-old", 2h);
  // Its time lies an hour ahead, so its age is negative. Such an entry must count as young, not as
  // very old.
  const fs::path future = folder("update-future", -1h);
  const fs::path protected_folder = folder("update-protected", 5h);
  // Begins with the letters of update but lacks the hyphen after them, so it is not a staging
  // name. Neither this folder nor other is even counted as scanned.
  const fs::path updater = folder("updater", 5h);
  const fs::path other = folder("other", 5h);
  // Old and well named, but a plain file: the sweep of the staging root takes only directories.
  write_file(root / "update-file", "x");
  age(root / "update-file", 5h);
  const fs::path outside = sandbox.root() / "outside";
  fs::create_directories(outside);
  write_file(outside / "keep.txt", "x");
  // The link has a staging name but leads outside the root. Both the link and keep.txt behind it
  // must survive, which shows that it is neither removed nor followed. Where no link can be made,
  // the rest of the test still runs.
  const bool linked = tvq::testing::make_symlink(outside, root / "update-link", true);
  const fs::path old_cache = cached("old.msix", 40min);
  const fs::path young_cache = cached("young.msix", 10min);
  const fs::path protected_cache = cached("pending.msix", 2h);
  // Inside downloads the sweep takes files only, so this folder stays in spite of its age and its
  // staging name.
  fs::create_directories(root / "downloads" / "update-folder");
  age(root / "downloads" / "update-folder", 5h);

  tvq::testing::LogCapture log;
  // Young, future and protected folders are counted as scanned even though they stay, whereas the
  // young and the protected cache files are not counted at all. That gives 6 + 1 = 7 scanned, and
  // three folders plus one cache file removed.
  const auto summary = tvq::app::cleanup_staging({
      .is_busy = [] { return false; },
      .pending_transaction_paths =
          [&] {
            // Written with a trailing separator: still the same path.
            return std::vector<fs::path>{protected_folder.string() + "/", protected_cache,
                                         old_update / "inner"};
          },
  });
  // Scanned: six staging folders plus the old cache file.
  EXPECT_EQ(summary, (StagingCleanupSummary{.scanned = 7, .removed = 4, .failed = 0}));
  EXPECT_FALSE(fs::exists(old_update));  // containing a protected path does not protect it
  EXPECT_FALSE(fs::exists(old_inspect));
  EXPECT_FALSE(fs::exists(old_skin_install));
  EXPECT_FALSE(fs::exists(old_cache));
  std::vector<fs::path> kept_entries{
      young_update, future,      protected_folder, updater, other, root / "update-file",
      young_cache,  protected_cache, root / "downloads" / "update-folder", outside / "keep.txt"};
  if (linked) kept_entries.push_back(root / "update-link");
  for (const fs::path& kept : kept_entries) {
    // symlink_status looks at the link itself, so update-link counts as kept only if the link is
    // still there, whatever its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
  }
  EXPECT_TRUE(log.has(Level::Info, "staging cleanup skipped protected path=" +
                                       protected_folder.string()));
  EXPECT_TRUE(log.has(Level::Info, "staging cleanup summary scanned=7 removed=4 failed=0"));
}

// Every kind of staging folder the program can make is one the start-up
// cleanup sweeps once it is old enough.
TEST_F(StagingTest, EveryStagingFolderTheProgramMakesIsSwept) {
  std::vector<fs::path> old_ones;
  std::vector<fs::path> young_ones;
  // Walks the program's own list of prefixes, so a prefix added to that list is tested without
  // touching this loop.
  for (const auto prefix : tvq::app::staging_prefixes) {
    SCOPED_TRACE(std::string(tvq::app::staging_prefix_name(prefix)));
    auto old_one = tvq::app::create_staging_dir(prefix);
    auto young_one = tvq::app::create_staging_dir(prefix);
    ASSERT_TRUE(old_one && young_one);
    write_file(*old_one / "Codex.app" / "Info.plist", "x");
    age(*old_one, 31min);
    old_ones.push_back(*old_one);
    young_ones.push_back(*young_one);
  }
  // fresh_staging_name only yields a name, so the folder is made by hand. This covers callers that
  // create the folder themselves.
  const fs::path named = root / tvq::app::fresh_staging_name(tvq::app::StagingPrefix::SkinInstall);
  fs::create_directories(named);
  age(named, 31min);
  old_ones.push_back(named);

  const auto summary = tvq::app::cleanup_staging({.is_busy = [] { return false; }});
  // One old folder for each prefix plus the hand-made one; a young folder swept by mistake would
  // push the count above this.
  EXPECT_EQ(summary.removed, old_ones.size());
  for (const fs::path& folder : old_ones) EXPECT_FALSE(fs::exists(folder)) << folder;
  for (const fs::path& folder : young_ones) EXPECT_TRUE(fs::exists(folder)) << folder;
  EXPECT_EQ(tvq::app::staging_prefix_name(tvq::app::StagingPrefix::MacUpdate), "mac-update");
  EXPECT_EQ(tvq::app::staging_prefix_name(tvq::app::StagingPrefix::ManagerUpdate), "manager-update");
  EXPECT_EQ(tvq::app::staging_prefix_name(tvq::app::StagingPrefix::SkinInstall), "skin-install");
}

TEST_F(StagingTest, CleanupRemovesInstallStagingsBesideTheInstallPlaces) {
  const fs::path system = sandbox.root() / "Applications";
  const fs::path user = sandbox.root() / "home-apps";
  const fs::path programs = sandbox.root() / "Programs";
  const fs::path left = system / ".zorv-tessarin-staging" / "macos-1";
  const fs::path pending = user / ".zorv-tessarin-staging" / "macos-2";
  const fs::path portable = user / ".zorv-tessarin-staging" / "portable-3";
  const fs::path unpacked = programs / ".zorv-tessarin-staging" / "portable-4";
  const fs::path pending_portable = programs / ".zorv-tessarin-staging" / "portable-5";
  // Neither macos- nor portable- starts this name, so the folder is left alone and not counted,
  // although it sits among folders that are swept.
  const fs::path unknown = programs / ".zorv-tessarin-staging" / "other-6";
  for (const fs::path& folder : {left, pending, portable}) write_file(folder / "Codex.app" / "Info.plist", "x");
  for (const fs::path& folder : {unpacked, pending_portable, unknown}) write_file(folder / "payload" / "Codex.exe", "x");
  write_file(system / "Codex.app" / "Info.plist", "kept");
  write_file(programs / "Codex" / "Codex.exe", "kept");

  // Scanned are macos-1, macos-2, portable-3, portable-4 and portable-5. The two pending ones
  // stay, which leaves 5 - 2 = 3 removed. The install place that does not exist adds nothing to
  // failed.
  const auto summary = tvq::app::cleanup_staging({
      .is_busy = [] { return false; },
      .pending_transaction_paths = [&] { return std::vector<fs::path>{pending, pending_portable}; },
      .install_places = {system, user, programs, sandbox.root() / "missing"},
  });
  // Fresh ones go too: nothing runs, so no install can be using them.
  EXPECT_EQ(summary, (StagingCleanupSummary{.scanned = 5, .removed = 3, .failed = 0}));
  EXPECT_FALSE(fs::exists(system / ".zorv-tessarin-staging"));  // emptied, so gone
  EXPECT_FALSE(fs::exists(portable));
  EXPECT_FALSE(fs::exists(unpacked));
  EXPECT_TRUE(fs::exists(pending / "Codex.app" / "Info.plist"));
  EXPECT_TRUE(fs::exists(pending_portable / "payload" / "Codex.exe"));
  EXPECT_TRUE(fs::exists(unknown));
  EXPECT_TRUE(fs::exists(system / "Codex.app" / "Info.plist"));
  EXPECT_TRUE(fs::exists(programs / "Codex" / "Codex.exe"));
}

TEST_F(StagingTest, CleanupDoesNothingWhileBusy) {
  const fs::path old_update = folder("update-old", 5h);
  const fs::path old_cache = cached("old.msix", 5h);
  // Records whether the second callback ran. A busy program must be noticed before the pending
  // paths are asked for.
  bool asked_for_paths = false;
  tvq::testing::LogCapture log;
  const auto summary = tvq::app::cleanup_staging({
      .is_busy = [] { return true; },
      .pending_transaction_paths =
          [&] {
            asked_for_paths = true;
            return std::vector<fs::path>{};
          },
  });
  EXPECT_EQ(summary, (StagingCleanupSummary{.skipped_busy = true}));
  EXPECT_FALSE(asked_for_paths);
  EXPECT_TRUE(fs::exists(old_update));
  EXPECT_TRUE(fs::exists(old_cache));
  EXPECT_TRUE(log.has(Level::Info, "staging cleanup skipped skipped_busy=true"));
}

// A write cut off by a crash leaves its temporary files; only those go.
TEST_F(StagingTest, CleanupRemovesTheStoresLeftoverTemporaryFiles) {
  const fs::path data = sandbox.manager_data();
  write_file(data / "settings.json.tmp-999999-0", "cut off");
  write_file(data / "provenance.json.bak-tmp-999999-1", "cut off");
  write_file(data / "journal" / "tx.json.tmp-999999-2", "cut off");
  // Carries a matching name one level too deep: the sweep looks directly in the store folder and
  // in its journal folder, and no further down.
  write_file(data / "journal" / "deeper" / "tx.json.tmp-999999-3", "not looked at");
  write_file(data / "settings.json", "kept");
  write_file(data / "settings.tmp", "kept");
  tvq::testing::LogCapture log;
  // No staging root is created in this test, so the store's leftovers must be swept even when
  // there is no staging folder to clean.
  const auto summary = tvq::app::cleanup_staging({.is_busy = [] { return false; }, .store_folder = data});
  EXPECT_EQ(summary, (StagingCleanupSummary{.scanned = 3, .removed = 3, .failed = 0}));
  EXPECT_FALSE(fs::exists(data / "settings.json.tmp-999999-0"));
  EXPECT_FALSE(fs::exists(data / "provenance.json.bak-tmp-999999-1"));
  EXPECT_FALSE(fs::exists(data / "journal" / "tx.json.tmp-999999-2"));
  EXPECT_TRUE(fs::exists(data / "journal" / "deeper" / "tx.json.tmp-999999-3"));
  EXPECT_TRUE(fs::exists(data / "settings.json"));
  EXPECT_TRUE(fs::exists(data / "settings.tmp"));
  EXPECT_TRUE(log.has(Level::Info, "removed store temporary file path=" +
                                       (data / "settings.json.tmp-999999-0").string()));
}

TEST_F(StagingTest, CleanupWithoutRoot) {
  tvq::testing::LogCapture log;
  // Initialised by position, so this depends on is_busy and the pending paths being the first two
  // members. A missing root is normal: the summary stays all default and the log line is only
  // Debug.
  const auto summary = tvq::app::cleanup_staging({[] { return false; }, {}});
  EXPECT_EQ(summary, StagingCleanupSummary{});
  EXPECT_TRUE(log.has(Level::Debug, "staging cleanup found no root path=" + root.string()));
}

TEST(SamePathComponents, Table) {
  EXPECT_TRUE(tvq::app::same_path_components("/a/b/", "/a/b"));
  EXPECT_TRUE(tvq::app::same_path_components("/a/./b", "/a//b"));
  // Empty and "." components are ignored, but ".." is not folded away. The comparison works on the
  // text alone, and if b were a link, /a/b/.. could be a different folder from /a.
  EXPECT_FALSE(tvq::app::same_path_components("/a/b/..", "/a"));
  EXPECT_FALSE(tvq::app::same_path_components("a/b", "/a/b"));
  EXPECT_FALSE(tvq::app::same_path_components("/a/b/c", "/a/b"));
}
