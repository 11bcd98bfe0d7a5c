/*
 * Checks the JSON side of the Codex configuration screens: two writers compared with exact text,
 * two readers that take parsed values, and one that takes raw text for a model list. The value
 * readers report errors without a position, while the text reader adds line and column. Reader
 * tests are tables in which an empty error means success, followed by a field check on one
 * accepted input. Required, optional and defaulted fields behave differently in object and list
 * form, and the tables pin both.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "records/codex_config_records.h"

namespace codex_config_records_test {

using namespace tvq::records;
using nlohmann::json;

namespace {

TEST(CodexConfigSnapshotWriter, AllKeysInOrderWithNulls) {
  // Only a few fields are set, so the literal below also pins the defaults, among them the image
  // model name and the null parseError and authError.
  CodexConfigSnapshot s;
  s.path = "/h/.codex/config.toml";
  s.auth_path = "/h/.codex/auth.json";
  s.providers = {{"zorv", "ZORV", "https://api.zorv.dev/v1", "responses"}};
  s.relay_api_base = "https://relay.test/v1";
  // The two servers cover opposite optional fields: the first has a command and no url, the second
  // a url and no command. The absent one is written as null and empty args as [], so no key is
  // dropped.
  s.mcp_servers = {{"docs", true, "stdio", "npx", {"-y", "x"}, std::nullopt, true},
                   {"web", false, "http", std::nullopt, {}, "http://localhost/mcp", false}};
  EXPECT_EQ(write_codex_config_snapshot(s),
            R"({"path":"/h/.codex/config.toml","authPath":"/h/.codex/auth.json","exists":false,"raw":"",)"
            R"("redactedRaw":"","parseError":null,"model":"","provider":"","baseUrl":"","reasoningEffort":"",)"
            R"("personality":"","approvalPolicy":"","sandboxMode":"","disableResponseStorage":false,"goalMode":false,)"
            R"("providers":[{"id":"zorv","name":"ZORV","baseUrl":"https://api.zorv.dev/v1","wireApi":"responses"}],)"
            R"("mcpServers":[{"name":"docs","enabled":true,"transport":"stdio","command":"npx","args":["-y","x"],)"
            R"("url":null,"hasSensitiveValues":true},{"name":"web","enabled":false,"transport":"http","command":null,)"
            R"("args":[],"url":"http://localhost/mcp","hasSensitiveValues":false}],"backupAvailable":false,)"
            R"("apiKeyConfigured":false,"authError":null,"codexRunning":false,"imageGenerationCompatibility":false,)"
            R"("imageGenerationApiKeyConfigured":false,"imageGenerationModel":"gpt-image-2","imageGenerationBaseUrl":"",)"
            R"("relayApiBase":"https://relay.test/v1"})");
  s.parse_error = "update engine error: x";
  s.auth_error = "y";
  const auto written = json::parse(write_codex_config_snapshot(s));
  // Setting both errors must fill keys that were already there as null, so the count stays at 26.
  EXPECT_EQ(written.size(), 26u);
  EXPECT_EQ(written["parseError"], "update engine error: x");
  EXPECT_EQ(written["authError"], "y");
}

TEST(ConfigValidationWriter, BothForms) {
  EXPECT_EQ(write_config_validation({true, std::nullopt}), R"({"valid":true,"error":null})");
  EXPECT_EQ(write_config_validation({false, "update engine error: TOML 格式错误：x"}),
            R"({"valid":false,"error":"update engine error: TOML 格式错误：x"})");
}

struct Case {
  json value;
  std::string error;  // empty: read
};

TEST(CodexBasicConfigInputReader, Cases) {
  // A complete input, from which each refused object below differs by a single member, so the
  // reported error can have just one cause.
  const json full = {{"model", "m"},
                     {"provider", "zorv"},
                     {"baseUrl", ""},
                     {"reasoningEffort", "High"},
                     {"personality", ""},
                     {"approvalPolicy", ""},
                     {"sandboxMode", ""},
                     {"disableResponseStorage", true},
                     {"goalMode", false},
                     {"imageGenerationCompatibility", true}};
  // Works on a copy, so full stays intact for the later cases and for the final read.
  auto without = [&](const char* key) {
    json v = full;
    v.erase(key);
    return v;
  };
  // Replaces the member if the key exists and adds it otherwise, which is how the unknown key
  // extra gets in.
  auto with = [&](const char* key, json value) {
    json v = full;
    v[key] = std::move(value);
    return v;
  };
  // All ten members are required, and null does not count as a string. The list form must hold all
  // ten too: nine elements give invalid length 9. An unknown key is ignored.
  const Case cases[] = {
      {full, ""},
      {with("extra", 1), ""},
      {without("goalMode"), "missing field `goalMode`"},
      {without("imageGenerationCompatibility"), "missing field `imageGenerationCompatibility`"},
      {with("model", nullptr), "invalid type: null, expected a string"},
      {with("goalMode", "yes"), "invalid type: string \"yes\", expected a boolean"},
      {json::array({"m", "p", "", "", "", "", "", false, false, false}), ""},
      {json::array({"m", "p", "", "", "", "", "", false, false}),
       "invalid length 9, expected struct CodexBasicConfigInput with 10 elements"},
      {json("x"), "invalid type: string \"x\", expected struct CodexBasicConfigInput"},
  };
  for (const auto& c : cases) {
    const auto read = read_codex_basic_config_input_value(c.value);
    EXPECT_EQ(read ? std::string() : read.error().message, c.error) << c.value.dump();
  }
  const auto read = read_codex_basic_config_input_value(full);
  EXPECT_EQ(*read, (CodexBasicConfigInput{"m", "zorv", "", "High", "", "", "", true, false, true}));
}

TEST(CodexMcpServerInputReader, Cases) {
  // Only name, enabled and transport are needed in an object. args may be absent but not null,
  // while originalName and url may be null. A list is stricter about url: with five elements, args
  // in the sixth place takes its default and url is the first one missing, so the error says
  // length 6, just as it does with six elements. The nested braces of key and value pairs build
  // JSON objects, hence the explicit json::array for lists.
  const Case cases[] = {
      {{{"name", "s"}, {"enabled", true}, {"transport", "stdio"}}, ""},
      {{{"name", "s"}, {"enabled", true}, {"transport", "stdio"}, {"args", nullptr}},
       "invalid type: null, expected a sequence"},
      {{{"name", "s"}, {"enabled", true}, {"transport", "stdio"}, {"args", json::array({1})}},
       "invalid type: integer `1`, expected a string"},
      {{{"originalName", nullptr}, {"name", "s"}, {"transport", "stdio"}, {"command", "c"}, {"args", json::array()}, {"url", nullptr}},
       "missing field `enabled`"},
      {json::array({nullptr, "s", true, "http", nullptr, json::array(), "u"}), ""},
      {json::array({nullptr, "s", true, "http", nullptr}),
       "invalid length 6, expected struct CodexMcpServerInput with 7 elements"},
      {json::array({nullptr, "s", true, "http", nullptr, json::array()}),
       "invalid length 6, expected struct CodexMcpServerInput with 7 elements"},
  };
  for (const auto& c : cases) {
    const auto read = read_codex_mcp_server_input_value(c.value);
    EXPECT_EQ(read ? std::string() : read.error().message, c.error) << c.value.dump();
  }
  // The absent optional members come back as nullopt and the absent args as an empty list.
  const auto read = read_codex_mcp_server_input_value({{"name", "s"}, {"enabled", false}, {"transport", "http"}});
  EXPECT_EQ(*read, (CodexMcpServerInput{std::nullopt, "s", false, "http", std::nullopt, {}, std::nullopt}));
}

TEST(ModelsResponseReader, Cases) {
  // Unknown keys are skipped at both levels, but data and id are required and may appear once. A
  // duplicate is located at the end of the second key: {"data":[],"data" is 17 characters. In list
  // form each model needs its own brackets, so [["x"]] offers a string where an entry is expected
  // and [[["x"]]] reads.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"object":"list","data":[{"id":"b","owned_by":"x"},{"id":"a"}],"more":{"x":[1]}})", ""},
      {R"({"data":[]})", ""},
      {R"({"data":[],"data":[]})", "duplicate field `data` at line 1 column 17"},
      {R"({"data":[{"id":"a","id":"b"}]})", "duplicate field `id` at line 1 column 23"},
      {R"({"data":[{"name":"a"}]})", "missing field `id` at line 1 column 21"},
      {R"({"object":"list"})", "missing field `data` at line 1 column 17"},
      {R"({"data":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
      {R"([["x"]])", "invalid type: string \"x\", expected struct ModelEntry at line 1 column 5"},
      {R"([[["x"]]])", ""},
  };
  for (const auto& c : cases) {
    const auto read = read_models_response_text(c.text);
    EXPECT_EQ(read ? std::string() : read.error().message, c.error) << c.text;
  }
  const auto read = read_models_response_text(cases[0].text);
  ASSERT_EQ(read->data.size(), 2u);
  // Models keep the order of the response; b stays ahead of a.
  EXPECT_EQ(read->data[0].id, "b");
}

}  // namespace

}  // namespace codex_config_records_test
