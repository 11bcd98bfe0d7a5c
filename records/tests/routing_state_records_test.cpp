/*
 * Checks reading and writing of the saved routing state, and reading of a component manifest, all
 * from JSON text. One half feeds small inputs to the readers and compares the message with its
 * exact position, or an empty string for success. The other half compares whole records and, for
 * the state, the exact indented output. A full state is also read, written, read and written
 * again, which ties reader and writer together: output of the writer has to be input the reader
 * accepts without loss.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "records/routing_state_records.h"

namespace routing_state_records_test {

using namespace tvq::records;

namespace {

struct Case {
  std::string input;
  std::string error;  // empty: the read succeeds
};

// Gives the state reader's message, or an empty string when the text is accepted, to match the
// error field of a case.
std::string state_error(std::string_view text) {
  const auto read = read_managed_state_text(text);
  return read ? std::string() : read.error().message;
}

std::string manifest_error(std::string_view text) {
  const auto read = read_component_manifest_text(text);
  return read ? std::string() : read.error().message;
}

}  // namespace

TEST(ManagedState, RequiredKeysOnlyGiveTheDefaults) {
  // The unknown key x is skipped, and the five remaining fields have to keep the values of a
  // default-constructed state.
  const auto read = read_managed_state_text(R"({"enabled":true,"port":10100,"codexProviderId":"quorix","x":[1]})");
  ASSERT_TRUE(read) << read.error().message;
  ManagedState expected;
  expected.enabled = true;
  expected.port = 10100;
  expected.codex_provider_id = "quorix";
  EXPECT_EQ(*read, expected);
}

// Optional does not mean nullable. The locked route and the connection accept null, while route
// health, managed provider ids and the signed-out flag may be left out as keys but are refused
// when present as null.
TEST(ManagedState, ReadRules) {
  // Left without its closing brace so that cases can append more keys. It is 46 characters long,
  // which the expected columns build on: a null routeHealth value covers columns 62 to 65 and is
  // reported at 65, while an empty array there is reported at 61, just before it opens. Changing
  // this text shifts the columns of the cases that use it.
  const std::string head = R"({"enabled":true,"port":1,"codexProviderId":"q")";
  // Array forms hold eight fields, and the reported length is the index of the first absent field
  // without a default. With three elements, the provider ids at index 3 get their default and the
  // locked route at index 4 fails, so the message says 4. With five elements, route health is
  // filled in and the connection fails at 6. Seven elements suffice because the signed-out flag
  // has a default, and a ninth is reported as trailing characters.
  const Case cases[] = {
      {R"({"enabled":true,"port":1})", "missing field `codexProviderId` at line 1 column 25"},
      {R"({"codexProviderId":"q"})", "missing field `enabled` at line 1 column 23"},
      {R"({"enabled":true,"port":70000,"codexProviderId":"q"})",
       "invalid value: integer `70000`, expected u16 at line 1 column 28"},
      {R"({"enabled":"true","port":1,"codexProviderId":"q"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 17"},
      {R"({"enabled":true,"port":1,"port":2,"codexProviderId":"q"})", "duplicate field `port` at line 1 column 31"},
      {head + R"(,"routeHealth":{"a/m":"verified","b/m":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 86"},
      {head + R"(,"routeHealth":null})", "invalid type: null, expected a map at line 1 column 65"},
      {head + R"(,"routeHealth":[]})", "invalid type: sequence, expected a map at line 1 column 61"},
      {head + R"(,"managedProviderIds":null})", "invalid type: null, expected a sequence at line 1 column 72"},
      {head + R"(,"lockedRoute":null,"connection":null})", ""},
      {head + R"(,"connection":{}})", "missing field `userId` at line 1 column 62"},
      {head + R"(,"signedOut":null})", "invalid type: null, expected a boolean at line 1 column 63"},
      {"\xEF\xBB\xBF" + head + "}", "expected value at line 1 column 1"},
      {head + "}\n", ""},
      {head + "} {}", "trailing characters at line 1 column 49"},
      {R"([true,1,"q",[],null,{},null])", ""},
      {R"([true,1,"q",[],null,{},null,false])", ""},
      {R"([true,1,"q",[],null,{},null,false,1])", "trailing characters at line 1 column 35"},
      {R"([])", "invalid length 0, expected struct ManagedState with 8 elements at line 1 column 2"},
      {R"([true,1,"q"])", "invalid length 4, expected struct ManagedState with 8 elements at line 1 column 12"},
      {R"([true,1,"q",[]])", "invalid length 4, expected struct ManagedState with 8 elements at line 1 column 15"},
      {R"([true,1,"q",[],null])", "invalid length 6, expected struct ManagedState with 8 elements at line 1 column 20"},
      {R"([true,1,"q",[],null,{}])",
       "invalid length 6, expected struct ManagedState with 8 elements at line 1 column 23"},
      {"true", "invalid type: boolean `true`, expected struct ManagedState at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(state_error(c.input), c.error) << c.input;
}

TEST(ManagedState, RepeatedRouteHealthKeyKeepsItsLastValue) {
  // Keys inside routeHealth are data, not fields, so a repeat is no error as it is for port. The
  // later "verified" replaces "offline".
  const auto read = read_managed_state_text(
      R"({"enabled":false,"port":0,"codexProviderId":"","routeHealth":{"b/m":"offline","a/m":"x","b/m":"verified"}})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->route_health, (std::map<std::string, std::string>{{"a/m", "x"}, {"b/m", "verified"}}));
}

TEST(ManagedState, NewStateIsWrittenWithSortedKeysAndEmptyCollections) {
  // Keys are in alphabetical order, not field order, with two-space indentation and no newline at
  // the end. Empty values are written out as null, [] or {} and not dropped.
  EXPECT_EQ(write_managed_state(ManagedState{}),
            "{\n"
            "  \"codexProviderId\": \"\",\n"
            "  \"connection\": null,\n"
            "  \"enabled\": false,\n"
            "  \"lockedRoute\": null,\n"
            "  \"managedProviderIds\": [],\n"
            "  \"port\": 0,\n"
            "  \"routeHealth\": {},\n"
            "  \"signedOut\": false\n"
            "}");
}

TEST(ManagedState, FullStateIsWrittenSortedAndRoundTripsByteForByte) {
  // The account arrives with the relay's snake-case aliases and an integer balance.
  const auto read = read_managed_state_text(
      R"({"signedOut":false,"routeHealth":{"zorv-openai/gpt-5":"verified","a/m":"offline"},)"
      R"("managedProviderIds":["zorv-openai","a"],"lockedRoute":"a","port":10100,"enabled":true,)"
      R"("codexProviderId":"quorix","connection":{"user_id":9,"display_name":"Lin","balance":5,)"
      R"("subscriptions":[{"id":3,"group_name":null,"status":"active","days_remaining":30,)"
      R"("monthly_used_usd":0.5,"monthly_limit_usd":20,"monthly_remaining_usd":19.5}]}})");
  ASSERT_TRUE(read) << read.error().message;
  // Writing normalises the input: account keys come out in camel case, the integers 5 and 20
  // become 5.0 and 20.0, and the absent email and expiry become null. Route health is sorted by
  // key, but the provider ids keep their given order because they form a list.
  const std::string written = write_managed_state(*read);
  EXPECT_EQ(written,
            "{\n"
            "  \"codexProviderId\": \"quorix\",\n"
            "  \"connection\": {\n"
            "    \"balance\": 5.0,\n"
            "    \"displayName\": \"Lin\",\n"
            "    \"email\": null,\n"
            "    \"subscriptions\": [\n"
            "      {\n"
            "        \"daysRemaining\": 30,\n"
            "        \"expiresAt\": null,\n"
            "        \"groupName\": null,\n"
            "        \"id\": 3,\n"
            "        \"monthlyLimitUsd\": 20.0,\n"
            "        \"monthlyRemainingUsd\": 19.5,\n"
            "        \"monthlyUsedUsd\": 0.5,\n"
            "        \"status\": \"active\"\n"
            "      }\n"
            "    ],\n"
            "    \"userId\": 9\n"
            "  },\n"
            "  \"enabled\": true,\n"
            "  \"lockedRoute\": \"a\",\n"
            "  \"managedProviderIds\": [\n"
            "    \"zorv-openai\",\n"
            "    \"a\"\n"
            "  ],\n"
            "  \"port\": 10100,\n"
            "  \"routeHealth\": {\n"
            "    \"a/m\": \"offline\",\n"
            "    \"zorv-openai/gpt-5\": \"verified\"\n"
            "  },\n"
            "  \"signedOut\": false\n"
            "}");
  // The second read takes the camel-case keys just written, so the reader has to accept both
  // spellings. Comparing the text again shows that the first write already reached a stable form.
  const auto again = read_managed_state_text(written);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *read);
  EXPECT_EQ(write_managed_state(*again), written);
}

TEST(ComponentManifest, ReadsTargetsAsTheyStand) {
  // Targets may mix object and array form within one manifest. The second windows-x64 entry
  // replaces the first as a whole, and its three elements leave the byte count empty. Strings are
  // stored unchanged, including the spaces around a URL and a checksum of only three characters.
  const auto read = read_component_manifest_text(
      R"({"version":"1.4.0","notes":"x","targets":{)"
      R"("windows-x64":{"url":"https://a/q.zip","githubUrl":"https://g/q.zip","sha256":"ABCDEF","bytes":null},)"
      R"("linux-x64":["https://a/l.zip","https://g/l.zip","00ff",18446744073709551615],)"
      R"("mac-arm64":{"url":"u","githubUrl":"g","sha256":"s","extra":[1]},)"
      R"("windows-x64":["https://a/q2.zip"," https://g/q2.zip ","abc"]}})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->version, "1.4.0");
  const std::map<std::string, ComponentTarget> targets = {
      {"linux-x64", {"https://a/l.zip", "https://g/l.zip", "00ff", 18446744073709551615u}},
      {"mac-arm64", {"u", "g", "s", std::nullopt}},
      {"windows-x64", {"https://a/q2.zip", " https://g/q2.zip ", "abc", std::nullopt}},
  };
  EXPECT_EQ(read->targets, targets);
  // A manifest in array form with an empty target map is still valid; the targets field has to be
  // present but need not hold an entry.
  const auto without_platform = read_component_manifest_text(R"(["2.0",{}])");
  ASSERT_TRUE(without_platform) << without_platform.error().message;
  EXPECT_TRUE(without_platform->targets.empty());
}

TEST(ComponentManifest, ReadRules) {
  // Stays open so that a case can add a bytes key or a repeated url before closing it.
  const std::string target = R"({"url":"u","githubUrl":"g","sha256":"s")";
  // Wraps a target under the key w and closes both outer braces. The text before the target is 30
  // characters long, so a position inside the target is offset by 30: the 14-character object with
  // only sha256 ends at column 44.
  auto manifest = [](std::string t) { return R"({"version":"1","targets":{"w":)" + t + "}}"; };
  // Bytes may be absent or 0, but a negative number, a fraction or a quoted number is refused. A
  // target array needs its first three elements, so two elements fail with length 2, and a fifth
  // one is trailing text.
  const Case cases[] = {
      {R"({})", "missing field `version` at line 1 column 2"},
      {R"({"targets":{}})", "missing field `version` at line 1 column 14"},
      {R"({"version":"1"})", "missing field `targets` at line 1 column 15"},
      {R"({"version":"1","version":"2","targets":{}})", "duplicate field `version` at line 1 column 24"},
      {R"({"version":1,"targets":{}})", "invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"({"version":"1","targets":[]})", "invalid type: sequence, expected a map at line 1 column 25"},
      {R"({"version":"1","targets":null})", "invalid type: null, expected a map at line 1 column 29"},
      {R"(["1"])", "invalid length 1, expected struct ComponentManifest with 2 elements at line 1 column 5"},
      {R"(["1",{},3])", "trailing characters at line 1 column 9"},
      {manifest(target + "}"), ""},
      {manifest(target + R"(,"bytes":0})"), ""},
      {manifest(R"({"sha256":"s"})"), "missing field `url` at line 1 column 44"},
      {manifest(R"({"url":"u","sha256":"s"})"), "missing field `githubUrl` at line 1 column 54"},
      {manifest(R"({"url":"u","githubUrl":"g"})"), "missing field `sha256` at line 1 column 57"},
      {manifest(target + R"(,"url":"v"})"), "duplicate field `url` at line 1 column 75"},
      {manifest(target + R"(,"bytes":-1})"), "invalid value: integer `-1`, expected u64 at line 1 column 80"},
      {manifest(target + R"(,"bytes":1.5})"), "invalid type: floating point `1.5`, expected u64 at line 1 column 81"},
      {manifest(target + R"(,"bytes":"12"})"), "invalid type: string \"12\", expected u64 at line 1 column 82"},
      {manifest(R"(["u","g"])"), "invalid length 2, expected struct ComponentTarget with 4 elements at line 1 column 39"},
      {manifest(R"(["u","g","s",1,2])"), "trailing characters at line 1 column 46"},
      {manifest(R"("u")"), "invalid type: string \"u\", expected struct ComponentTarget at line 1 column 33"},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest_error(c.input), c.error) << c.input;
}

}  // namespace routing_state_records_test
