/*
 * Checks how a skin store is moved to another folder, on real files in a sandbox. The first tests
 * use the default steps; the later ones pass a StoreMoveSteps whose rename, copy or remove is
 * replaced, to force the fallback to copying or to break it at a chosen point. What matters
 * throughout is that a skin is not lost: its source goes only after a full copy, and a name
 * already taken is left alone on both sides. The last two tests cover the path comparisons and the
 * recursive copy by themselves.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "codex-theme-engine/tests/skin_folder.h"
#include "src/app/skins/skin_store_migration.h"
#include "platform/path_text.h"
#include "src/tests/folder_tree.h"
#include "testing/file_system.h"
#include "testing/process.h"
#include "testing/sandbox.h"

namespace skin_store_migration_test {

namespace fs = std::filesystem;
using tvq::app::migrate_theme_store;
using tvq::app::StoreMoveSteps;
using tvq::errors::ManagerError;
using tvq::test::tree_of;
using tvq::theme::testing::loadable_skin;
using tvq::theme::testing::SkinFolder;

namespace {

using Names = std::vector<std::string>;


// For tests that move several skins, where the order in which they were moved does not matter.
Names sorted(Names names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Neither store is created here. The new one lies two levels deep, so the migration has to create
// its parent as well.
struct Stores {
  tvq::testing::Sandbox sandbox;
  fs::path old_store = sandbox.root() / "old";
  fs::path new_store = sandbox.root() / "new" / "themes";
};

// The rename of another drive: it always fails, so every skin is copied.
StoreMoveSteps across_drives() {
  // Only the rename is replaced. Copying and removing keep their defaults and still work on the
  // real files.
  StoreMoveSteps steps;
  steps.rename_folder = [](const fs::path&, const fs::path&) {
    return std::optional(tvq::platform::FileMoveError{18, "Invalid cross-device link"});
  };
  return steps;
}

}  // namespace

TEST(SkinStoreMigration, MovesSkinsLeavesTheRestAndSkipsTakenNames) {
  Stores s;
  loadable_skin(s.old_store / "aurora", "aurora").text("assets/bg.png", "png");
  loadable_skin(s.old_store / "dusk", "dusk");
  SkinFolder(s.old_store / "junk").text("notes.txt", "not a skin");
  tvq::testing::write_file(s.old_store / "readme.txt", "a file");
  // The folder's name decides that "dusk" is taken; the manifest's different id does not make it a
  // different skin here.
  loadable_skin(s.new_store / "dusk", "dusk-newer");
  // The trees are recorded before the move, since the source of "aurora" is gone afterwards.
  const auto aurora = tree_of(s.old_store / "aurora");
  const auto old_dusk = tree_of(s.old_store / "dusk");
  const auto new_dusk = tree_of(s.new_store / "dusk");

  const auto migration = migrate_theme_store(s.old_store, s.new_store).value();
  EXPECT_EQ(migration.from, s.old_store);
  EXPECT_EQ(migration.to, s.new_store);
  EXPECT_EQ(migration.moved, Names{"aurora"});
  EXPECT_EQ(migration.skipped, Names{"dusk"});
  EXPECT_EQ(tree_of(s.new_store / "aurora"), aurora);
  EXPECT_FALSE(fs::exists(s.old_store / "aurora"));
  // Both copies of the taken name stay as they were.
  EXPECT_EQ(tree_of(s.old_store / "dusk"), old_dusk);
  EXPECT_EQ(tree_of(s.new_store / "dusk"), new_dusk);
  // What is not a skin stays behind and is reported neither as moved nor as skipped.
  EXPECT_TRUE(fs::exists(s.old_store / "junk" / "notes.txt"));
  EXPECT_TRUE(fs::exists(s.old_store / "readme.txt"));
  EXPECT_FALSE(fs::exists(s.new_store / "junk"));
}

TEST(SkinStoreMigration, AMissingOldStoreMovesNothing) {
  Stores s;
  const auto migration = migrate_theme_store(s.old_store, s.new_store).value();
  EXPECT_TRUE(migration.moved.empty());
  EXPECT_TRUE(migration.skipped.empty());
  // The new store is created even though nothing goes into it.
  EXPECT_TRUE(fs::is_directory(s.new_store));
}

TEST(SkinStoreMigration, ANewStoreThatCannotBeMadeIsAnError) {
  Stores s;
  // With a file called "new" in the way, the folder "new/themes" cannot be created. The old store
  // is missing too, but that alone is no error, as the test above shows.
  tvq::testing::write_file(s.sandbox.root() / "new", "a file where a folder belongs");
  const auto failed = migrate_theme_store(s.old_store, s.new_store);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ManagerError::Kind::Internal);
  EXPECT_TRUE(failed.error().text.starts_with("创建主题目录失败: ")) << failed.error().text;
}

TEST(SkinStoreMigration, AFailedRenameFallsBackToCopyThenRemove) {
  Stores s;
  // A deep path and an empty folder, so that comparing the trees shows the copy leaves out
  // neither.
  loadable_skin(s.old_store / "aurora", "aurora").text("assets/deep/er/bg.png", "png").folder("empty");
  loadable_skin(s.old_store / "dusk", "dusk");
  const auto aurora = tree_of(s.old_store / "aurora");
  const auto migration = migrate_theme_store(s.old_store, s.new_store, across_drives()).value();
  EXPECT_EQ(sorted(migration.moved), (Names{"aurora", "dusk"}));
  EXPECT_EQ(tree_of(s.new_store / "aurora"), aurora);
  EXPECT_FALSE(fs::exists(s.old_store / "aurora"));
  EXPECT_FALSE(fs::exists(s.old_store / "dusk"));
  EXPECT_TRUE(fs::is_directory(s.old_store));  // the old folder itself stays
}

// The test does not rely on the order in which the skins are visited. Those moved before the
// failure are gone from the old store, and the second run takes the ones that are left.
TEST(SkinStoreMigration, StoppedHalfWayThenRunAgainMovesTheRest) {
  Stores s;
  for (const char* name : {"a-skin", "b-skin", "c-skin", "d-skin"}) loadable_skin(s.old_store / name, name);
  auto steps = across_drives();
  // The copy of one skin breaks after its first file.
  steps.copy_folder = [](const fs::path& source, const fs::path& target) -> std::expected<void, std::error_code> {
    if (source.filename() != "c-skin") return tvq::app::copy_dir_recursive(source, target);
    // Leaves a target that has theme.json but no theme.css, and then reports the error.
    fs::create_directories(target);
    fs::copy_file(source / "theme.json", target / "theme.json");
    return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
  };
  const auto failed = migrate_theme_store(s.old_store, s.new_store, steps);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), ManagerError::internal("迁移 " + tvq::platform::path_to_utf8(s.old_store / "c-skin") +
                                                   " 失败: " +
                                                   std::make_error_code(std::errc::no_space_on_device).message()));
  // The source is removed only after a copy that succeeded, so the file that was never copied is
  // still here.
  EXPECT_TRUE(fs::exists(s.old_store / "c-skin" / "theme.css"));

  // Runs with the default steps, so the remaining skins are renamed and not copied.
  const auto again = migrate_theme_store(s.old_store, s.new_store).value();
  // The partial copy holds the name now; the source stays whole.
  EXPECT_EQ(again.skipped, Names{"c-skin"});
  EXPECT_TRUE(fs::exists(s.old_store / "c-skin" / "theme.css"));
  for (const char* name : {"a-skin", "b-skin", "d-skin"}) {
    EXPECT_TRUE(fs::exists(s.new_store / name / "theme.json")) << name;
    EXPECT_FALSE(fs::exists(s.old_store / name)) << name;
  }
}

TEST(SkinStoreMigration, ASourceThatCannotBeRemovedAfterItsCopy) {
  Stores s;
  loadable_skin(s.old_store / "aurora", "aurora");
  auto steps = across_drives();
  // The copy is complete by then, so the skin exists in both stores; the migration still reports
  // an error and not a moved skin.
  steps.remove_tree = [](const fs::path&) { return std::optional(tvq::platform::FileMoveError{13, "denied"}); };
  EXPECT_EQ(migrate_theme_store(s.old_store, s.new_store, steps).error(), ManagerError::internal("清理旧目录失败: denied"));
  EXPECT_TRUE(fs::exists(s.new_store / "aurora" / "theme.json"));
}

TEST(SkinStoreMigration, ALinkedSkinFolderMovesAsALink) {
  TVQ_SKIP_UNDER_WINE("Windows programs do not see Wine's links as links");
  Stores s;
  const fs::path elsewhere = s.sandbox.root() / "elsewhere";
  loadable_skin(elsewhere, "linked");
  fs::create_directories(s.old_store);
  ASSERT_TRUE(tvq::testing::make_symlink(elsewhere, s.old_store / "linked", true));
  const auto migration = migrate_theme_store(s.old_store, s.new_store).value();
  EXPECT_EQ(migration.moved, Names{"linked"});
  // The link itself was moved and not the folder it points to, which stays where it was.
  EXPECT_TRUE(fs::is_symlink(s.new_store / "linked"));
  EXPECT_TRUE(fs::exists(elsewhere / "theme.json"));
}

// The paths are compared part by part after "." and ".." are resolved. "/x/storeroom" and
// "/x/store/../other" both begin with the text "/x/store", yet neither lies inside it. A folder
// does not lie inside itself, and the check goes one way: "/x/store" is not inside
// "/x/store/inner".
TEST(SkinStoreFolders, SameNestedAndMovedByComponents) {
  const struct {
    const char* a;
    const char* b;
    bool same;
    bool a_inside_b;
  } cases[] = {
      {"/x/store", "/x/store", true, false},   {"/x/store/", "/x/store", true, false},
      {"/x/./store", "/x/store", true, false}, {"/x/store/inner", "/x/store", false, true},
      {"/x/store", "/x/store/inner", false, false}, {"/x/storeroom", "/x/store", false, false},
      {"/x/store/../other", "/x/store", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tvq::app::same_folder(c.a, c.b), c.same) << c.a << " " << c.b;
    EXPECT_EQ(tvq::app::lies_inside(c.a, c.b), c.a_inside_b) << c.a << " " << c.b;
  }

  tvq::testing::Sandbox sandbox;
  const fs::path from = sandbox.root() / "old";
  const fs::path to = sandbox.root() / "new";
  // The skin exists only under `to`, as it would after a move. The old path "old/aurora" is mapped
  // to "new/aurora" because a theme.json is found there.
  loadable_skin(to / "aurora", "aurora");
  SkinFolder(to / "hollow").text("theme.css", "");
  EXPECT_EQ(tvq::app::moved_skin_folder(from / "aurora", from, to), to / "aurora");
  EXPECT_EQ(tvq::app::moved_skin_folder(from / "hollow", from, to), std::nullopt);  // no theme.json there
  // A skin from outside the old store keeps its place, so no new path is given; the store's own
  // folder is no skin either.
  EXPECT_EQ(tvq::app::moved_skin_folder(sandbox.root() / "dev" / "aurora", from, to), std::nullopt);
  EXPECT_EQ(tvq::app::moved_skin_folder(from, from, to), std::nullopt);
}

TEST(CopyDirRecursive, CopiesTheTreeAndStopsAtTheFirstError) {
  tvq::testing::Sandbox sandbox;
  const fs::path source = sandbox.root() / "source";
  SkinFolder(source).text("a.txt", "a").text("sub/b.txt", "b").folder("sub/empty");
  ASSERT_TRUE(tvq::app::copy_dir_recursive(source, sandbox.root() / "target" / "deep").has_value());
  EXPECT_EQ(tree_of(sandbox.root() / "target" / "deep"), tree_of(source));
  // A file already at a destination ends the copy.
  const auto again = tvq::app::copy_dir_recursive(source, sandbox.root() / "target" / "deep");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error() == std::errc::file_exists) << again.error().message();
  // Unlike a missing store in the migration, a missing source is an error here.
  EXPECT_FALSE(tvq::app::copy_dir_recursive(sandbox.root() / "missing", sandbox.root() / "t2").has_value());
}

}  // namespace skin_store_migration_test
