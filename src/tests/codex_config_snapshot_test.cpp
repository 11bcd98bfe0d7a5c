/*
 * Checks how the files in the Codex home become the snapshot shown to the user, and how secrets
 * are masked in its text. Each snapshot test writes files into its own sandbox and reads them back
 * through config_snapshot. Text that parses supplies the settings and is masked through the parsed
 * document; text that is invalid or too large still gives a snapshot, with a parse error and a
 * cruder masking line by line. The redaction tests call the masking functions directly on text and
 * keys.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "src/app/codex_config/codex_config_file.h"
#include "src/app/codex_config/codex_config_ops.h"
#include "src/app/codex_config/codex_config_snapshot.h"
#include "src/app/core/json_store.h"
#include "testing/sandbox.h"

namespace codex_config_snapshot_test {

namespace {

namespace fs = std::filesystem;
using tvq::testing::read_file;
using tvq::testing::write_file;

fs::path config_in(const tvq::testing::Sandbox& sandbox) { return sandbox.codex_home() / "config.toml"; }

// A failed read is recorded as a test failure and an empty snapshot is returned, so the caller's
// checks go on without dereferencing an error.
tvq::records::CodexConfigSnapshot snapshot_of(const tvq::testing::Sandbox& sandbox, bool running = false) {
  auto s = tvq::app::config_snapshot(config_in(sandbox), running);
  EXPECT_TRUE(s) << (s ? "" : s.error().display());
  return s ? *s : tvq::records::CodexConfigSnapshot{};
}

TEST(ConfigSnapshot, WithoutAnyFile) {
  tvq::testing::Sandbox sandbox;
  // Missing files are not an error: the snapshot comes back with defaults, a running flag taken
  // straight from the argument and no parse error. Reading must not create the home folder either,
  // which the last check confirms.
  const auto s = snapshot_of(sandbox, true);
  EXPECT_FALSE(s.exists);
  EXPECT_EQ(s.raw, "");
  EXPECT_EQ(s.redacted_raw, "");
  EXPECT_EQ(s.parse_error, std::nullopt);
  EXPECT_TRUE(s.providers.empty());
  EXPECT_EQ(s.image_generation_model, "gpt-image-2");
  EXPECT_TRUE(s.codex_running);
  EXPECT_EQ(s.path, (sandbox.codex_home() / "config.toml").string());
  EXPECT_EQ(s.auth_path, (sandbox.codex_home() / "auth.json").string());
  EXPECT_FALSE(fs::exists(sandbox.codex_home()));
}

TEST(ConfigSnapshot, SettingsAsStored) {
  tvq::testing::Sandbox sandbox;
  // The text mixes good values with wrong types, odd letter case and entries written inline, to
  // show that the snapshot reports what is stored and drops or replaces only what it cannot use.
  write_file(config_in(sandbox),
             "model = \" gpt-5 \"\nmodel_provider = \"b\"\nmodel_reasoning_effort = \"HIGH\"\npersonality = 1\n"
             "approval_policy = \"never\"\nsandbox_mode = \"read-only\"\ndisable_response_storage = true\n"
             "features.goals = true\n"
             "[model_providers.b]\nbase_url = \"https://b/v1\"\nwire_api = \"responses\"\n"
             "[model_providers.A]\nname = \"Upper\"\n[model_providers.a]\nname = 7\n"
             "[model_providers]\ninline = { name = \"x\" }\n"
             "[mcp_servers.sse]\ntype = \"sse\"\n[mcp_servers.caps]\ntype = \"HTTP\"\nenabled = false\n"
             "[mcp_servers.web]\nurl = \"http://localhost/mcp\"\nargs = [\"a\", 1, \"b\"]\n"
             "[mcp_servers.web.env]\nX = \"1\"\n"
             "[mcp_servers]\ninline = { command = \"c\" }\n");
  // The backup is an empty file: its existence alone makes it available, whatever it contains.
  write_file(sandbox.codex_home() / "config.toml.bak", "");
  const auto s = snapshot_of(sandbox);
  // Strings are neither trimmed nor changed in case. A value of another type, such as personality
  // = 1, reads as empty and does not fail the snapshot.
  EXPECT_EQ(s.model, " gpt-5 ");
  EXPECT_EQ(s.provider, "b");
  EXPECT_EQ(s.base_url, "https://b/v1");
  EXPECT_EQ(s.reasoning_effort, "HIGH");
  EXPECT_EQ(s.personality, "");
  EXPECT_EQ(s.approval_policy, "never");
  EXPECT_TRUE(s.disable_response_storage);
  EXPECT_TRUE(s.goal_mode);  // a dotted table is a standard table
  EXPECT_TRUE(s.backup_available);
  ASSERT_EQ(s.providers.size(), 3u);  // the inline entry is left out
  // Entries are sorted by id in byte order, so "A" precedes "a" and "b" although "b" comes first
  // in the file. Where the name is not a string, as with name = 7, the id stands in for it.
  EXPECT_EQ(s.providers[0], (tvq::records::ProviderSummary{"A", "Upper", "", ""}));
  EXPECT_EQ(s.providers[1], (tvq::records::ProviderSummary{"a", "a", "", ""}));
  EXPECT_EQ(s.providers[2].id, "b");
  ASSERT_EQ(s.mcp_servers.size(), 3u);
  EXPECT_EQ(s.mcp_servers[0].name, "caps");
  // The type is matched by exact case: "HTTP" is not recognised and, with no url present, the
  // server falls back to stdio. The type "sse" is reported as http even without a url.
  EXPECT_EQ(s.mcp_servers[0].transport, "stdio");
  EXPECT_FALSE(s.mcp_servers[0].enabled);
  EXPECT_EQ(s.mcp_servers[1].name, "sse");
  EXPECT_EQ(s.mcp_servers[1].transport, "http");
  EXPECT_EQ(s.mcp_servers[1].url, std::nullopt);
  // The number between the two strings is skipped and the rest keep their order.
  EXPECT_EQ(s.mcp_servers[2].args, (std::vector<std::string>{"a", "b"}));
  // The env table under this server is what marks it as sensitive; the sse entry has none and
  // stays unmarked.
  EXPECT_TRUE(s.mcp_servers[2].has_sensitive_values);
  EXPECT_FALSE(s.mcp_servers[1].has_sensitive_values);
}

TEST(ConfigSnapshot, ImageGenerationCompatibility) {
  // Two things make a config compatible: image_generation = false on its own, or a selected
  // provider with requires_openai_auth = false plus the actor header. For the second,
  // requires_openai_auth must be written out, and the headers must be an inline table: the same
  // header under its own [model_providers.z.http_headers] section does not count.
  const struct {
    const char* text;
    bool compatible;
  } cases[] = {
      {"[features]\nimage_generation = false\n", true},
      {"[features]\nimage_generation = true\n", false},
      {"model_provider = \"z\"\n[model_providers.z]\nrequires_openai_auth = false\n"
       "http_headers = { \"x-openai-actor-authorization\" = \"t\" }\n",
       true},
      {"model_provider = \"z\"\n[model_providers.z]\n"
       "http_headers = { \"x-openai-actor-authorization\" = \"t\" }\n",
       false},
      {"model_provider = \"z\"\n[model_providers.z]\nrequires_openai_auth = false\n"
       "[model_providers.z.http_headers]\n\"x-openai-actor-authorization\" = \"t\"\n",
       false},
      {"[features]\nimage_generation = false\n[model_providers.z]\n", true},
  };
  for (const auto& c : cases) {
    tvq::testing::Sandbox sandbox;
    write_file(config_in(sandbox), c.text);
    EXPECT_EQ(snapshot_of(sandbox).image_generation_compatibility, c.compatible) << c.text;
  }
}

TEST(ConfigSnapshot, ApiKeyAndRelayFile) {
  // A blank or null key counts as not configured without being an error. A key of another type, or
  // a file that is not an object, sets auth_error, yet the snapshot as a whole still succeeds.
  const struct {
    const char* auth;
    bool configured;
    std::optional<std::string> error;
  } cases[] = {
      {R"({"OPENAI_API_KEY":"   "})", false, std::nullopt},
      {R"({"OPENAI_API_KEY":null})", false, std::nullopt},
      {R"({"OPENAI_API_KEY":"sk"})", true, std::nullopt},
      {R"({"OPENAI_API_KEY":1})", false, "auth.json 中的 OPENAI_API_KEY 必须是字符串"},
      {"[]", false, "update engine error: auth.json 顶层必须是 JSON 对象"},
  };
  for (const auto& c : cases) {
    tvq::testing::Sandbox sandbox;
    write_file(sandbox.codex_home() / "auth.json", c.auth);
    // The blank model falls back to the default, while the blank base URL is passed on exactly as
    // stored. The broken auth files do not affect these relay values.
    write_file(sandbox.codex_home() / "imagegen-relay.json", R"({"api_key":"k","model":"  ","base_url":" "})");
    const auto s = snapshot_of(sandbox);
    EXPECT_EQ(s.api_key_configured, c.configured) << c.auth;
    EXPECT_EQ(s.auth_error, c.error) << c.auth;
    EXPECT_TRUE(s.image_generation_api_key_configured);
    EXPECT_EQ(s.image_generation_model, "gpt-image-2");
    EXPECT_EQ(s.image_generation_base_url, " ");
  }
}

TEST(ConfigSnapshot, InvalidFileGivesAFullSnapshot) {
  tvq::testing::Sandbox sandbox;
  write_file(config_in(sandbox), "# c\r\n[mcp_servers.x]\r\nport = 8080\r\n  \"tail\",\r\nmodel = ");
  write_file(sandbox.codex_home() / "imagegen-relay.json", R"({"api_key":"k","model":"m"})");
  const auto s = snapshot_of(sandbox);
  EXPECT_TRUE(s.exists);
  EXPECT_EQ(s.parse_error, "update engine error: TOML 格式错误：expected '=' after a key at line 4, column 9");
  // Without a parsed document no value can be judged harmless, so even port is masked, and the
  // line with no equals sign is replaced by a comment at the same indent. Comments, table headers
  // and CRLF endings stay.
  EXPECT_EQ(s.redacted_raw,
            "# c\r\n[mcp_servers.x]\r\nport = \"********\"\r\n  # hidden while TOML is invalid\r\nmodel = \"********\"");
  // The relay file does hold a key, but with an invalid config the relay fields stay at their
  // defaults.
  EXPECT_FALSE(s.image_generation_api_key_configured);
  EXPECT_EQ(s.image_generation_model, "gpt-image-2");
}

TEST(ConfigSnapshot, OverTheCapIsMaskedByLines) {
  tvq::testing::Sandbox sandbox;
  std::string text = "api_key = \"sk-over\"\n";
  // The filler alone is as long as the limit, so the line before it pushes the text over. It is
  // one long comment, hence valid TOML: size is the only reason for the refusal.
  text += std::string(tvq::app::config_text_limit, '#');
  write_file(config_in(sandbox), text);
  const auto s = snapshot_of(sandbox);
  EXPECT_EQ(s.parse_error, "update engine error: config.toml 超过 2 MiB，拒绝处理");
  EXPECT_EQ(s.raw, text);
  EXPECT_TRUE(s.redacted_raw.starts_with("api_key = \"********\"\n"));
}

// However large the file, the screen gets a snapshot (and with it Restore
// and Open folder): the file as far as the snapshot reads it, refused as
// any text over 2 MiB is.
TEST(ConfigSnapshot, OverTheReadLimitStillAnswers) {
  tvq::testing::Sandbox sandbox;
  const std::size_t cap = 16 * 1024 * 1024;
  std::string text = "api_key = \"sk-far\"\n";
  // The filler ends one byte short of the cap. The first 日 takes three bytes, one inside the cap
  // and two beyond it, so the snapshot must stop at cap - 1 to avoid half a character.
  text += std::string(cap - 1 - text.size(), '#');
  text += "日日日\n";  // the cap falls inside the first character: it is left out whole
  text += "model = \"tail\"\n";
  write_file(config_in(sandbox), text);
  write_file(sandbox.codex_home() / "config.toml.bak", "model = \"m\"\n");
  const auto s = snapshot_of(sandbox);
  EXPECT_TRUE(s.exists);
  EXPECT_EQ(s.parse_error, "update engine error: config.toml 超过 2 MiB，拒绝处理");
  EXPECT_EQ(s.raw.size(), cap - 1);
  EXPECT_TRUE(text.starts_with(s.raw));
  EXPECT_TRUE(s.redacted_raw.starts_with("api_key = \"********\"\n"));
  EXPECT_EQ(s.model, "");
  EXPECT_TRUE(s.backup_available);

  // Restoring has to work from the oversized file as well, since that is the user's way out of
  // this state.
  auto restored = tvq::app::restore_codex_config_backup(false);
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_EQ(restored->model, "m");
  EXPECT_EQ(read_file(config_in(sandbox)), "model = \"m\"\n");
  // The backup is the complete original, including the tail beyond the cap, and not the shortened
  // text the snapshot shows.
  EXPECT_EQ(read_file(sandbox.codex_home() / "config.toml.bak"), text);
}

// A secret under every masking rule; none may show in the redacted text.
TEST(Redaction, EverySecretIsMasked) {
  // Where a key stands matters as well as its name. Inside an MCP server, env and http_headers are
  // masked whole whatever their keys are called; elsewhere, as with the top-level env, [headers]
  // or the headers in [[profiles]], only keys that look secret are masked. Names ending in
  // _env_var stay visible because they name a variable and do not hold the secret.
  const std::string text =
      "api_key = \"SECRET-1\" # top\n"
      "env = \"visible-top-env\"\n"
      "model_token = \"SECRET-2\"\n"
      "search_env_var = \"VISIBLE_ENV_NAME\"\n"
      "[headers]\nplain = \"visible-inner\"\nPassword = \"SECRET-3\"\n"
      "[mcp_servers.a]\ncommand = \"npx\"\n"
      "http_headers = { Authorization = \"SECRET-5\" }\n"
      "bearer_token_env_var = \"VISIBLE_TOKEN_VAR\"\n"
      "[mcp_servers.a.env]\nDB = \"SECRET-6\"\nNESTED = [\"SECRET-7\"]\n"
      "[mcp_servers.c]\nenv = { K = \"SECRET-4\" }\n"
      "[mcp_servers.b]\ninline = { client_secret = \"SECRET-8\", plain = \"visible-inline\" }\n"
      "list = [{ api_key = \"SECRET-9\" }, \"visible-element\"]\n"
      "secrets = { a = [1, { b = \"SECRET-10\" }] }\n"
      "[[profiles]]\ntoken = \"SECRET-11\"\nheaders = \"visible-aot-headers\"\n"
      "[auth]\nAUTHORIZATION = \"SECRET-12\"\n'quoted_api_key' = \"SECRET-13\"\n";
  ASSERT_TRUE(tvq::app::parse_config_text(text));  // masked through the document, not by lines
  const std::string redacted = tvq::app::redact_config_text(text);
  for (int i = 1; i <= 13; ++i) {
    // The closing quote belongs to the search text: without it, looking for SECRET-1 would also
    // match SECRET-10 to SECRET-13.
    EXPECT_EQ(redacted.find("SECRET-" + std::to_string(i) + "\""), std::string::npos) << i << "\n" << redacted;
  }
  for (const char* visible : {"visible-top-env", "VISIBLE_ENV_NAME", "visible-inner", "VISIBLE_TOKEN_VAR", "visible-inline",
                              "visible-element", "visible-aot-headers"}) {
    EXPECT_NE(redacted.find(visible), std::string::npos) << visible;
  }
  // An inline table or an array that has to be hidden becomes one masked string, so neither its
  // keys nor its length remain. The comment after a masked value is kept.
  EXPECT_NE(redacted.find("env = \"********\""), std::string::npos);
  EXPECT_NE(redacted.find("DB = \"********\""), std::string::npos);
  EXPECT_NE(redacted.find("NESTED = \"********\""), std::string::npos);
  EXPECT_NE(redacted.find("api_key = \"********\" # top"), std::string::npos);
}

TEST(Redaction, KeyRules) {
  // Keys are compared without regard to case and with their TOML quotes removed. A name must end
  // in a sensitive word, so refresh_token matches but tokens does not, and an _env_var ending
  // clears it. Plain env is not sensitive by name; it is masked by its position in a server entry.
  const struct {
    const char* key;
    bool sensitive;
  } cases[] = {{"api_key", true},        {"OPENAI_API_KEY", true}, {"\"db_password\"", true}, {"client_secret", true},
               {"token", true},          {"Authorization", true},  {"refresh_token", true},   {"token_env_var", false},
               {"api_key_env_var", false}, {"tokens", false},      {"auth", false},           {"env", false}};
  for (const auto& c : cases) EXPECT_EQ(tvq::app::is_sensitive_key(c.key), c.sensitive) << c.key;
  EXPECT_TRUE(tvq::app::is_header_set_key("HTTP_HEADERS"));
  EXPECT_FALSE(tvq::app::is_header_set_key("environment"));
}

}  // namespace

}  // namespace codex_config_snapshot_test
