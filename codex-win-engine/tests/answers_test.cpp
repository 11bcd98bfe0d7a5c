/*
 * Pins down how answer text becomes typed records, generic JSON values or a package.json record,
 * and the exact error text when it does not. The fault table runs each answer through `fault`,
 * which turns a result into a plain string, so success and failure compare the same way. The later
 * tests dereference the result and compare whole records, which covers defaults, ignored keys and
 * the mapping from key to field. The last ones cover the nesting budget and the two looser
 * readers, whose rules on duplicate and optional keys differ from those of the records.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "codex-win-engine/src/answers.h"

namespace {

namespace we = tvq::win_engine;
using tvq::records::InstalledWindowsCodex;
using tvq::records::MsixRemoveReport;
using tvq::records::MsixSideloadReport;

// The error text of a read, or "" when it succeeded.
template <class R>
std::string fault(std::string_view text) {
  // An empty string stands for success, so the table can only tell the two apart while every fault
  // carries a message that is not empty.
  const auto read = we::parse_engine_answer<R>(text);
  return read ? std::string() : read.error().message;
}

struct Case {
  std::string_view answer;
  // `std::function` gives the instantiations of `fault` for different record types one common
  // type, so a single table can mix them.
  std::function<std::string(std::string_view)> read;
  std::string_view expected;  // "" reads
};

TEST(EngineAnswers, FaultClassesAsATable) {
  const auto remove = fault<MsixRemoveReport>;
  const auto recovery = fault<we::ElevatedRecoveryLaunchReport>;
  const auto installed = fault<InstalledWindowsCodex>;
  const auto sideload = fault<MsixSideloadReport>;
  const auto text = fault<std::string>;
  const Case cases[] = {
      // end of input
      {"", remove, "EOF while parsing a value at line 1 column 0"},
      {" \r\n\t", remove, "EOF while parsing a value at line 2 column 1"},
      {R"({"success":true,"message":"x")", remove, "EOF while parsing an object at line 1 column 29"},
      // white space is SP, TAB, LF, CR only: a BOM is not
      {"\xEF\xBB\xBF{\"success\":true,\"message\":\"\"}", remove, "expected value at line 1 column 1"},
      // syntax
      {"Remove-AppxPackage : denied", remove, "expected value at line 1 column 1"},
      {R"({"success":true,"message":"x",})", remove, "trailing comma at line 1 column 31"},
      {R"({success:true})", remove, "key must be a string at line 1 column 2"},
      // trailing characters
      {"{\"success\":true,\"message\":\"x\"}\r\n", remove, ""},
      {"{\"success\":true,\"message\":\"x\"}\r\nWARNING: more\r\n", remove,
       "trailing characters at line 2 column 1"},
      {R"({"success":true,"message":"x"}{"success":true,"message":"x"})", remove,
       "trailing characters at line 1 column 31"},
      // type
      {R"("done")", remove, "invalid type: string \"done\", expected struct MsixRemoveReport at line 1 column 6"},
      {"null", remove, "invalid type: null, expected struct MsixRemoveReport at line 1 column 4"},
      {R"({"success":"true","message":"x"})", remove,
       "invalid type: string \"true\", expected a boolean at line 1 column 17"},
      {R"({"success":true,"message":"x","notes":null})", remove,
       "invalid type: null, expected a sequence at line 1 column 42"},
      {R"({"started":true,"exitCode":0.0,"error":""})", recovery,
       "invalid type: floating point `0.0`, expected i32 at line 1 column 30"},
      {R"({"started":false,"exitCode":"-1","error":"declined"})", recovery,
       "invalid type: string \"-1\", expected i32 at line 1 column 32"},
      {R"([{"success":true,"message":"a"},{"success":true,"message":"b"}])", remove,
       "invalid type: map, expected a boolean at line 1 column 1"},
      // value
      {R"({"started":true,"exitCode":2147483648,"error":""})", recovery,
       "invalid value: integer `2147483648`, expected i32 at line 1 column 37"},
      {R"({"path":"p","version":"1","source":"msix","installedAt":-1})", installed,
       "invalid value: integer `-1`, expected u64 at line 1 column 58"},
      // missing key: the first in table order
      {R"({"success":true})", remove, "missing field `message` at line 1 column 16"},
      {R"({"started":false,"exitCode":-1})", recovery, "missing field `error` at line 1 column 31"},
      {R"({"Success":true,"message":"x"})", remove, "missing field `success` at line 1 column 30"},
      {R"({"installed":{},"success":true,"message":"x","fallbackRecommended":false})", sideload,
       "missing field `path` at line 1 column 15"},
      // duplicate key
      {R"({"success":true,"rawError":null,"rawError":null,"message":"x"})", remove,
       "duplicate field `rawError` at line 1 column 42"},
      // length
      {R"([true])", remove, "invalid length 1, expected struct MsixRemoveReport with 4 elements at line 1 column 6"},
      {R"([true,"m",null])", remove, ""},
      {R"([true,"m",null,[],1])", remove, "trailing characters at line 1 column 19"},
      // nesting: 127 read, 128 refused; a skipped value is not counted
      {R"({"success":true,"message":"x","notes":[]})", remove, ""},
      // plain text answers
      {R"("OpenAI.Codex_26.1.0.0_x64__abc")", text, ""},
      {"null", text, "invalid type: null, expected a string at line 1 column 4"},
      {R"("a\u00")", text, "EOF while parsing a string at line 1 column 7"},
  };
  // The answer is streamed into the failure message because the rows have no label of their own.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.answer), c.expected) << c.answer;
}

TEST(EngineAnswers, RecordsWithTheirDefaults) {
  // The keys come in the opposite order to the record's fields, which shows that an object is
  // matched by key. The absent `rawError` and `notes` become an empty optional and an empty list.
  auto remove = we::parse_engine_answer<MsixRemoveReport>(R"({"message":"MSIX package was not installed","success":true})");
  ASSERT_TRUE(remove) << remove.error().message;
  EXPECT_EQ(*remove, (MsixRemoveReport{true, "MSIX package was not installed", std::nullopt, {}}));
  remove = we::parse_engine_answer<MsixRemoveReport>(
      R"({"success":false,"message":"denied","rawError":"Remove-AppxPackage : \u0027x\u0027 denied","notes":[]})");
  ASSERT_TRUE(remove);
  EXPECT_EQ(remove->raw_error, "Remove-AppxPackage : 'x' denied");

  const auto recovery = we::parse_engine_answer<we::ElevatedRecoveryLaunchReport>(
      R"({"started":true,"exitCode":0,"error":""})");
  EXPECT_EQ(*recovery, (we::ElevatedRecoveryLaunchReport{true, 0, ""}));

  // `Extra` is no field of the record. Its nested value has to be skipped as a whole, or the
  // closing brace of the record would not be found where it belongs.
  const auto installed = we::parse_engine_answer<InstalledWindowsCodex>(
      R"({"path":"C:\\Program Files\\WindowsApps\\OpenAI.Codex","version":"26.1.0.0","arch":null,)"
      R"("source":"msix","packageFamilyName":"OpenAI.Codex_abc","installedAt":null,"Extra":{"a":[1,{"b":2}]}})");
  ASSERT_TRUE(installed) << installed.error().message;
  // `arch` and `installedAt` were given as null, which reads the same as leaving an optional field
  // out.
  EXPECT_EQ(*installed, (InstalledWindowsCodex{"C:\\Program Files\\WindowsApps\\OpenAI.Codex", "26.1.0.0",
                                               std::nullopt, "msix", "OpenAI.Codex_abc", std::nullopt}));

  const auto sideload = we::parse_engine_answer<MsixSideloadReport>(
      R"({"success":true,"message":"Add-AppxPackage succeeded","installed":null,"fallbackRecommended":false,"rawError":null})");
  ASSERT_TRUE(sideload);
  // A null `installed` gives an empty optional, whereas an empty object there is a fault, as the
  // table's `missing field` row for `path` shows.
  EXPECT_FALSE(sideload->installed);

  const auto conflict = we::parse_engine_answer<we::OfflineAppxConflictReport>(
      R"({"activityId":null,"active":false,"message":"No conflicting SYSTEM Windows Update deployment","fileId":null})");
  // The initialiser follows the order of the struct, with `active` first and the message last, and
  // not the order of the keys in the answer.
  EXPECT_EQ(*conflict, (we::OfflineAppxConflictReport{false, std::nullopt, std::nullopt,
                                                      "No conflicting SYSTEM Windows Update deployment"}));
  const auto app = we::parse_engine_answer<we::RegisteredMsixApp>(R"({"appId":"App","packageFamilyName":""})");
  EXPECT_EQ(*app, (we::RegisteredMsixApp{"", "App"}));
}

// Gives balanced empty arrays: a depth of 2 yields `[[]]`.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(EngineAnswers, NestingBudget) {
  EXPECT_TRUE(we::parse_json_value(nested(127)));
  EXPECT_FALSE(we::parse_json_value(nested(128)));
  // `deep` is an unknown key, so its 500 levels are skipped without being charged to the budget of
  // 127.
  const std::string foreign = R"({"success":true,"message":"x","deep":)" + nested(500) + "}";
  EXPECT_TRUE(we::parse_engine_answer<MsixRemoveReport>(foreign));
  // The record's own braces take one level.
  const std::string notes = R"({"success":true,"message":"x","notes":)" + nested(127) + "}";
  EXPECT_FALSE(we::parse_engine_answer<MsixRemoveReport>(notes));
}

TEST(EngineAnswers, GenericValues) {
  // The two large integers sit at the very ends of the unsigned and signed 64-bit ranges, so a
  // detour through double would lose digits.
  const auto value = we::parse_json_value(
      R"({"a":1,"a":2,"big":18446744073709551615,"neg":-9223372036854775808,"f":1.5,"e":1e2,"s":"x","n":null})");
  ASSERT_TRUE(value) << value.error().message;
  // In a generic value the last of two equal keys wins, while a record refuses a repeated key as a
  // duplicate field.
  EXPECT_EQ((*value)["a"], 2);
  EXPECT_TRUE((*value)["big"].is_number_unsigned());
  // `get_ref` gives access to the stored number without converting it, so this also checks which
  // integer type the value was stored as.
  EXPECT_EQ((*value)["big"].get_ref<const nlohmann::json::number_unsigned_t&>(), 18446744073709551615u);
  EXPECT_EQ((*value)["neg"].get_ref<const nlohmann::json::number_integer_t&>(), INT64_MIN);
  EXPECT_TRUE((*value)["f"].is_number_float());
  // An exponent makes the number a float even though 1e2 is whole.
  EXPECT_TRUE((*value)["e"].is_number_float());
  EXPECT_FALSE(we::parse_json_value("{} {}"));
  EXPECT_FALSE(we::parse_json_value(""));
}

TEST(EngineAnswers, PackageJson) {
  // `dependencies` and `scripts` are skipped as unknown keys, so an ordinary package.json with
  // much more in it still reads.
  const auto package = we::parse_package_json(
      R"({"name":"openai-codex-electron","version":"26.1.2","dependencies":{"x":"^1"},"scripts":{}})");
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(*package, (we::PackageJson{"26.1.2", "openai-codex-electron"}));
  EXPECT_EQ(*we::parse_package_json(R"({"version":"1"})"), (we::PackageJson{"1", std::nullopt}));
  // The array form fills the fields by position, and `version` is the first one. The name may be
  // left out in either form, the version may not.
  EXPECT_EQ(*we::parse_package_json(R"(["1"])"), (we::PackageJson{"1", std::nullopt}));
  EXPECT_FALSE(we::parse_package_json(R"({"name":"x"})"));
  // The byte 0xFF cannot occur in UTF-8, so the text is refused although its JSON structure is
  // complete.
  EXPECT_FALSE(we::parse_package_json("{\"version\":\"\xff\"}"));
}

}  // namespace
