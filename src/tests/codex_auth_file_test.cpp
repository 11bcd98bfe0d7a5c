/*
 * Checks how auth.json and the image relay file are read, validated and saved, along with the
 * rules for an API key. Most tests write a file into a fresh sandbox's Codex home, call one
 * function, and compare the exact error text or the bytes on disk. Saves are followed through to
 * the backup beside the file and to its access rights. Failed disk steps are simulated by putting
 * altered file operations in force through ScopedFileOps, which lasts until the end of its block.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/app/codex_config/codex_auth_file.h"
#include "src/app/codex_config/image_relay_file.h"
#include "src/app/core/json_store.h"
#include "testing/file_system.h"
#include "testing/process.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tvq::app::AuthObject;
using tvq::app::ManagerError;
using tvq::testing::read_file;
using tvq::testing::write_file;

fs::path auth_in(const tvq::testing::Sandbox& sandbox) { return sandbox.codex_home() / "auth.json"; }

// A file as another program may leave it: 0644 (on Windows, no change).
void readable_by_all(const fs::path& path) {
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST(AuthJsonPath, BesideConfigToml) {
  EXPECT_EQ(tvq::app::auth_json_path(fs::path("h") / "config.toml"), fs::path("h") / "auth.json");
}

TEST(ReadAuthJson, Cases) {
  // A missing file counts as a successful read, while an empty one is a parse error. The duplicate
  // key is reported at column 10, the closing quote of the second "a". The size limit is
  // inclusive: "{}" plus limit - 2 spaces is exactly the limit and is read, and one more space is
  // refused.
  const struct {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::string error;                   // display text; empty: read
  } cases[] = {
      {"no file", std::nullopt, ""},
      {"object", R"({"OPENAI_API_KEY":"k","tokens":{"a":[1,2.5]}})", ""},
      {"empty file", "", "update engine error: auth.json 格式错误：EOF while parsing a value at line 1 column 0"},
      {"array", "[1]", "update engine error: auth.json 顶层必须是 JSON 对象"},
      {"duplicate key", R"({"a":1,"a":2})", "update engine error: auth.json 格式错误：duplicate field `a` at line 1 column 10"},
      {"exactly 2 MiB", "{}" + std::string(tvq::app::auth_json_limit - 2, ' '), ""},
      {"over 2 MiB", "{}" + std::string(tvq::app::auth_json_limit - 1, ' '), "update engine error: auth.json 超过 2 MiB，拒绝处理"},
  };
  for (const auto& c : cases) {
    // A new sandbox for each row, so a file from the row before cannot turn up in one that expects
    // none.
    tvq::testing::Sandbox sandbox;
    if (c.content) write_file(auth_in(sandbox), *c.content);
    const auto read = tvq::app::read_auth_json(auth_in(sandbox));
    EXPECT_EQ(read ? std::string() : read.error().display(), c.error) << c.name;
  }
}

TEST(WriteAuthJson, WrittenFormKeepsOtherMembers) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = auth_in(sandbox);
  write_file(path, R"({"z":{"b":[1,2.5,"日本"],"a":null},"OPENAI_API_KEY":"old","n":-3})");
  readable_by_all(path);
  auto object = tvq::app::read_auth_json(path);
  ASSERT_TRUE(object);
  (*object)["OPENAI_API_KEY"] = "sk-new";
  ASSERT_TRUE(tvq::app::write_auth_json(path, *object));
  // Members come out sorted by byte value, at the inner level too: the input order z,
  // OPENAI_API_KEY, n becomes OPENAI_API_KEY, n, z, as capitals sort before small letters. The
  // indent is two spaces, and a newline ends the file.
  EXPECT_EQ(read_file(path),
            "{\n  \"OPENAI_API_KEY\": \"sk-new\",\n  \"n\": -3,\n  \"z\": {\n    \"a\": null,\n    \"b\": [\n      1,\n"
            "      2.5,\n      \"日本\"\n    ]\n  }\n}\n");
  EXPECT_EQ(json(*tvq::app::read_auth_json(path)), json(*object));
  // The backup holds the former bytes exactly, with their old member order and spacing, not a
  // reformatted copy.
  EXPECT_EQ(read_file(tvq::app::sibling_path(path, "bak")),
            R"({"z":{"b":[1,2.5,"日本"],"a":null},"OPENAI_API_KEY":"old","n":-3})");
  if (!tvq::testing::running_under_wine()) {
    EXPECT_TRUE(tvq::testing::only_owner_can_access(path));
    // The old key stays in the backup: owner-only too, although the file
    // it was before the save was readable by all.
    EXPECT_TRUE(tvq::testing::only_owner_can_access(tvq::app::sibling_path(path, "bak")));
  }

  ASSERT_TRUE(tvq::app::write_auth_json(path, AuthObject{}));
  EXPECT_EQ(read_file(path), "{}\n");
}

TEST(WriteAuthJson, RefusesALinkAndLeavesItsTarget) {
  tvq::testing::Sandbox sandbox;
  const fs::path target = sandbox.root() / "elsewhere.json";
  write_file(target, "{}");
  // No file has been written to the Codex home in this test, so the folder must be made before a
  // link can be put in it.
  fs::create_directories(sandbox.codex_home());
  if (!tvq::testing::make_symlink(target, auth_in(sandbox), false)) GTEST_SKIP() << "no symbolic links here";
  EXPECT_TRUE(tvq::app::read_auth_json(auth_in(sandbox)));  // reading follows it
  EXPECT_EQ(tvq::app::write_auth_json(auth_in(sandbox), AuthObject{{"OPENAI_API_KEY", "k"}}).error(),
            ManagerError::engine("auth.json 是符号链接，为避免改写错误目标，管理器拒绝保存"));
  EXPECT_EQ(read_file(target), "{}");
}

TEST(WriteAuthJson, FailuresOfFileSteps) {
  const auto real = tvq::app::system_file_ops();
  const std::error_code full = std::make_error_code(std::errc::no_space_on_device);
  tvq::testing::Sandbox sandbox;
  auto ops = real;
  // The write itself reports a full disk, and its message must appear in the error. The block ends
  // this override before the next one is set up.
  ops.write_new_file = [&](auto&&...) { return full; };
  {
    tvq::app::ScopedFileOps scoped(ops);
    EXPECT_EQ(tvq::app::write_auth_json(auth_in(sandbox), {}).error(),
              ManagerError::internal("原子保存 auth.json 失败：" + full.message()));
  }
  ops = real;
  // Reports success but stores "{ }\n" where an empty object is saved as "{}\n". Both parse to the
  // same JSON, so the expected error shows that the read-back compares text, not parsed values.
  ops.write_new_file = [&](const fs::path& p, std::string_view, tvq::platform::FileAccess a) {
    return real.write_new_file(p, "{ }\n", a);
  };
  tvq::app::ScopedFileOps scoped(ops);
  EXPECT_EQ(tvq::app::write_auth_json(auth_in(sandbox), {}).error(),
            ManagerError::internal("auth.json 保存后回读内容不一致"));
}

TEST(ApiKeyRules, Table) {
  // The length limit is inclusive. Control characters are refused, DEL and the two-byte U+0085
  // among them, while U+00A0, which starts with the same byte 0xC2, is accepted even at the front.
  // The check therefore has to look at decoded characters, not single bytes.
  const struct {
    std::string key;
    bool valid;
  } cases[] = {
      {std::string(tvq::app::api_key_limit, 'k'), true},
      {std::string(tvq::app::api_key_limit + 1, 'k'), false},
      {"sk with inner spaces", true},
      {"", false},
      {"a\tb", false},
      {"a\nb", false},
      {"a\x7f", false},
      {"a\xc2\x85", false},  // U+0085
      {"\xc2\xa0k\xe6\x97\xa5", true},
  };
  // A failure prints the key's size, as the keys hold control characters or run to the full limit.
  for (const auto& c : cases) EXPECT_EQ(tvq::app::api_key_is_valid(c.key), c.valid) << c.key.size();
}

TEST(ImageRelayConfigured, NeverFails) {
  // Whatever is wrong with the file, the answer is plain false: no file, invalid UTF-8, broken
  // JSON, a top level that is no object, or a key that is absent, not a string or only white
  // space. A usable api_key is enough on its own; the last row has no base_url.
  const struct {
    std::optional<std::string> content;
    bool configured;
  } cases[] = {
      {std::nullopt, false},
      {"\xff", false},
      {"not json", false},
      {"[]", false},
      {R"({"base_url":"u"})", false},
      {R"({"api_key":1})", false},
      {R"({"api_key":" \t"})", false},
      {R"({"api_key":"k"})", true},
  };
  for (const auto& c : cases) {
    tvq::testing::Sandbox sandbox;
    const fs::path config = sandbox.codex_home() / "config.toml";
    if (c.content) write_file(tvq::app::image_relay_config_path(config), *c.content);
    EXPECT_EQ(tvq::app::image_relay_configured(config), c.configured) << c.content.value_or("(none)");
  }
}

TEST(WriteImageRelayConfig, ChecksThenSavesOwnerOnly) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = tvq::app::image_relay_config_path(sandbox.codex_home() / "config.toml");
  EXPECT_EQ(path, sandbox.codex_home() / "imagegen-relay.json");
  // The text is parsed before anything is written, so a refused configuration leaves no file
  // behind.
  EXPECT_EQ(tvq::app::write_image_relay_config(path, "{").error(),
            ManagerError::internal("独立生图配置无效：EOF while parsing an object at line 1 column 1"));
  EXPECT_FALSE(fs::exists(path));
  const std::string text = R"({"api_key":"k","base_url":"https://r/v1","model":"gpt-image-2"})";
  ASSERT_TRUE(tvq::app::write_image_relay_config(path, text));
  // Saved byte for byte as given, unlike auth.json, which is written out again with sorted members
  // and indentation.
  EXPECT_EQ(read_file(path), text);
  if (!tvq::testing::running_under_wine()) {
    EXPECT_TRUE(tvq::testing::only_owner_can_access(path));
  }
  // A relay file some other program left readable by all: its key stays
  // in the backup, which is owner-only all the same.
  readable_by_all(path);
  const std::string second = R"({"api_key":"k2","base_url":"https://r/v1","model":"gpt-image-2"})";
  ASSERT_TRUE(tvq::app::write_image_relay_config(path, second));
  EXPECT_EQ(read_file(tvq::app::sibling_path(path, "bak")), text);
  if (!tvq::testing::running_under_wine()) {
    EXPECT_TRUE(tvq::testing::only_owner_can_access(path));
    EXPECT_TRUE(tvq::testing::only_owner_can_access(tvq::app::sibling_path(path, "bak")));
  }
  const std::error_code full = std::make_error_code(std::errc::no_space_on_device);
  auto ops = tvq::app::system_file_ops();
  // Set up last, because the override stays in force to the end of the test and the saves above
  // need the real operations.
  ops.write_new_file = [&](auto&&...) { return full; };
  tvq::app::ScopedFileOps scoped(ops);
  EXPECT_EQ(tvq::app::write_image_relay_config(path, text).error(),
            ManagerError::internal("保存独立生图配置失败：" + full.message()));
}

}  // namespace
