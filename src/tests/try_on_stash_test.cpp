// The try-on stash file in the data folder: its exact text, the temporary
// name it is written through, reads that never fail and writes that fail
// without touching the stash already there.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "src/app/core/paths.h"
#include "src/app/skins/try_on_stash.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace try_on_stash_test {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using tvq::errors::ManagerError;
using tvq::records::NativeSettingsSnapshot;
using tvq::records::TryOnStash;

NativeSettingsSnapshot dark_settings() {
  NativeSettingsSnapshot settings;
  settings.appearance_theme = "dark";
  settings.dark_chrome = nlohmann::json::parse(R"({"surface":"#101010","accent":"#3366ff"})");
  settings.light_code_id = "github-light";
  return settings;
}

system_clock::time_point at_seconds(std::chrono::milliseconds since_epoch) { return system_clock::time_point(since_epoch); }

class TryOnStashFile : public ::testing::Test {
 protected:
  fs::path stash() const { return *tvq::app::manager_data_dir() / "codex-theme-tryon-stash.json"; }
  fs::path temporary() const { return *tvq::app::manager_data_dir() / "codex-theme-tryon-stash.json.tmp"; }

  tvq::testing::Sandbox sandbox;
};

TEST(TryOnStashTime, WholeSecondsSinceTheEpochAndZeroBeforeIt) {
  using namespace std::chrono_literals;
  const std::pair<std::chrono::milliseconds, std::string> cases[] = {
      {1767225600999ms, "unix:1767225600"},
      {0ms, "unix:0"},
      {999ms, "unix:0"},
      {-1ms, "unix:0"},
      {-86400000ms, "unix:0"},
  };
  for (const auto& [since, text] : cases) EXPECT_EQ(tvq::app::unix_seconds_text(at_seconds(since)), text);
}

TEST_F(TryOnStashFile, WrittenPrettyInKeyOrderWithoutFinalNewlineAndReadBack) {
  ASSERT_EQ(tvq::app::try_on_stash_path(), stash());
  const auto written = tvq::app::write_try_on_stash_at(stash(), "aurora", dark_settings(),
                                                       at_seconds(std::chrono::milliseconds(1767225600500)));
  ASSERT_TRUE(written) << written.error().display();
  EXPECT_EQ(tvq::testing::read_file(stash()), R"({
  "savedAt": "unix:1767225600",
  "themeId": "aurora",
  "settings": {
    "appearanceTheme": "dark",
    "darkChrome": {
      "accent": "#3366ff",
      "surface": "#101010"
    },
    "lightChrome": null,
    "darkCodeId": null,
    "lightCodeId": "github-light"
  }
})");
  EXPECT_FALSE(fs::exists(temporary()));
  EXPECT_EQ(tvq::app::read_try_on_stash(),
            (TryOnStash{"unix:1767225600", "aurora", dark_settings()}));

  // The program's own write stamps the current time.
  const auto before = system_clock::now();
  ASSERT_TRUE(tvq::app::write_try_on_stash("plain", NativeSettingsSnapshot{}));
  const auto read = tvq::app::read_try_on_stash();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->theme_id, "plain");
  EXPECT_EQ(read->settings, NativeSettingsSnapshot{});
  const long long seconds = std::stoll(read->saved_at.substr(5));
  EXPECT_GE(seconds, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  EXPECT_EQ(read->saved_at, "unix:" + std::to_string(seconds));
}

TEST_F(TryOnStashFile, ALeftOverTemporaryFileIsReplaced) {
  fs::create_directories(stash().parent_path());
  tvq::testing::write_file(temporary(), std::string(4096, 'x'));
  ASSERT_TRUE(tvq::app::write_try_on_stash("aurora", dark_settings()));
  EXPECT_FALSE(fs::exists(temporary()));
  ASSERT_TRUE(tvq::app::read_try_on_stash());

  // A link left at the temporary name is replaced, not written through.
  const fs::path outside = sandbox.root() / "outside.txt";
  tvq::testing::write_file(outside, "keep");
  if (tvq::testing::make_symlink(outside, temporary(), false)) {
    ASSERT_TRUE(tvq::app::write_try_on_stash("second", dark_settings()));
    EXPECT_EQ(tvq::testing::read_file(outside), "keep");
    EXPECT_EQ(tvq::app::read_try_on_stash()->theme_id, "second");
  }
}

TEST_F(TryOnStashFile, WhatDoesNotReadAsAStashIsNone) {
  fs::create_directories(stash().parent_path());
  EXPECT_EQ(tvq::app::read_try_on_stash(), std::nullopt) << "no file";
  const std::string cases[] = {
      "{}",
      "[]",
      "",
      "{\"savedAt\":\"unix:1\",\"themeId\":\"a\",\"settings\":",
      "{\"savedAt\":\"unix:1\",\"settings\":{}}",
      "{\"savedAt\":1,\"themeId\":\"a\",\"settings\":{}}",
      "\xEF\xBB\xBF{\"savedAt\":\"unix:1\",\"themeId\":\"a\",\"settings\":{}}",
      "not json at all",
  };
  for (const auto& text : cases) {
    tvq::testing::write_file(stash(), text);
    EXPECT_EQ(tvq::app::read_try_on_stash(), std::nullopt) << text;
  }
  fs::remove(stash());
  fs::create_directories(stash() / "folder");
  EXPECT_EQ(tvq::app::read_try_on_stash(), std::nullopt) << "a folder";
  fs::remove_all(stash());

  // Every value null is a stash without values.
  tvq::testing::write_file(stash(), R"({"savedAt":"unix:5","themeId":"a","settings":{"appearanceTheme":null,
    "darkChrome":null,"lightChrome":null,"darkCodeId":null,"lightCodeId":null}})");
  EXPECT_EQ(tvq::app::read_try_on_stash(), (TryOnStash{"unix:5", "a", NativeSettingsSnapshot{}}));
}

TEST_F(TryOnStashFile, AFailedWriteLeavesThePreviousStashAsItWas) {
  ASSERT_TRUE(tvq::app::write_try_on_stash("first", dark_settings()));
  const std::string previous = tvq::testing::read_file(stash());

  // Nothing can be written at the temporary name.
  fs::create_directories(temporary() / "occupied");
  const auto blocked = tvq::app::write_try_on_stash("second", NativeSettingsSnapshot{});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, ManagerError::Kind::Internal);
  EXPECT_TRUE(blocked.error().text.starts_with("写入试穿备份失败: ")) << blocked.error().text;
  EXPECT_GT(blocked.error().text.size(), std::string("写入试穿备份失败: ").size());
  EXPECT_EQ(tvq::testing::read_file(stash()), previous);
  fs::remove_all(temporary());

  // Values that would not read back as written are refused before any write.
  NativeSettingsSnapshot broken;
  broken.dark_chrome = nlohmann::json{{"surface", std::string("\xC3\x28")}};
  NativeSettingsSnapshot infinite;
  infinite.light_chrome = nlohmann::json{{"contrast", std::numeric_limits<double>::infinity()}};
  const std::pair<std::string, NativeSettingsSnapshot> refused[] = {
      {"\xFF", NativeSettingsSnapshot{}}, {"ok", broken}, {"ok", infinite}};
  for (const auto& [id, settings] : refused) {
    const auto written = tvq::app::write_try_on_stash(id, settings);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().text.starts_with("试穿备份序列化失败: ")) << written.error().text;
    EXPECT_EQ(tvq::testing::read_file(stash()), previous);
    EXPECT_FALSE(fs::exists(temporary()));
  }
}

TEST_F(TryOnStashFile, WithoutADataFolderWritesFailReadsAreNoneAndRemovalDoesNothing) {
  ASSERT_TRUE(tvq::app::write_try_on_stash("first", dark_settings()));
  sandbox.set_env("TVQ_PACKAGED_SMOKE_RUN", "only-one-variable");  // an invalid smoke run has no data folder
  const ManagerError no_folder = ManagerError::internal("无法定位数据目录");
  EXPECT_EQ(tvq::app::try_on_stash_path().error(), no_folder);
  EXPECT_EQ(tvq::app::write_try_on_stash("second", dark_settings()).error(), no_folder);
  EXPECT_EQ(tvq::app::read_try_on_stash(), std::nullopt);
  tvq::app::remove_try_on_stash();
  sandbox.set_env("TVQ_PACKAGED_SMOKE_RUN", std::nullopt);
  EXPECT_EQ(tvq::app::read_try_on_stash()->theme_id, "first");
}

TEST_F(TryOnStashFile, RemovalDeletesTheStashAndIgnoresAMissingOne) {
  tvq::app::remove_try_on_stash();
  ASSERT_TRUE(tvq::app::write_try_on_stash("first", dark_settings()));
  tvq::app::remove_try_on_stash();
  EXPECT_FALSE(fs::exists(stash()));
  EXPECT_EQ(tvq::app::read_try_on_stash(), std::nullopt);
  tvq::app::remove_try_on_stash();
}

}  // namespace try_on_stash_test
