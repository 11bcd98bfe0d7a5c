/*
 * Checks how an install payload, a list of providers plus an optional account, is read from JSON
 * text. One sample provider exists both as text and as the record it must become; the helpers wrap
 * that text in a payload or cut a member out of it. The first test compares whole records, the
 * second runs a table of accepted and refused texts with exact messages. Columns in that table
 * follow from the sample's length, so editing the sample shifts many of them.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/install_payload_records.h"

namespace install_payload_records_test {

using namespace tvq::records;

namespace {

struct Case {
  std::string text;
  std::string error;  // empty: the read succeeds
};

// Must stay in step with provider below, which holds the same values as a record. It is 193
// characters long, and the expected columns depend on that.
constexpr std::string_view provider_text =
    R"({"platform":"openai","provider":"zorv-openai","api_key":"sk-test","adapter":"openai-responses",)"
    R"("base_url":"https://relay.example/v1","models":["gpt-5","gpt-5-mini"],"recommended_model":"gpt-5"})";

const CodexInstallProvider provider{"openai", "zorv-openai", "sk-test", "openai-responses",
                                    "https://relay.example/v1", {"gpt-5", "gpt-5-mini"}, "gpt-5"};

// Puts 14 characters in front of the provider, so an error at its closing brace falls at column 14
// plus its length.
std::string payload(std::string_view provider_json) {
  return R"({"providers":[)" + std::string(provider_json) + "]}";
}

// The provider without one member (not `models`, whose value holds commas).
std::string without(std::string text, std::string_view key) {
  // Quotes and colon are part of the search, so provider is found as a key and not inside another
  // word.
  const auto start = text.find("\"" + std::string(key) + "\":");
  const auto next = text.find(",\"", start);
  // No later key means this is the last member: cut from the comma before it and put the closing
  // brace back. This needs an earlier member in the object.
  if (next == std::string::npos) return text.substr(0, start - 1) + "}";
  return text.erase(start, next + 1 - start);
}

}  // namespace

TEST(CodexInstallPayload, ReadsProvidersAndAccount) {
  // Mixes both forms: the first provider is an object, the second a list of its seven fields.
  // version is unknown and skipped, and the account accepts the key user_id although its
  // missing-field error names userId.
  const auto read = read_codex_install_payload_text(
      R"({"version":2,"providers":[)" + std::string(provider_text) +
      R"(,["anthropic","zorv-claude","sk-2","anthropic-messages","https://c",[],""]],)"
      R"("account":{"user_id":5,"balance":1,"subscriptions":[]}})");
  ASSERT_TRUE(read) << read.error().message;
  const CodexInstallPayload expected{
      {provider, {"anthropic", "zorv-claude", "sk-2", "anthropic-messages", "https://c", {}, ""}},
      QuorixAccountSummary{5, std::nullopt, std::nullopt, 1, {}}};
  EXPECT_EQ(*read, expected);
  EXPECT_EQ(read_codex_install_payload_text(payload(provider_text)), (CodexInstallPayload{{provider}, std::nullopt}));
  // A null account reads the same as an absent one.
  EXPECT_EQ(read_codex_install_payload_text(R"({"providers":[],"account":null})"), CodexInstallPayload{});
}

TEST(CodexInstallPayload, ReadRules) {
  const std::string p(provider_text);
  // Each of these three texts misspells one key. The misspelt key is skipped as unknown, so the
  // real field is reported missing at the provider's closing brace; the camel text is one
  // character shorter, hence column 206 instead of 207.
  std::string camel = p;
  camel.replace(camel.find("recommended_model"), 17, "recommendedModel");
  std::string dashed = p;
  dashed.replace(dashed.find("base_url"), 8, "base-url");
  std::string upper = p;
  upper.replace(upper.find("\"platform\""), 10, "\"Platform\"");
  // Every provider field is required, and when several are missing the first in field order is
  // named, as with platform before provider. The account may be left out of an object but not out
  // of a list: [[],null] reads, while [[]] gives invalid length 1. White space around the payload
  // is accepted, other text after it is not.
  const Case cases[] = {
      {payload(p), ""},
      {"\n" + payload(p) + "\n\t", ""},
      {payload(p) + " x", "trailing characters at line 1 column 211"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected struct CodexInstallPayload at line 1 column 4"},
      {R"({"account":null})", "missing field `providers` at line 1 column 16"},
      {R"({"providers":{}})", "invalid type: map, expected a sequence at line 1 column 13"},
      {R"({"providers":[],"providers":[]})", "duplicate field `providers` at line 1 column 27"},
      {R"({"providers":[],"account":null,"account":null})", "duplicate field `account` at line 1 column 40"},
      {R"({"providers":[],"account":{}})", "missing field `userId` at line 1 column 28"},
      {R"({"providers":[],"account":1})", "invalid type: integer `1`, expected struct QuorixAccountSummary at line 1 column 27"},
      {R"([[],null])", ""},
      {R"([[]])", "invalid length 1, expected struct CodexInstallPayload with 2 elements at line 1 column 4"},
      {R"([])", "invalid length 0, expected struct CodexInstallPayload with 2 elements at line 1 column 2"},
      {R"([[],null,1])", "trailing characters at line 1 column 10"},
      // Providers
      {payload(without(p, "recommended_model")), "missing field `recommended_model` at line 1 column 179"},
      {payload(without(p, "platform")), "missing field `platform` at line 1 column 187"},
      {payload(without(without(p, "platform"), "provider")), "missing field `platform` at line 1 column 162"},
      {payload(camel), "missing field `recommended_model` at line 1 column 206"},
      {payload(dashed), "missing field `base_url` at line 1 column 207"},
      {payload(upper), "missing field `platform` at line 1 column 207"},
      {payload(R"({"provider":"x","models":[]})"), "missing field `platform` at line 1 column 42"},
      {payload(R"({"platform":"a","platform":"b"})"), "duplicate field `platform` at line 1 column 40"},
      {payload(R"({"platform":null})"), "invalid type: null, expected a string at line 1 column 30"},
      {payload(R"({"adapter":null})"), "invalid type: null, expected a string at line 1 column 29"},
      {payload(R"({"models":"gpt-5"})"), "invalid type: string \"gpt-5\", expected a sequence at line 1 column 31"},
      {payload(R"({"models":["a",1]})"), "invalid type: integer `1`, expected a string at line 1 column 30"},
      {payload(R"(["openai","p","k","a","u",["m"],"m"])"), ""},
      {payload(R"(["openai","p","k","a","u",["m"]])"),
       "invalid length 6, expected struct CodexInstallProvider with 7 elements at line 1 column 46"},
      {payload(R"(["openai","p","k","a","u",["m"],"m","x"])"), "trailing characters at line 1 column 51"},
      {payload(R"("openai")"), "invalid type: string \"openai\", expected struct CodexInstallProvider at line 1 column 22"},
  };
  for (const auto& c : cases) {
    const auto read = read_codex_install_payload_text(c.text);
    EXPECT_EQ(read ? std::string() : read.error().message, c.error) << c.text;
  }
}

}  // namespace install_payload_records_test
