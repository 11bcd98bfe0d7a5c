/*
 * Imports a generated skin package through the picker command and the path command, then checks
 * the answers, the log and the store folder. ImportWorld comes first and saves settings that point
 * at a store in its sandbox; CommandWorld then runs the commands and holds the picker, whose
 * answer is queued before the call that uses it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "codex-theme-engine/tests/import_fixture.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "platform/path_text.h"
#include "src/tests/command_world.h"
#include "src/tests/log_capture.h"
#include "testing/sandbox.h"
#include "testing/zip_writer.h"

// The two import commands: no network, so they run on every platform.
namespace catalog_import_commands_test {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::test::CommandWorld;

namespace {

std::string utf8(const fs::path& path) { return tvq::platform::path_to_utf8(path); }

// A skin store in the sandbox.
struct ImportWorld {
  ImportWorld() {
    auto settings = tvq::app::load_settings().settings;
    settings.codex_theme_store_dir = utf8(store);
    EXPECT_TRUE(tvq::app::save_settings(settings, tvq::app::manager_data_dir()).has_value());
  }
  // Must stay above store: members are initialised in this order, and store is built from
  // sandbox.root().
  tvq::testing::Sandbox sandbox;
  const fs::path store = sandbox.root() / "store";
  const std::string package = tvq::testing::make_zip(tvq::theme::testing::skin_entries("dusk", "Dusk"));
};

}  // namespace

TEST(ImportCommands, FromTheDialogOrAPath) {
  ImportWorld w;
  CommandWorld world;
  tvq::testing::LogCapture log;
  // With no picker answer queued, the command succeeds with null and logs no import.
  EXPECT_EQ(world.call("codex_theme_import").answer, tvq::test::ok("null"));
  for (const auto& message : log.messages()) EXPECT_EQ(message.find("imported codexskin"), std::string::npos);
  ASSERT_EQ(world.pickers.requests().size(), 1u);
  EXPECT_EQ(world.pickers.requests()[0].title, "导入 Codex 主题包");

  const fs::path package = w.sandbox.root() / "dusk.codexskin";
  tvq::testing::write_file(package, w.package);
  world.pickers.queue_answer(tvq::platform::PickedEntry(package));
  EXPECT_EQ(tvq::test::ok_value(world.call("codex_theme_import"))["id"], "dusk");

  const json by_path = tvq::test::ok_value(world.call("codex_theme_import_path", {{"path", utf8(package)}}));
  EXPECT_EQ(by_path["dir"], utf8(w.store / "dusk"));
  // Two lines, one for the dialog and one for the path. The second import succeeds although dusk
  // is already in the store.
  EXPECT_EQ(log.count("imported codexskin id=dusk version=none from=" + utf8(package)), 2u);

  tvq::testing::write_file(w.sandbox.root() / "notes.txt", "not a skin");
  const auto not_a_skin = world.call("codex_theme_import_path", {{"path", utf8(w.sandbox.root() / "notes.txt")}});
  // A refused package is still an answer, with ok false and the reason in its JSON.
  ASSERT_TRUE(not_a_skin.answer.has_value());
  EXPECT_FALSE(not_a_skin.answer->ok);
  EXPECT_NE(not_a_skin.answer->json.find("theme package: "), std::string::npos) << not_a_skin.answer->json;
}

}  // namespace catalog_import_commands_test
