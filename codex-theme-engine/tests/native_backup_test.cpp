/*
 * Drives the native backup through its life: ensure_native_backup saves the managed parts of
 * config.toml once, restore_from_native_backup puts them back into a config text passed to it, and
 * delete_native_backup drops the file. The fixture gives each test its own sandbox with a config
 * path and a backup path, and turns results into plain strings so that texts and error messages
 * compare directly. Order matters: an existing backup is not written again, so a test that wants a
 * new one removes the old one first.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codex-theme-engine/src/native_backup.h"
#include "codex-theme-engine/src/native_render.h"
#include "codex-theme-engine/src/native_units.h"
#include "codex-theme-engine/tests/native_fixtures.h"
#include "platform/path_text.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace native_backup_test {

using namespace tvq::theme;
namespace fs = std::filesystem;

namespace {

// CRLF line endings throughout, and the dark chrome table stands in two ranges with
// [model_providers.x] between them. The saved section has LF endings and joins both ranges with
// one blank line.
const std::string user_config =
    "model = \"o3\"\r\nappearanceTheme = \"light\"\r\n\r\n[desktop.appearanceDarkChromeTheme]\r\naccent = \"#000000\"\r\n"
    "\r\n[model_providers.x]\r\nname = \"x\"\r\n\r\n[desktop.appearanceDarkChromeTheme.fonts]\r\nui = \"Inter\"\r\n";

class NativeBackupFile : public ::testing::Test {
 protected:
  tvq::testing::Sandbox sandbox_;
  // Built from sandbox_, so it has to stay declared after it: members are initialised in
  // declaration order.
  NativeThemePaths paths_{sandbox_.codex_home() / "config.toml",
                          sandbox_.manager_data() / "codex-theme-native-backup.json"};

  std::string error_message(const ThemeEngineError& error) {
    EXPECT_EQ(error.kind, ThemeEngineError::Kind::NativeTheme);
    return error.message;
  }
  // An empty string means no error. It does not tell a backup just written from one that was there
  // already, since both count as success.
  std::string ensure_error() {
    const auto ensured = ensure_native_backup(paths_);
    return ensured ? "" : error_message(ensured.error());
  }
  // Folds three outcomes into one string: "error: " and the message on failure, "none" when there
  // is no backup to restore from, and otherwise the restored config text.
  std::string restored(std::string_view config) {
    const auto out = restore_from_native_backup(paths_, config);
    if (!out) return "error: " + error_message(out.error());
    return out->value_or("none");
  }
};

TEST_F(NativeBackupFile, WrittenOnceInTheFileForm) {
  tvq::testing::write_file(paths_.config, user_config);
  ASSERT_EQ(ensure_native_backup(paths_), true);
  const std::string text = tvq::testing::read_file(paths_.backup);
  // A plain text search, not a JSON reader: it relies on exactly one space after the colon and
  // stops at the next quote, escaped or not. That is enough for saved_at, and a missing key gives
  // an empty string, which fails the check below.
  const auto value_of = [&](std::string_view key) {
    const std::string opening = "\"" + std::string(key) + "\": \"";
    const auto at = text.find(opening);
    if (at == std::string::npos) return std::string();
    const auto begin = at + opening.size();
    return text.substr(begin, text.find('"', begin) - begin);
  };
  const std::string saved_at = value_of("saved_at");
  // The prefix "unix:" is five characters long, so a size above 5 asks for at least one more, and
  // the next check wants only digits from index 5 on.
  ASSERT_TRUE(saved_at.starts_with("unix:") && saved_at.size() > 5) << text;
  EXPECT_EQ(saved_at.find_first_not_of("0123456789", 5), std::string::npos) << saved_at;
  // The digest covers the config's original bytes, CRLF included, although the saved sections have
  // LF. A table the user lacks is saved as an empty string, a top-level key the user lacks as
  // null. The appearanceTheme line is stored twice, in appearance_theme and in top_keys; which one
  // a restore uses depends on the format, as FormatsAndKeyRules shows.
  EXPECT_EQ(text,
            "{\n"
            "  \"format_version\": 2,\n"
            "  \"saved_at\": \"" + saved_at + "\",\n"
            "  \"source_sha256\": \"" + sha256_hex(user_config).value() + "\",\n"
            "  \"sections\": {\n"
            "    \"desktop.appearanceDarkChromeTheme\": \"[desktop.appearanceDarkChromeTheme]\\naccent = "
            "\\\"#000000\\\"\\n\\n[desktop.appearanceDarkChromeTheme.fonts]\\nui = \\\"Inter\\\"\",\n"
            "    \"desktop.appearanceLightChromeTheme\": \"\"\n"
            "  },\n"
            "  \"appearance_theme\": \"appearanceTheme = \\\"light\\\"\",\n"
            "  \"top_keys\": {\n"
            "    \"appearanceDarkCodeThemeId\": null,\n"
            "    \"appearanceLightCodeThemeId\": null,\n"
            "    \"appearanceTheme\": \"appearanceTheme = \\\"light\\\"\"\n"
            "  }\n"
            "}\n");
  // The += on a path appends text without a separator, so this names the backup's sibling ending
  // in ".json.tmp", which must be gone once the backup is in place.
  EXPECT_FALSE(fs::exists(fs::path(paths_.backup) += ".tmp"));

  // Never again, whatever the config file holds now.
  tvq::testing::write_file(paths_.config, "appearanceTheme = \"dark\"\n");
  // Here false is a successful answer: a backup was there and nothing was written. An error would
  // not compare equal to it.
  EXPECT_EQ(ensure_native_backup(paths_), false);
  EXPECT_EQ(tvq::testing::read_file(paths_.backup), text);
  EXPECT_TRUE(native_backup_exists(paths_));
}

TEST_F(NativeBackupFile, RestoreBringsBackWhatWasSaved) {
  tvq::testing::write_file(paths_.config, user_config);
  // This passes for either success answer, true or false; only an error stops the test.
  ASSERT_TRUE(ensure_native_backup(paths_));
  // Passed to the restore as text and never written, so the config file still holds user_config
  // when it is read back below.
  const std::string skinned =
      "model = \"o3\"\nappearanceTheme = \"dark\"\nappearanceDarkCodeThemeId = \"one-dark\"\n\n"
      "[model_providers.x]\nname = \"x\"\n\n[desktop.appearanceDarkChromeTheme]\naccent = \"#112233\"\n\n"
      "[desktop.appearanceLightChromeTheme]\naccent = \"#334455\"\n";
  // The dark table's ranges come back as one block at the end; the id the
  // user never had goes, and so does the light table.
  EXPECT_EQ(restored(skinned),
            "model = \"o3\"\nappearanceTheme = \"light\"\n\n[model_providers.x]\nname = \"x\"\n\n"
            "[desktop.appearanceDarkChromeTheme]\naccent = \"#000000\"\n\n"
            "[desktop.appearanceDarkChromeTheme.fonts]\nui = \"Inter\"\n");
  // Restoring writes nothing.
  EXPECT_EQ(tvq::testing::read_file(paths_.config), user_config);
  EXPECT_TRUE(native_backup_exists(paths_));
  ASSERT_TRUE(delete_native_backup(paths_));
  EXPECT_FALSE(native_backup_exists(paths_));
  EXPECT_EQ(restored(skinned), "none");
}

// A skin put on and taken off again leaves the user's file as it was, byte
// for byte, whatever its line endings and whether or not it had top-level
// keys of its own.
TEST_F(NativeBackupFile, TurningASkinOffGivesBackTheSameBytes) {
  // The first two open with a table header. Top-level keys that a skin adds must go above it, as
  // TOML would otherwise count them as members of that table, and taking them off must leave no
  // blank line behind.
  const std::vector<std::string> configs = {
      "[model_providers.x]\r\nname = \"x\"\r\n",
      "[model_providers.x]\nname = \"x\"\n",
      "model = \"o3\"\r\n\r\n[model_providers.x]\r\nname = \"x\"\r\n",
      "appearanceTheme = \"light\"\r\n\r\n[x]\r\ny = 1\r\n",
  };
  for (const std::string& config : configs) {
    SCOPED_TRACE(config);
    // Without this the second config would meet the first one's backup: ensure would answer false
    // and the restore would use the wrong units.
    fs::remove(paths_.backup);
    tvq::testing::write_file(paths_.config, config);
    ASSERT_EQ(ensure_native_backup(paths_), true);
    const auto skinned = merge_managed_units(config, render_target_units(test::target(true)));
    ASSERT_TRUE(skinned) << skinned.error().message;
    EXPECT_EQ(restored(*skinned), config);
  }
}

TEST_F(NativeBackupFile, ABackupOfNoUnitsRemovesEveryUnit) {
  tvq::testing::write_file(paths_.config, "model = \"o3\"\n");
  ASSERT_TRUE(ensure_native_backup(paths_));
  const auto backup = read_native_backup_text(tvq::testing::read_file(paths_.backup));
  ASSERT_TRUE(backup);
  // Both tables are present with empty text, and below all three keys are present without a value.
  // For a key, present without a value means remove it, which differs from a key missing from the
  // map: that one is left as it stands.
  EXPECT_EQ(backup->sections, (std::map<std::string, std::string>{{"desktop.appearanceDarkChromeTheme", ""},
                                                                  {"desktop.appearanceLightChromeTheme", ""}}));
  EXPECT_EQ(backup->appearance_theme, std::nullopt);
  EXPECT_EQ(backup->top_keys, (std::map<std::string, std::optional<std::string>>{
                                  {"appearanceDarkCodeThemeId", std::nullopt},
                                  {"appearanceLightCodeThemeId", std::nullopt},
                                  {"appearanceTheme", std::nullopt}}));
  // The light table occurs here only through its fonts subtable, and that goes too. The unmanaged
  // model line and [tui] stay, with one blank line between them.
  EXPECT_EQ(restored("appearanceTheme = \"dark\"\nappearanceDarkCodeThemeId = \"a\"\nappearanceLightCodeThemeId = \"b\"\n"
                     "model = \"o3\"\n[desktop.appearanceDarkChromeTheme]\nink = \"#000000\"\n"
                     "[desktop.appearanceLightChromeTheme.fonts]\nui = \"x\"\n[tui]\nk = 1\n"),
            "model = \"o3\"\n\n[tui]\nk = 1\n");
}

TEST_F(NativeBackupFile, FormatsAndKeyRules) {
  const std::string current =
      "appearanceTheme = \"dark\"\nappearanceDarkCodeThemeId = \"a\"\nappearanceLightCodeThemeId = \"b\"\n";
  // In the raw string \n is a JSON escape, so the saved section is two spaces and a line feed.
  // Such a blank section works like an empty one: the dark table added to the config in the loop
  // is gone from each expected text. The array cases have no sections at all and lose the table
  // too.
  const std::string sections = R"("sections":{"desktop.appearanceDarkChromeTheme":"  \n"})";
  struct Case {
    const char* name;
    std::string backup;
    std::string config;
  };
  // Format 2 goes by top_keys: a text sets the line, null removes it, a missing member leaves it.
  // Without format_version the text is format 1, where only appearance_theme counts, so in the
  // fourth case the theme becomes "system" although top_keys holds null for it. In the array form
  // the position names the member, in the order the file is written: the fourth element is
  // sections and the sixth top_keys. Five elements are accepted; ReaderRefusals shows four being
  // refused.
  const std::vector<Case> cases = {
      {"format 2: missing member kept, null removed, text set",
       R"({"format_version":2,"saved_at":"unix:1",)" + sections +
           R"(,"top_keys":{"appearanceLightCodeThemeId":null,"appearanceTheme":"appearanceTheme = \"light\""}})",
       "appearanceTheme = \"light\"\nappearanceDarkCodeThemeId = \"a\"\n"},
      {"format 2: a text replaces the line; unknown members skipped",
       R"({"format_version":2,"saved_at":"unix:1",)" + sections +
           R"(,"top_keys":{"appearanceDarkCodeThemeId":"appearanceDarkCodeThemeId = \"z\""},"x":[1]})",
       "appearanceTheme = \"dark\"\nappearanceDarkCodeThemeId = \"z\"\nappearanceLightCodeThemeId = \"b\"\n"},
      {"format 2 without top_keys keeps every key",
       R"({"format_version":2,"saved_at":"unix:1",)" + sections + "}", current},
      {"format 1: appearance_theme only",
       R"({"saved_at":"unix:1",)" + sections +
           R"(,"appearance_theme":"appearanceTheme = \"system\"","top_keys":{"appearanceTheme":null}})",
       "appearanceTheme = \"system\"\nappearanceDarkCodeThemeId = \"a\"\nappearanceLightCodeThemeId = \"b\"\n"},
      {"format 1 without appearance_theme keeps it", R"({"saved_at":"unix:1",)" + sections + "}", current},
      {"the six-element array form",
       R"([2,"unix:1",null,{},null,{"appearanceTheme":null,"appearanceDarkCodeThemeId":null}])",
       "appearanceLightCodeThemeId = \"b\"\n"},
      {"the array form without top_keys", R"([2,"unix:1",null,{},null])", current},
  };
  for (const auto& c : cases) {
    tvq::testing::write_file(paths_.backup, c.backup);
    EXPECT_EQ(restored(current + "[desktop.appearanceDarkChromeTheme]\nink = \"#000000\"\n"), c.config) << c.name;
  }
}

TEST_F(NativeBackupFile, ReaderRefusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The column is where reading stopped. A missing field shows only at the closing brace, column
  // 15 in the first case, while a duplicate is refused right after the second key: 35 characters
  // come before it and "saved_at" with its quotes takes 10, which gives 45. Invalid UTF-8 fails
  // earlier, while reading, and so has another prefix.
  const std::vector<Case> cases = {
      {R"({"sections":{}})", "backup parse: missing field `saved_at` at line 1 column 15"},
      {R"({"saved_at":"unix:1"})", "backup parse: missing field `sections` at line 1 column 21"},
      {R"({"saved_at":"unix:1","sections":{},"saved_at":"unix:2"})",
       "backup parse: duplicate field `saved_at` at line 1 column 45"},
      {R"({"saved_at":"unix:1","sections":{"desktop.appearanceDarkChromeTheme":null}})",
       "backup parse: invalid type: null, expected a string at line 1 column 73"},
      {R"({"saved_at":"unix:1","sections":{},"format_version":-1})",
       "backup parse: invalid value: integer `-1`, expected u32 at line 1 column 54"},
      {R"("backup")", "backup parse: invalid type: string \"backup\", expected struct NativeBackup at line 1 column 8"},
      {R"([2,"unix:1",null,{}])",
       "backup parse: invalid length 4, expected struct NativeBackup with 7 elements at line 1 column 20"},
      {"{\"saved_at\":\"unix:1\",\"sections\":{}}\n\xEF\xBB\xBF", "backup parse: trailing characters at line 2 column 1"},
      {"{\"saved_at\":\"\xFF\",\"sections\":{}}", "read backup: stream did not contain valid UTF-8"},
  };
  const std::string config = "appearanceTheme = \"dark\"\n";
  for (const auto& c : cases) {
    tvq::testing::write_file(paths_.backup, c.text);
    EXPECT_EQ(restored(config), "error: " + c.message) << c.text;
    // A refused backup stays on disk byte for byte.
    EXPECT_EQ(tvq::testing::read_file(paths_.backup), c.text);
  }
}

TEST_F(NativeBackupFile, FailureTable) {
  // No config file is saved as such: a full restore takes away the file a
  // skin made.
  fs::create_directories(paths_.config.parent_path());
  EXPECT_EQ(ensure_error(), "");
  EXPECT_TRUE(native_backup_config_absent(paths_));
  EXPECT_NE(tvq::testing::read_file(paths_.backup).find("\"config_absent\": true"), std::string::npos);
  // The backup saying that no config existed would otherwise be kept, and the next ensure would
  // not look at the new config.
  fs::remove(paths_.backup);
  tvq::testing::write_file(paths_.config, "a = 1\n");
  EXPECT_EQ(ensure_error(), "");
  EXPECT_FALSE(native_backup_config_absent(paths_));
  // The member is written only when it is true; its absence means that a config file existed.
  EXPECT_EQ(tvq::testing::read_file(paths_.backup).find("config_absent"), std::string::npos);
  fs::remove(paths_.backup);

  // The 2 in the message counts the appearanceTheme lines. The refusal comes before any backup is
  // written.
  tvq::testing::write_file(paths_.config, "appearanceTheme = 1\nappearanceTheme = 2\n");
  EXPECT_EQ(ensure_error(), "受管键 appearanceTheme 在 config.toml 顶层出现 2 次，无法安全归并");
  EXPECT_FALSE(fs::exists(paths_.backup));

  tvq::testing::write_file(paths_.config, "a = \"\xFF\"\n");
  EXPECT_EQ(ensure_error(),
            "read " + tvq::platform::path_to_utf8(paths_.config) + ": stream did not contain valid UTF-8");

  // A readable config is needed again, because reading comes first: with the bytes above, the
  // folder, write and rename failures below would never be reached.
  tvq::testing::write_file(paths_.config, "a = 1\n");
  {
    // The data folder's place is taken by a file.
    NativeThemePaths blocked = paths_;
    tvq::testing::write_file(sandbox_.root() / "file", "x");
    blocked.backup = sandbox_.root() / "file" / "codex-theme-native-backup.json";
    const auto ensured = ensure_native_backup(blocked);
    ASSERT_FALSE(ensured);
    EXPECT_TRUE(ensured.error().message.starts_with("backup dir: ")) << ensured.error().message;
  }

  // The temporary's name is a folder.
  fs::create_directories(fs::path(paths_.backup) += ".tmp");
  // Opening the temporary for writing fails on a folder. The prefix of the message tells which
  // step failed.
  EXPECT_TRUE(ensure_error().starts_with("write backup: "));
  EXPECT_FALSE(native_backup_exists(paths_));
  fs::remove(fs::path(paths_.backup) += ".tmp");

  // A folder at the backup's own place counts as no backup, and the rename
  // fails.
  fs::create_directories(paths_.backup);
  EXPECT_FALSE(native_backup_exists(paths_));
  EXPECT_EQ(restored("a = 1\n"), "none");
  EXPECT_TRUE(ensure_error().starts_with("commit backup: "));
  EXPECT_TRUE(fs::is_directory(paths_.backup));
  // After a failed rename the temporary stays beside the backup's place.
  EXPECT_TRUE(fs::exists(fs::path(paths_.backup) += ".tmp"));
  fs::remove(paths_.backup);

  // The folder was just removed, so nothing is there to delete. That is reported as an error, not
  // taken as already done.
  const auto dropped = delete_native_backup(paths_);
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().message, "drop backup: " + tvq::testing::missing_file_reason());
}

}  // namespace

}  // namespace native_backup_test
