/*
 * Runs the commands that restore the config.toml backup, save raw config text, and set or delete
 * the API key, against real files in a temporary Codex home. The commands take no path, so a test
 * creates its Home first and then checks what they left on disk. Config commands validate the
 * text, write the file with its former content kept as a backup, and answer with a snapshot. Key
 * commands work on auth.json in the same way, except that a deletion must leave no backup holding
 * a key.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "src/app/core/build_config.h"
#include "src/app/codex_config/codex_config_ops.h"
#include "src/app/core/json_store.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using tvq::app::ManagerError;
using tvq::testing::read_file;
using tvq::testing::write_file;

// The accessors only build paths. Nothing exists in the home until a test or a command writes it,
// and the tests for missing files rely on that.
struct Home {
  tvq::testing::Sandbox sandbox;
  fs::path config() const { return sandbox.codex_home() / "config.toml"; }
  fs::path backup() const { return sandbox.codex_home() / "config.toml.bak"; }
  fs::path auth() const { return sandbox.codex_home() / "auth.json"; }
  fs::path auth_backup() const { return sandbox.codex_home() / "auth.json.bak"; }
};

// Success gives an empty string, so comparing with an expected refusal also fails cleanly when the
// command unexpectedly succeeds, instead of reading an error that is not there.
std::string error_of(const tvq::app::SnapshotResult& r) { return r ? std::string() : r.error().display(); }

TEST(RestoreBackup, MissingInvalidAndTwice) {
  Home home;
  // The home exists and only the backup is missing: Windows names a missing
  // folder with another text than a missing file.
  fs::create_directories(home.sandbox.codex_home());
  EXPECT_EQ(error_of(tvq::app::restore_codex_config_backup(false)),
            "读取 config.toml 备份失败：" + tvq::testing::missing_file_reason());
  write_file(home.config(), "a = 1\n");
  // The array opens at the fifth character and never closes, hence column 5 in the message. The
  // backup is parsed before anything is replaced, so config.toml keeps "a = 1".
  write_file(home.backup(), "a = [\n");
  EXPECT_EQ(error_of(tvq::app::restore_codex_config_backup(false)),
            "update engine error: TOML 格式错误：unterminated array at line 1, column 5");
  EXPECT_EQ(read_file(home.config()), "a = 1\n");
  write_file(home.backup(), "a = 0\n");
  // A restore swaps the two files: the config goes from 1 to 0 while the backup goes from 0 to 1.
  // The second restore therefore undoes the first.
  auto first = tvq::app::restore_codex_config_backup(false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->raw, "a = 0\n");
  EXPECT_EQ(read_file(home.backup()), "a = 1\n");
  ASSERT_TRUE(tvq::app::restore_codex_config_backup(false));
  EXPECT_EQ(read_file(home.config()), "a = 1\n");
  EXPECT_EQ(read_file(home.backup()), "a = 0\n");
}

TEST(SaveRaw, LegacyProviderIsSavedThenRewritten) {
  Home home;
  const std::string raw = "model_provider = \"kelv\"\n";
  auto s = tvq::app::save_raw_config(raw, true);
  ASSERT_TRUE(s) << error_of(s);
  EXPECT_EQ(read_file(home.config()), "model_provider = \"zorv\"\n");
  // There was no config.toml before the save, so this backup can only come from the second write,
  // which replaced the raw text after it had been stored.
  EXPECT_EQ(read_file(home.backup()), raw);
  EXPECT_EQ(s->provider, "zorv");
  EXPECT_TRUE(s->codex_running);
  EXPECT_EQ(error_of(tvq::app::save_raw_config("x = [", false)),
            "update engine error: TOML 格式错误：unterminated array at line 1, column 5");
}

TEST(SetApiKey, RefusalsComeBeforeAnyRead) {
  Home home;
  // With an unparsable auth.json in place, the error shows how far a call got. The first three
  // keys are refused for themselves; only the valid "sk" gets as far as the file, where "n"
  // promises null and column 2 breaks it.
  write_file(home.auth(), "not json");
  const struct {
    std::string key;
    std::string error;
  } cases[] = {
      {" \n\t", "update engine error: API Key 不能为空"},
      {"a\tb", "update engine error: API Key 格式无效或长度超限"},
      {std::string(16385, 'k'), "update engine error: API Key 格式无效或长度超限"},
      {"sk", "update engine error: auth.json 格式错误：expected ident at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(tvq::app::set_api_key(c.key, false)), c.error);
}

TEST(SetApiKey, CreatesTrimsAndSkipsEqualKeys) {
  Home home;
  auto s = tvq::app::set_api_key("  sk-new \n", false);
  ASSERT_TRUE(s) << error_of(s);
  EXPECT_TRUE(s->api_key_configured);
  EXPECT_EQ(read_file(home.auth()), "{\n  \"OPENAI_API_KEY\": \"sk-new\"\n}\n");
  // The first save had no earlier file to copy, so no backup appears.
  EXPECT_FALSE(fs::exists(home.auth_backup()));
  // Ageing the file makes even a rewrite with the same bytes visible. Saving an equal key must
  // neither touch the file nor create a backup; only the different key below does both.
  tvq::testing::set_age(home.auth(), std::chrono::hours(1));
  const auto before = fs::last_write_time(home.auth());
  ASSERT_TRUE(tvq::app::set_api_key("sk-new", false));
  EXPECT_EQ(fs::last_write_time(home.auth()), before);
  EXPECT_FALSE(fs::exists(home.auth_backup()));
  ASSERT_TRUE(tvq::app::set_api_key("sk-other", false));
  EXPECT_EQ(read_file(home.auth_backup()), "{\n  \"OPENAI_API_KEY\": \"sk-new\"\n}\n");
}

TEST(DeleteApiKey, LeavesTheRestAndNoCopyOfTheKey) {
  Home home;
  ASSERT_TRUE(tvq::app::delete_api_key(false));
  EXPECT_FALSE(fs::exists(home.auth()));  // nothing to delete: nothing written
  // Two saves are needed to set the scene: the second leaves "sk-1" in the backup. Deleting must
  // then remove that file too, or the older key would survive, while auth.json itself stays as an
  // empty object.
  ASSERT_TRUE(tvq::app::set_api_key("sk-1", false));
  ASSERT_TRUE(tvq::app::set_api_key("sk-2", false));
  auto s = tvq::app::delete_api_key(false);
  ASSERT_TRUE(s) << error_of(s);
  EXPECT_FALSE(s->api_key_configured);
  EXPECT_EQ(read_file(home.auth()), "{}\n");
  EXPECT_FALSE(fs::exists(home.auth_backup()));
}

TEST(ApiKeyCommands, RefuseALink) {
  Home home;
  const fs::path target = home.sandbox.root() / "real.json";
  // The target is valid JSON with a usable key, so the link itself is the only reason left for a
  // refusal.
  write_file(target, R"({"OPENAI_API_KEY":"sk"})");
  // The link is created directly and not through write_file, so its parent folder has to exist
  // first.
  fs::create_directories(home.sandbox.codex_home());
  if (!tvq::testing::make_symlink(target, home.auth(), false)) GTEST_SKIP() << "no symbolic links here";
  const std::string refusal = "update engine error: auth.json 是符号链接，为避免改写错误目标，管理器拒绝保存";
  EXPECT_EQ(error_of(tvq::app::set_api_key("sk-2", false)), refusal);
  EXPECT_EQ(error_of(tvq::app::delete_api_key(false)), refusal);
  EXPECT_EQ(read_file(target), R"({"OPENAI_API_KEY":"sk"})");
}

}  // namespace
