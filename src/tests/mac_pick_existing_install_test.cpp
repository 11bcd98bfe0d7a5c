// mac_pick_existing_install on a simulated Mac: the app dialog opens at the
// applications folder and the choice is checked, never adopted.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/commands/picker_tasks.h"
#include "platform/path_text.h"
#include "src/tests/mac_command_world.h"

namespace mac_pick_existing_install_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::test::err_record;
using tvq::test::ok_value;

}  // namespace

// One world serves four picks in a row: a cancel, a plain folder, another app and a real Codex.
// The first call finds no queued answer, which the picker treats as a cancel; each later call is
// given its answer just before it runs.
TEST(MacPickExistingInstall, TheChoiceIsCheckedAndNothingIsRecorded) {
  tvq::test::MacCommandWorld w;
  const fs::path apps = tvq::platform::path_from_utf8(w.world.manager.mac_tools.applications_folder);
  const fs::path codex = w.host.place_codex(apps / "Codex.app", {.version = "100", .short_version = "1.0.0"});
  tvq::testing::MacBundleSpec classic_shape;
  // Same bundle shape as a Codex apart from the identifier, so the refusal below has to come from
  // reading the bundle and not from its absence.
  classic_shape.identifier = "com.openai.chat";
  const fs::path classic = w.host.place_codex(apps / "ChatGPT.app", classic_shape);
  const fs::path plain = w.host.root() / "plain";
  fs::create_directories(plain);

  // Cancel answers null.
  EXPECT_EQ(w.call("mac_pick_existing_install").answer, (tvq::commands::Answer{true, "null"}));
  w.world.pickers.queue_answer(tvq::platform::PickedEntry(plain));
  const auto refused_plain = w.call("mac_pick_existing_install").answer;
  ASSERT_TRUE(refused_plain.has_value());
  // Just the refusal is pinned here, not its wording; the answer is printed if the folder is
  // accepted.
  EXPECT_FALSE(refused_plain->ok) << refused_plain->json;
  w.world.pickers.queue_answer(tvq::platform::PickedEntry(classic));
  EXPECT_EQ(w.call("mac_pick_existing_install").answer,
            err_record("internal_error", "所选应用是 ChatGPT Classic（com.openai.chat），不是 Codex；本工具只管理 Codex"));
  w.world.pickers.queue_answer(tvq::platform::PickedEntry(codex));
  const json picked = ok_value(w.call("mac_pick_existing_install"));
  EXPECT_EQ(picked["path"], tvq::platform::path_to_utf8(codex));
  // The bundle's version is the text "100", while the answer carries it as a number.
  EXPECT_EQ(picked["build"], 100);

  // Every dialog was the app picker; nothing was adopted or locked.
  for (const auto& request : w.world.pickers.requests()) {
    EXPECT_EQ(request.title, std::string(tvq::commands::app_picker_title));
  }
  // One dialog for each of the four calls, refused picks included. The loop above would also pass
  // on an empty list, so the count is what proves the dialogs opened.
  EXPECT_EQ(w.world.pickers.requests().size(), 4u);
  EXPECT_FALSE(fs::exists(w.provenance_file()));
  EXPECT_FALSE(w.world.manager.operation_lock.snapshot().has_value());
}

}  // namespace mac_pick_existing_install_test
