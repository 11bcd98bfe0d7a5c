/*
 * Runs the skin store commands against real folders in a sandbox, from listing and deleting to
 * moving the whole store, and imports a skin package by calling its function directly. SkinWorld
 * comes first in each test, because it saves the settings that name the store and the chosen skin.
 * CommandWorld then takes the calls and stands in for the folder picker, the opener and the
 * journal. The results are checked in the answers and in what is left on disk: the skin folders,
 * the settings and the try-on stash. The last test sends a sequence of commands through the
 * command driver instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex-theme-engine/src/latest_value.h"
#include "codex-theme-engine/tests/import_fixture.h"
#include "codex-theme-engine/tests/skin_folder.h"
#include "src/app/core/json_store.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/app/skins/theme_runtime.h"
#include "src/app/skins/try_on_stash.h"
#include "src/commands/skin_store_commands.h"
#include "src/errors/command_error.h"
#include "platform/path_text.h"
#include "src/tests/command_driver_run.h"
#include "src/tests/command_world.h"
#include "src/tests/log_capture.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"
#include "testing/zip_writer.h"

namespace skin_store_commands_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::commands::Answer;
using tvq::errors::ManagerError;
using tvq::records::AppSettings;
using tvq::test::CommandWorld;
using tvq::test::ok;
using tvq::theme::testing::loadable_skin;
using tvq::theme::testing::SkinFolder;

namespace {

std::string utf8(const fs::path& path) { return tvq::platform::path_to_utf8(path); }

// Turns the expected error into an answer by the same conversion to a record, so tests name only
// the error's kind and text. The finished wording is spelled out once, in the driver test: the
// engine text "请先关闭该主题再删除" arrives there as "update engine error: 请先关闭该主题再删除".
Answer refused(const ManagerError& error) {
  const auto record = tvq::errors::from_manager_error(error);
  return tvq::test::err_record(record.code, record.message);
}
Answer engine(std::string text) { return refused(ManagerError::engine(std::move(text))); }


// Called again after a command to see what it saved.
AppSettings stored_settings() { return tvq::app::load_settings().settings; }

// A sandbox whose settings name `store` (and, when given, the chosen skin).
struct SkinWorld {
  // Must stay the first member: `store` is built from its root, and the constructor loads and
  // saves settings that belong in the sandbox.
  tvq::testing::Sandbox sandbox;
  fs::path store = sandbox.root() / "store";

  // Only the path of the store is saved; the folder is not created. A test that needs it puts
  // skins there or has a command create it.
  explicit SkinWorld(std::optional<std::string> chosen = std::nullopt) {
    AppSettings settings = stored_settings();
    settings.codex_theme_store_dir = utf8(store);
    settings.codex_theme = std::move(chosen);
    // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()).has_value());
  }
};

bool stash_exists() { return fs::exists(tvq::app::try_on_stash_path().value()); }

}  // namespace

// The steps build on each other: "dusk" has to be listed and previewed before it is deleted, and
// the second delete of it relies on the first.
TEST(SkinStoreCommands, ListPreviewAndDelete) {
  SkinWorld w("aurora");
  loadable_skin(w.store / "aurora", "aurora");
  loadable_skin(w.store / "dusk", "dusk", {{"previews", {"p.webp"}}});
  tvq::testing::write_file(w.store / "dusk" / "p.webp", "RIFF");
  CommandWorld world;

  const json listed = tvq::test::ok_value(*world.call("codex_theme_list").answer);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], "aurora");
  EXPECT_EQ(listed[1]["id"], "dusk");
  EXPECT_EQ(listed[1]["origin"], "store");
  EXPECT_EQ(listed[1]["dir"], utf8(w.store / "dusk"));

  // The ref is trimmed, and the file's four bytes come back as base64: "RIF" gives "UklG", and the
  // single "F" left over gives "Rg==".
  EXPECT_EQ(world.call("codex_theme_preview", {{"themeRef", " dusk "}}).answer, ok(R"("data:image/webp;base64,UklGRg==")"));
  // A skin that names no preview answers null and not an error.
  EXPECT_EQ(world.call("codex_theme_preview", {{"themeRef", "aurora"}}).answer, ok("null"));

  // The chosen skin is refused before the store is looked at.
  EXPECT_EQ(world.call("codex_theme_delete", {{"themeRef", "aurora"}}).answer, engine("请先关闭该主题再删除"));
  EXPECT_TRUE(fs::exists(w.store / "aurora"));
  // Joined to the store's path, ".." would name the folder above it, so it is refused as an id
  // before anything is removed.
  EXPECT_EQ(world.call("codex_theme_delete", {{"themeRef", ".."}}).answer, engine("非法皮肤 id: .."));
  EXPECT_EQ(world.call("codex_theme_delete", {{"themeRef", "dusk"}}).answer, ok("null"));
  EXPECT_FALSE(fs::exists(w.store / "dusk"));
  // Deleting is not repeatable: a skin that is already gone is an error.
  EXPECT_EQ(world.call("codex_theme_delete", {{"themeRef", "dusk"}}).answer, engine("商店中没有该皮肤: dusk"));
  EXPECT_FALSE(world.call("codex_theme_delete").answer->ok);  // no themeRef
}

// Two failures come before the success, and after each the stash must still exist. If it were
// dropped before the choice is saved, a failed save would lose the settings needed to undo the
// try-on.
TEST(SkinStoreCommands, KeepSavesTheChoiceThenDropsTheStash) {
  SkinWorld w("aurora");
  loadable_skin(w.store / "dusk-folder", "dusk");
  CommandWorld world;
  ASSERT_TRUE(tvq::app::write_try_on_stash("dusk", tvq::records::NativeSettingsSnapshot{}).has_value());

  EXPECT_EQ(world.call("codex_theme_keep", {{"themeRef", "nowhere"}}).answer, engine("未找到主题: nowhere"));
  EXPECT_TRUE(stash_exists());
  {
    // Starts from the real file operations and replaces only the writing of new files, so reading
    // the settings and finding the skin still work and the save alone fails.
    auto ops = tvq::app::system_file_ops();
    ops.write_new_file = [](const fs::path&, std::string_view, tvq::platform::FileAccess) {
      return std::make_error_code(std::errc::no_space_on_device);
    };
    // Holds for this block only; the keep further down needs the real operations again.
    tvq::app::ScopedFileOps failing(ops);
    const auto answer = world.call("codex_theme_keep", {{"themeRef", "dusk-folder"}}).answer;
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    // Only the prefix is compared, as the rest of the message is the system's own text.
    EXPECT_NE(answer->json.find("write settings: "), std::string::npos) << answer->json;
  }
  EXPECT_TRUE(stash_exists());
  EXPECT_EQ(stored_settings().codex_theme, "aurora");

  // The folder's name finds it; the manifest's id is what is kept.
  EXPECT_EQ(world.call("codex_theme_keep", {{"themeRef", "dusk-folder"}}).answer, ok("null"));
  EXPECT_EQ(stored_settings().codex_theme, "dusk");
  // Keeping a skin rewrites the settings, and the store's folder has to survive that.
  EXPECT_EQ(stored_settings().codex_theme_store_dir, utf8(w.store));
  EXPECT_FALSE(stash_exists());
}

TEST(SkinStoreCommands, OpenStoreCreatesAndOpensItSilently) {
  SkinWorld w;
  CommandWorld world;
  EXPECT_EQ(world.call("codex_theme_open_store").answer, ok("null"));
  // SkinWorld did not create this folder, so the command did.
  EXPECT_TRUE(fs::is_directory(w.store));
  EXPECT_EQ(world.opener.opened, std::vector<std::string>{"path " + w.store.string()});
  EXPECT_TRUE(world.journal.logs().empty());
  world.opener.refusal = "xdg-open exited with status 2";
  EXPECT_EQ(world.call("codex_theme_open_store").answer,
            refused(ManagerError::internal("打开主题目录失败: xdg-open exited with status 2")));
}

// None of these picks may move a skin or change the settings: no choice, the same folder, and a
// folder inside or around the store.
TEST(PickStoreDirCommand, CancelSameFolderAndNesting) {
  SkinWorld w;
  loadable_skin(w.store / "aurora", "aurora");
  CommandWorld world;
  EXPECT_EQ(world.call("codex_theme_pick_store_dir").answer, ok("null"));  // cancelled
  const auto requests = world.pickers.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].title, "选择主题存储目录");
  EXPECT_EQ(requests[0].kind, tvq::platform::PickKind::Folder);
  EXPECT_EQ(requests[0].starting_folder, w.store);

  // The same folder with a trailing slash. It answers null just like a cancelled dialog, so the
  // two paths are not compared as text.
  world.pickers.queue_answer(tvq::platform::PickedEntry(fs::path(utf8(w.store) + "/")));
  EXPECT_EQ(world.call("codex_theme_pick_store_dir").answer, ok("null"));
  // Nesting is refused both ways: "inner" lies in the store, and the sandbox's root contains the
  // store.
  for (const fs::path& nested : {w.store / "inner", w.sandbox.root()}) {
    world.pickers.queue_answer(tvq::platform::PickedEntry(nested));
    EXPECT_EQ(world.call("codex_theme_pick_store_dir").answer, engine("新目录不能嵌套在当前主题目录内")) << nested;
  }
  EXPECT_TRUE(fs::exists(w.store / "aurora" / "theme.json"));
  // The refusal comes before the new folder is created.
  EXPECT_FALSE(fs::exists(w.store / "inner"));
  EXPECT_EQ(stored_settings().codex_theme_store_dir, utf8(w.store));
}

// A missing store is no error: there is nothing to move, but the picked folder is created with its
// parent and saved as the new store.
TEST(PickStoreDirCommand, FromAStoreThatDoesNotExist) {
  SkinWorld w;
  CommandWorld world;
  const fs::path picked = w.sandbox.root() / "elsewhere" / "skins";
  world.pickers.queue_answer(tvq::platform::PickedEntry(picked));
  EXPECT_EQ(world.call("codex_theme_pick_store_dir").answer,
            ok(R"({"from":)" + json(utf8(w.store)).dump() + R"(,"to":)" + json(utf8(picked)).dump() +
               R"(,"moved":[],"skipped":[]})"));
  EXPECT_TRUE(fs::is_directory(picked));
  EXPECT_EQ(stored_settings().codex_theme_store_dir, utf8(picked));
}

TEST(PickStoreDirCommand, MovesTheSkinsAndPointsTheDaemonAtTheNewPlace) {
  SkinWorld w;
  loadable_skin(w.store / "aurora", "aurora");
  loadable_skin(w.store / "dusk", "dusk");
  const fs::path picked = w.sandbox.root() / "new-store";
  // The name "dusk" is taken at the new place, so that skin is skipped and stays in the old store.
  loadable_skin(picked / "dusk", "dusk");
  CommandWorld world;
  auto channel = tvq::theme::make_latest_channel<tvq::theme::SkinChoice>(w.store / "aurora");
  // The runtime gets its own copy of the sender, and the test keeps the receiver to see which
  // folder the daemon would be told to show.
  world.manager.theme_runtime->skin = channel.sender;

  world.pickers.queue_answer(tvq::platform::PickedEntry(picked));
  const json answer = tvq::test::ok_value(*world.call("codex_theme_pick_store_dir").answer);
  EXPECT_EQ(answer["moved"], json::array({"aurora"}));
  EXPECT_EQ(answer["skipped"], json::array({"dusk"}));
  // The shown skin was moved, so its path changes from the old store's "aurora" to the new one's.
  EXPECT_EQ(channel.receiver.latest(), picked / "aurora");
  EXPECT_EQ(stored_settings().codex_theme_store_dir, utf8(picked));
  // The journal must hold exactly this one entry, with the counts of moved and skipped skins.
  EXPECT_EQ(world.journal.logs(), std::vector<std::string>{"INFO zorv_tessarin_lib::commands skin store migrated from=" +
                                                            utf8(w.store) + " to=" + utf8(picked) +
                                                            " moved=1 skipped=1"});

  // A skin left behind in the old store is not followed there.
  channel.sender.send(w.store / "dusk");
  const fs::path third = w.sandbox.root() / "third";
  world.pickers.queue_answer(tvq::platform::PickedEntry(third));
  EXPECT_TRUE(world.call("codex_theme_pick_store_dir").answer->ok);
  EXPECT_EQ(channel.receiver.latest(), w.store / "dusk");
  world.manager.theme_runtime->skin.reset();
}

// Calls the import function without a CommandWorld; it finds the store through the saved settings.
// The log capture has to exist before the import so that it sees the line.
TEST(ImportSkinFile, InstallsIntoTheCurrentStoreAndLogsIt) {
  SkinWorld w;
  tvq::testing::LogCapture log;
  const fs::path package = w.sandbox.root() / "dusk.codexskin";
  tvq::testing::write_zip(package, tvq::theme::testing::skin_entries("dusk", "Dusk"));
  const auto summary = tvq::commands::import_skin_file(package);
  ASSERT_TRUE(summary.has_value()) << summary.error().display();
  EXPECT_EQ(summary->id, "dusk");
  EXPECT_EQ(summary->dir, w.store / "dusk");
  // The package gives no version, which is logged as "none".
  EXPECT_EQ(log.count("imported codexskin id=dusk version=none from=" + utf8(package)), 1u);

  tvq::testing::write_file(w.sandbox.root() / "broken.codexskin", "not a zip");
  const auto refused = tvq::commands::import_skin_file(w.sandbox.root() / "broken.codexskin");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, ManagerError::Kind::Engine);
  EXPECT_TRUE(refused.error().text.starts_with("theme package: ")) << refused.error().text;
}

// The same delete of "aurora" is sent twice: it is refused while that skin is chosen and succeeds
// once the keep has made "dusk" the choice.
TEST(SkinStoreCommands, ThroughTheCommandDriver) {
  SkinWorld w("aurora");
  loadable_skin(w.store / "aurora", "aurora");
  loadable_skin(w.store / "dusk", "dusk");
  const auto lines = tvq::test::drive_in(w.sandbox,
                                         R"({"cmd":"codex_theme_list","args":{}})"
                                         "\n"
                                         R"({"cmd":"codex_theme_preview","args":{"themeRef":"dusk"}})"
                                         "\n"
                                         R"({"cmd":"codex_theme_delete","args":{"themeRef":"aurora"}})"
                                         "\n"
                                         R"({"cmd":"codex_theme_keep","args":{"themeRef":"dusk"}})"
                                         "\n"
                                         R"({"cmd":"codex_theme_delete","args":{"themeRef":"aurora"}})"
                                         "\n"
                                         R"({"cmd":"codex_theme_list","args":{}})"
                                         "\n");
  // One answer for each of the six commands, in the order they were sent.
  ASSERT_EQ(lines.size(), 6u);
  const json first = json::parse(lines[0]);
  ASSERT_EQ(first["ok"].size(), 2u);
  EXPECT_EQ(first["ok"][1]["origin"], "store");
  EXPECT_EQ(lines[1], R"({"ok":null})");
  EXPECT_EQ(json::parse(lines[2])["err"]["message"], "update engine error: 请先关闭该主题再删除");
  EXPECT_EQ(lines[3], R"({"ok":null})");
  EXPECT_EQ(lines[4], R"({"ok":null})");
  const json last = json::parse(lines[5]);
  ASSERT_EQ(last["ok"].size(), 1u);
  EXPECT_EQ(last["ok"][0]["id"], "dusk");
  EXPECT_EQ(stored_settings().codex_theme, "dusk");
}

}  // namespace skin_store_commands_test
