// The component's config.json as the manager reads it, and the text rules
// of route ids and model names.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/routing/quorix_config.h"
#include "src/app/routing/route_text_rules.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::testing::write_file;

// Each case compares the whole std::expected, so the parsed value, the error kind and the exact
// message all count. A missing file is a success that yields an empty object, while "[]" and "3"
// are valid JSON yet refused because the top level is no object.
TEST(ReadQuorixConfig, ReadsObjectsAndRefusesEverythingElse) {
  const auto engine = [](std::string text) { return ManagerError::engine(std::move(text)); };
  struct Case {
    std::string name;
    std::optional<std::string> text;
    std::expected<json, ManagerError> expected;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, json::object()},
      {"object", R"({"b": 1, "a": {"x": [1, 2]}, "unknown": "kept"})",
       json::parse(R"({"a": {"x": [1, 2]}, "b": 1, "unknown": "kept"})")},
      {"empty array", "[]", std::unexpected(engine("Quorix 配置顶层必须是对象"))},
      {"number", "3", std::unexpected(engine("Quorix 配置顶层必须是对象"))},
      {"broken", "{\n  \"a\": }",
       std::unexpected(engine("Quorix 配置不是有效 JSON：expected value at line 2 column 8"))},
      {"key given twice", R"({"port": 1, "port": 2})",
       std::unexpected(engine("Quorix 配置不是有效 JSON：duplicate field `port` at line 1 column 18"))},
  };
  for (const auto& c : cases) {
    // A new sandbox for each case keeps one case's config.json from being read by the next, which
    // matters for the missing one.
    tvq::testing::Sandbox sandbox;
    const fs::path path = sandbox.home() / ".quorix" / "config.json";
    if (c.text) write_file(path, *c.text);
    const auto read = routing::read_quorix_config(path);
    EXPECT_EQ(read, c.expected) << c.name << ": " << (read ? read->dump() : read.error().text);
    if (!c.text) {
      EXPECT_FALSE(fs::exists(path.parent_path())) << "reading creates nothing";
    }
  }
}

TEST(ReadQuorixConfig, RefusesALinkAndReadsADanglingOneAsMissing) {
  tvq::testing::Sandbox sandbox;
  const fs::path folder = sandbox.home() / ".quorix";
  const fs::path path = folder / "config.json";
  // The link's target is a valid configuration, so the refusal below can only come from the link
  // itself.
  write_file(folder / "real.json", "{}");
  if (!tvq::testing::make_symlink(folder / "real.json", path, false)) GTEST_SKIP() << "no symbolic links here";
  EXPECT_EQ(routing::read_quorix_config(path),
            std::unexpected(ManagerError::engine("Quorix 配置是符号链接，拒绝改写")));
  EXPECT_TRUE(fs::is_symlink(path));
  // Removing the target leaves the link in place but dangling, and the reader then answers as for
  // a missing file.
  fs::remove(folder / "real.json");
  EXPECT_EQ(routing::read_quorix_config(path), json::object());
}

// A path that exists but cannot be read as a file is an Internal error, unlike the engine errors
// for bad content. Only the start of the message is compared.
TEST(ReadQuorixConfig, AFolderIsAnUnreadableFile) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = sandbox.home() / ".quorix" / "config.json";
  fs::create_directories(path);
  const auto read = routing::read_quorix_config(path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ManagerError::Kind::Internal);
  EXPECT_EQ(read.error().text.rfind("读取 Quorix 配置失败：", 0), 0u) << read.error().text;
}

TEST(CandidateConfig, SitsBesideTheConfiguration) {
  // The suffix goes after the full file name, so ".json" stays in the middle. Replacing the
  // extension would give another name.
  EXPECT_EQ(routing::candidate_config_path(fs::path("home") / ".quorix" / "config.json"),
            fs::path("home") / ".quorix" / "config.json.manager-candidate");
}

// Trimming comes before the length check: 96 letters with two blanks on each side are 100 bytes
// and still pass, while 97 letters fail. Text that is blank, also by Unicode spaces, trims to
// nothing and gets the length error. "Letters" means ASCII letters, so "é" is refused.
TEST(RouteTextRules, RouteIds) {
  const std::string label = "路由 ID";
  const auto length = std::unexpected(ManagerError::engine("路由 ID长度无效"));
  const auto chars = std::unexpected(ManagerError::engine("路由 ID只能包含字母、数字、连字符、下划线或点"));
  struct Case {
    std::string text;
    std::expected<std::string, ManagerError> expected;
  };
  const std::vector<Case> cases = {
      {" \t my-Route_1.v2\u3000\n", "my-Route_1.v2"},
      {std::string(96, 'a'), std::string(96, 'a')},
      {"  " + std::string(96, 'a') + "  ", std::string(96, 'a')},
      {std::string(97, 'a'), length},
      {"", length},
      {" \u00a0\u2028 ", length},
      {"a/b", chars},
      {"a b", chars},
      {"路由", chars},
      {"caf\u00e9", chars},
      {"a\tb", chars},
  };
  for (const auto& c : cases) EXPECT_EQ(routing::validate_route_id(c.text, label), c.expected) << c.text;
  // The label is put in front of the message as given, with no space added.
  EXPECT_EQ(routing::validate_route_id("x/y", "Codex Provider ID"),
            std::unexpected(ManagerError::engine("Codex Provider ID只能包含字母、数字、连字符、下划线或点")));
}

// The limit of 4096 counts UTF-8 bytes after trimming, not characters. Blanks and U+00A0 may stand
// inside a name, but a control character there is refused, and every failure has the same message.
TEST(RouteTextRules, TextFields) {
  const auto invalid = std::unexpected(ManagerError::engine("模型名称无效"));
  struct Case {
    std::string text;
    std::expected<std::string, ManagerError> expected;
  };
  const std::vector<Case> cases = {
      {"  gpt 5 mini  ", "gpt 5 mini"},
      {std::string(4096, 'm'), std::string(4096, 'm')},
      {std::string(4095, 'm') + "\u00e9", invalid},  // 4097 bytes
      {std::string(4097, 'm'), invalid},
      {"\tname\u0085", "name"},  // both trimmed away at the ends
      {"na\tme", invalid},
      {"na\u0085me", invalid},
      {"na\u007fme", invalid},
      {"na\u00a0me", "na\u00a0me"},
      {"", invalid},
      {"\u3000", invalid},
  };
  for (const auto& c : cases) EXPECT_EQ(routing::validate_text_field(c.text, "模型名称"), c.expected) << c.text;
  // The three checks mark the edges of the ranges: U+001F and U+009F are control characters,
  // U+00A0 just after them is not. In UTF-8 the byte 9F also occurs inside ordinary characters, so
  // looking at single bytes would not do.
  EXPECT_TRUE(routing::has_control_chars("a\x1f"));
  EXPECT_TRUE(routing::has_control_chars("\u009f"));
  EXPECT_FALSE(routing::has_control_chars("\u00a0 plain"));
}

TEST(RouteTextRules, RouteModelKeyMatchesADefaultModel) {
  std::vector<tvq::records::QuorixRouteInput> routes(2);
  routes[0].id = "r1";
  routes[0].default_model = "m1";
  routes[1].id = "r2";
  routes[1].default_model = "a/b";
  EXPECT_TRUE(routing::any_route_model_matches(routes, "r1/m1"));
  // The key is the id, a slash and the default model, compared as a whole and by case. A model may
  // hold a slash itself: splitting "r2/a/b" at its last slash would look for a route "r2/a".
  EXPECT_TRUE(routing::any_route_model_matches(routes, "r2/a/b"));
  EXPECT_FALSE(routing::any_route_model_matches(routes, "r1/m2"));
  EXPECT_FALSE(routing::any_route_model_matches(routes, "R1/m1"));
  EXPECT_FALSE(routing::any_route_model_matches({}, "r1/m1"));
}

}  // namespace
