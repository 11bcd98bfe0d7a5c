/*
 * Checks the reading of operation arguments from JSON values that are already parsed, so the error
 * messages carry no line or column. Each record can arrive as an object matched by key or as an
 * array matched by position, and the two forms treat missing members differently. Successful reads
 * are compared field by field or as a whole struct, while tables of values run through one shared
 * helper that compares only the error text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "records/operation_argument_records.h"

namespace operation_argument_records_test {

using namespace tvq::records;
using nlohmann::json;

namespace {

// Rows can hold a bare string, number, boolean or null, which convert to a JSON value without
// parsing.
struct Case {
  json value;
  std::string error;  // empty: the read succeeds
};

// Taking the array by reference lets the compiler work out N, so no row count has to be kept in
// step. The reader can be any callable whose result tests true on success and otherwise has an
// error message.
template <class Read, std::size_t N>
void check_cases(const Case (&cases)[N], Read read) {
  for (const auto& c : cases) {
    const auto result = read(c.value);
    // A failed expectation does not stop the loop, so one run shows all rows that differ.
    EXPECT_EQ(result ? std::string() : result.error().message, c.error) << c.value.dump();
  }
}

}  // namespace

TEST(WinPerformExpectationFromValue, Golden) {
  // The null version reads as an absent optional, and the unknown "plan" member is ignored
  // together with its nested content.
  const auto read = read_win_perform_expectation_value(json::parse(
      R"({"currentVersion":null,"latestVersion":"26.1","packageMoniker":"OpenAI.Codex_26.1.0.0_x64__abc",)"
      R"("route":"portable-fallback","plan":{"nested":[1,2]}})"));
  ASSERT_TRUE(read) << read.error().message;
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(*read, (WinPerformExpectation{std::nullopt, "26.1", "OpenAI.Codex_26.1.0.0_x64__abc", "portable-fallback"}));
  // Array elements fill the members in order. Comparing the result directly with a struct also
  // requires that the read succeeded.
  EXPECT_EQ(read_win_perform_expectation_value(json::parse(R"(["1.0","2.0","m","msix-sideload"])")),
            (WinPerformExpectation{"1.0", "2.0", "m", "msix-sideload"}));
}

// An object may leave out the optional currentVersion, but an array needs a null in its place:
// three elements are refused, not shifted. When several members are missing, the first in member
// order is named, so an object with only currentVersion reports latestVersion. Too many elements
// give a different message from too few.
TEST(WinPerformExpectationFromValue, AcceptsAndRefuses) {
  const Case cases[] = {
      {json::parse(R"({"latestVersion":"2","packageMoniker":"m","route":"r"})"), ""},
      {json::parse(R"({"currentVersion":"1","latestVersion":"2","packageMoniker":"m"})"), "missing field `route`"},
      {json::parse(R"({"currentVersion":"1"})"), "missing field `latestVersion`"},
      {json::parse(R"({"latestVersion":null,"packageMoniker":"m","route":"r"})"),
       "invalid type: null, expected a string"},
      {json::parse(R"({"currentVersion":5,"latestVersion":"2","packageMoniker":"m","route":"r"})"),
       "invalid type: integer `5`, expected a string"},
      {json::parse(R"([null,"2","m","r"])"), ""},
      {json::parse(R"(["2","m","r"])"), "invalid length 3, expected struct WinPerformExpectation with 4 elements"},
      {json::parse(R"([null,"2","m","r","x"])"), "invalid length 5, expected fewer elements in array"},
      {json::parse(R"([null,2,"m","r"])"), "invalid type: integer `2`, expected a string"},
      {"2.0", "invalid type: string \"2.0\", expected struct WinPerformExpectation"},
      {nullptr, "invalid type: null, expected struct WinPerformExpectation"},
  };
  check_cases(cases, read_win_perform_expectation_value);
}

TEST(HistoricalWinExpectationFromValue, AcceptsAndRefuses) {
  const auto read = read_historical_win_expectation_value(
      json::parse(R"({"platform":"windows","currentPath":"C:\\Codex","currentSource":"msix"})"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (HistoricalWinExpectation{"C:\\Codex", std::nullopt, "msix"}));
  // Every member is optional, so an empty object reads as a record with nothing set. The empty
  // array among the rows below is still refused, because the array form needs all three places.
  EXPECT_EQ(read_historical_win_expectation_value(json::object()), HistoricalWinExpectation{});

  const Case cases[] = {
      {json::parse(R"([null,null,null])"), ""},
      {json::parse(R"([])"), "invalid length 0, expected struct HistoricalWinExpectation with 3 elements"},
      {json::parse(R"(["a",null])"), "invalid length 2, expected struct HistoricalWinExpectation with 3 elements"},
      {json::parse(R"([null,null,null,null])"), "invalid length 4, expected fewer elements in array"},
      {json::parse(R"({"currentPath":true})"), "invalid type: boolean `true`, expected a string"},
      {7, "invalid type: integer `7`, expected struct HistoricalWinExpectation"},
  };
  check_cases(cases, read_historical_win_expectation_value);
}

// The target build is the largest unsigned 64-bit value and must come through exactly. A negative
// integer is an invalid value for an unsigned field, while a fraction, string or null is an
// invalid type. 2e3 is refused as well: the parser stores a number with an exponent as floating
// point, so it arrives as 2000.0.
TEST(MacPerformResumeExpectationFromValue, AcceptsAndRefuses) {
  const auto read = read_mac_perform_resume_expectation_value(json::parse(
      R"({"fromBuild":3511,"toBuild":18446744073709551615,"path":"/Applications/Codex.app",)"
      R"("fromVersion":"1.0","toVersion":"1.1","extra":{"a":[]}})"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (MacPerformResumeExpectation{3511, 18446744073709551615u, "/Applications/Codex.app", "1.0", "1.1"}));

  const Case cases[] = {
      {json::parse(R"([1,2,"p","a","b"])"), ""},
      {json::parse(R"([1,2,"p","a"])"), "invalid length 4, expected struct MacPerformResumeExpectation with 5 elements"},
      {json::parse(R"([1,2,"p","a","b",6])"), "invalid length 6, expected fewer elements in array"},
      {json::parse(R"([12.5,2,"p","a","b"])"), "invalid type: floating point `12.5`, expected u64"},
      {json::parse(R"(["3511",2,"p","a","b"])"), "invalid type: string \"3511\", expected u64"},
      {json::parse(R"({"fromBuild":-1,"toBuild":2,"path":"p","fromVersion":"a","toVersion":"b"})"),
       "invalid value: integer `-1`, expected u64"},
      {json::parse(R"({"fromBuild":1,"path":"p","fromVersion":"a","toVersion":"b"})"), "missing field `toBuild`"},
      {json::parse(R"([1,2,3,"a","b"])"), "invalid type: integer `3`, expected a string"},
      {json::parse(R"([-1,2,"p","a","b"])"), "invalid value: integer `-1`, expected u64"},
      {json::parse(R"([1,-2,"p","a","b"])"), "invalid value: integer `-2`, expected u64"},
      {json::parse(R"([1,2e3,"p","a","b"])"), "invalid type: floating point `2000.0`, expected u64"},
      {json::parse(R"([1,null,"p","a","b"])"), "invalid type: null, expected u64"},
      {json::parse(R"([1,2,"p",null,"b"])"), "invalid type: null, expected a string"},
      {json::parse(R"([0,18446744073709551615,"","",""])"), ""},
      {false, "invalid type: boolean `false`, expected struct MacPerformResumeExpectation"},
  };
  check_cases(cases, read_mac_perform_resume_expectation_value);
}

// The doubled backslashes are JSON escapes inside the raw literal, so the path read has single
// ones.
TEST(AncillaryRetryRequestFromValue, Golden) {
  const auto read = read_ancillary_retry_request_value(json::parse(
      R"({"actions":["cleanup_metadata","purge_user_data"],"path":"C:\\Users\\me\\Codex","purgeUserData":true,"x":{"y":1}})"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->actions, (std::vector<std::string>{"cleanup_metadata", "purge_user_data"}));
  // Stops the test here if the path is absent, since the next line reaches through it. The path is
  // held in a type that gives out its text through unverified().
  ASSERT_TRUE(read->path);
  EXPECT_EQ(read->path->unverified(), "C:\\Users\\me\\Codex");
  EXPECT_TRUE(read->purge_user_data);
}

// Only actions is required in the object form. In the array form the last element, the purge flag,
// may be left out, but the path may not: two elements are accepted and one is refused. Leaving out
// the flag is not the same as null, which is refused because a boolean is expected.
TEST(AncillaryRetryRequestFromValue, AcceptsAndRefuses) {
  const Case cases[] = {
      {json::parse(R"({"actions":[]})"), ""},
      {json::parse(R"({"path":"p","purgeUserData":true})"), "missing field `actions`"},
      {json::parse(R"([["purge_user_data"],null])"), ""},
      {json::parse(R"([["purge_user_data"],null,false])"), ""},
      {json::parse(R"([["purge_user_data"]])"), "invalid length 1, expected struct AncillaryRetryRequest with 3 elements"},
      {json::parse(R"([])"), "invalid length 0, expected struct AncillaryRetryRequest with 3 elements"},
      {json::parse(R"([[],null,false,1])"), "invalid length 4, expected fewer elements in array"},
      {json::parse(R"(["purge_user_data",null])"), "invalid type: string \"purge_user_data\", expected a sequence"},
      {json::parse(R"([[1],null])"), "invalid type: integer `1`, expected a string"},
      {json::parse(R"([[],5])"), "invalid type: integer `5`, expected a string"},
      {json::parse(R"([[],null,"yes"])"), "invalid type: string \"yes\", expected a boolean"},
      {json::parse(R"({"actions":[],"purgeUserData":null})"), "invalid type: null, expected a boolean"},
      {"x", "invalid type: string \"x\", expected struct AncillaryRetryRequest"},
  };
  check_cases(cases, read_ancillary_retry_request_value);
  // The table shows only that the two-element form is accepted, so it is read again here to see
  // its values. The flag stays false although the actions name purge_user_data: it is not derived
  // from the list.
  const auto two = read_ancillary_retry_request_value(json::parse(R"([["purge_user_data"],null])"));
  ASSERT_TRUE(two);
  EXPECT_FALSE(two->path);
  EXPECT_FALSE(two->purge_user_data);
}

}  // namespace operation_argument_records_test
