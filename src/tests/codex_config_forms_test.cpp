// The forms' edits of config.toml: every refusal text, and golden
// before-and-after texts (LF and CRLF) where every byte outside the changed
// keys stays as the user wrote it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "src/app/codex_config/codex_config_forms.h"
#include "src/app/codex_config/config_input_checks.h"
#include "src/tests/codex_config_forms_cases.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"
#include "toml/tests/corpus.h"

namespace {

namespace fs = std::filesystem;
using namespace tvq::test::forms;
using tvq::testing::read_file;
using tvq::testing::write_file;

// The surrounding blanks go before the check and the trimmed text is what comes back. The last
// argument decides only what a blank value means: false refuses it, true returns an empty string.
// An inner space is refused either way. The 96 and 97 letter inputs pin both sides of the length
// limit, and all failures share one text that begins with the label passed in.
TEST(ConfigInputChecks, Identifiers) {
  const std::string refusal = "update engine error: 供应商标识 只能包含字母、数字、短横线和下划线，且不超过 96 个字符";
  EXPECT_EQ(*tvq::app::validate_identifier("  zorv-1_A ", "供应商标识", false), "zorv-1_A");
  EXPECT_EQ(*tvq::app::validate_identifier(std::string(96, 'a'), "供应商标识", false), std::string(96, 'a'));
  EXPECT_EQ(tvq::app::validate_identifier(std::string(97, 'a'), "供应商标识", false).error().display(), refusal);
  EXPECT_EQ(tvq::app::validate_identifier("a b", "供应商标识", true).error().display(), refusal);
  EXPECT_EQ(tvq::app::validate_identifier(" ", "供应商标识", false).error().display(), refusal);
  EXPECT_EQ(*tvq::app::validate_identifier(" ", "供应商标识", true), "");
}

TEST(ConfigInputChecks, TextLimitsCountBytes) {
  EXPECT_TRUE(tvq::app::check_max_chars(std::string(8192, 'm'), "模型"));
  EXPECT_EQ(tvq::app::check_max_chars(std::string(8193, 'm'), "模型").error().display(),
            "update engine error: 模型 不能超过 8192 个字符");
  // One 模 takes three bytes in UTF-8, so 2730 of them make 8190 bytes and pass the 8192 limit. One
  // more makes 8193 and is refused, although that is only 2731 characters.
  std::string chinese;
  for (int i = 0; i < 2730; ++i) chinese += "模";
  EXPECT_TRUE(tvq::app::check_max_chars(chinese, "模型"));
  EXPECT_FALSE(tvq::app::check_max_chars(chinese + "模", "模型"));
}

TEST(ConfigInputChecks, LoopbackHosts) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.255.3.4", "::1"}) {
    EXPECT_TRUE(tvq::app::is_loopback_host(host)) << host;
  }
  // These are near misses: IPv6 brackets must already be stripped by the caller, a trailing dot is
  // not tolerated, and a name that merely starts with localhost is an ordinary remote host.
  for (const char* host : {"[::1]", "localhost.", "128.0.0.1", "example.com", "localhost.example", "", "::2"}) {
    EXPECT_FALSE(tvq::app::is_loopback_host(host)) << host;
  }
}

// Runs one edit in a fresh sandbox and compares the whole result twice, once on disk and once in
// the returned snapshot, so a snapshot built from anything but the final file would fail.
void expect_golden(const GoldenCase& c, bool crlf) {
  tvq::testing::Sandbox sandbox;
  const fs::path config = sandbox.codex_home() / "config.toml";
  // Both texts are converted, so an edit that adds a bare LF line to a CRLF file shows up as a
  // difference.
  const std::string before = crlf ? tvq::toml::test::to_crlf(c.before) : c.before;
  const std::string after = crlf ? tvq::toml::test::to_crlf(c.after) : c.after;
  write_file(config, before);
  auto result = c.run();
  ASSERT_TRUE(result) << c.name << ": " << result.error().display();
  EXPECT_EQ(read_file(config), after) << c.name << (crlf ? " (CRLF)" : "");
  EXPECT_EQ(result->raw, after) << c.name;
}

TEST(ConfigForms, GoldenEdits) {
  for (const auto& c : golden_cases()) expect_golden(c, false);
}

TEST(ConfigForms, GoldenEditsWithCrlf) {
  for (const auto& c : golden_cases()) {
    // A text without a line break gives the edit no CRLF to follow, so the converted expectation
    // would have no basis in the input.
    if (c.before.find('\n') != std::string::npos) expect_golden(c, true);
  }
}

TEST(ConfigForms, EveryRefusalLeavesTheFilesAlone) {
  for (const auto& c : refusal_cases()) {
    tvq::testing::Sandbox sandbox;
    const fs::path config = sandbox.codex_home() / "config.toml";
    const fs::path backup = sandbox.codex_home() / "config.toml.bak";
    write_file(config, c.before);
    write_file(backup, "# previous\n");
    // Both files are aged by an hour so that a rewrite with identical bytes still shows as a newer
    // time. The times are read back only after this, since ageing changes them.
    tvq::testing::set_age(config, std::chrono::hours(1));
    tvq::testing::set_age(backup, std::chrono::hours(1));
    const auto config_time = fs::last_write_time(config);
    const auto backup_time = fs::last_write_time(backup);
    auto result = c.run();
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().display(), c.error) << c.name;
    EXPECT_EQ(read_file(config), c.before) << c.name;
    EXPECT_EQ(read_file(backup), "# previous\n") << c.name;
    EXPECT_EQ(fs::last_write_time(config), config_time) << c.name;
    EXPECT_EQ(fs::last_write_time(backup), backup_time) << c.name;
  }
}

TEST(ConfigForms, HundredTwentyEightArgumentsAreStored) {
  tvq::testing::Sandbox sandbox;
  // Each argument is trimmed on its own, " a " to "a", and equal arguments are all kept: 128 go in
  // and 128 come out.
  std::vector<std::string> args(128, " a ");
  auto result = tvq::app::upsert_mcp_server(server(std::nullopt, "s", "stdio", "c", args, std::nullopt), false);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->mcp_servers.size(), 1u);
  EXPECT_EQ(result->mcp_servers[0].args, std::vector<std::string>(128, "a"));
}

// The form saves "kelv" as typed; the snapshot's legacy rewrite then moves
// the new entry (its own name stays: only "KELV" is renamed).
TEST(ConfigForms, LegacyProviderIdIsSavedThenMoved) {
  tvq::testing::Sandbox sandbox;
  const fs::path config = sandbox.codex_home() / "config.toml";
  write_file(config, "# mine\n");
  // No features or providers are in the file yet, so this save also has to create those tables
  // with their default values.
  auto result = tvq::app::save_basic_config(basic("", "kelv", "https://relay.example/v1"), false);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->provider, "zorv");
  EXPECT_EQ(result->base_url, "https://relay.example/v1");
  // The backup holds the "kelv" text and not just the user's "# mine", which proves two writes:
  // the form's save, then the rewrite that backed that save up before moving the entry to "zorv".
  EXPECT_NE(read_file(sandbox.codex_home() / "config.toml.bak").find("model_provider = \"kelv\""), std::string::npos);
  EXPECT_EQ(read_file(config),
            "# mine\nmodel_provider = \"zorv\"\ndisable_response_storage = false\n\n[features]\ngoals = false\n"
            "image_generation = true\n\n[model_providers]\n\n[model_providers.zorv]\nname = \"kelv\"\n"
            "wire_api = \"responses\"\nrequires_openai_auth = true\nbase_url = \"https://relay.example/v1\"\n");
}

}  // namespace
