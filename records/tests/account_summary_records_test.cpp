/*
 * Checks how account summaries are read from JSON and written back. The helpers reduce a read to
 * its error message and a write to its text, so the tests compare plain strings. One shared sample
 * serves as the expected result of reading and as the input of writing. The tests cover both
 * spellings of the keys, both output orders, values that JSON cannot hold, and a table of accepted
 * and refused inputs with exact messages and positions.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "records/account_summary_records.h"
#include "records/account_summary_schema.h"

using namespace tvq::records;

namespace {

struct Case {
  std::string input;
  std::string error;  // empty: the read succeeds
};

// Success becomes the empty text, so one comparison covers accepted and refused inputs alike.
std::string read_error(std::string_view text) {
  const auto read = read_record_text<QuorixAccountSummary>(text);
  return read ? std::string() : read.error().message;
}

// Writes straight from the record, so the keys come out in the record's own order, `userId` first.
std::string compact(const QuorixAccountSummary& account) {
  std::string out;
  JsonWriter writer(out);
  write_account_summary(writer, account);
  return out;
}

// Goes through an in-memory JSON value first, which orders the keys of each object by name.
std::string sorted(const QuorixAccountSummary& account) {
  std::string out;
  JsonWriter writer(out);
  writer.json_value(account_summary_value(account));
  return out;
}

// Filled by position, with the email absent and a subscription that has used 1.25 of 100, leaving
// 98.75. The fractions are exact in binary, so comparing with `==` after a read is sound.
const QuorixAccountSummary sample{
    42, "Lin", std::nullopt, 12.5, {{7, "Pro", "active", "2026-12-01", -3, 1.25, 100, 98.75}}};

// Starts with a comma and ends with the brace that closes the subscription, so it can only follow
// an earlier member.
constexpr std::string_view subscription_tail = R"(,"monthlyUsedUsd":1.25,"monthlyLimitUsd":100,"monthlyRemainingUsd":98.75})";

}  // namespace

TEST(AccountSummary, AliasesReadLikeKeysAndAreWrittenAsKeys) {
  // This input leaves `email` out while the aliased one below gives it as null; both must read as
  // absent and equal the sample.
  const auto keyed = read_record_text<QuorixAccountSummary>(
      R"({"userId":42,"displayName":"Lin","balance":12.5,"subscriptions":[{"id":7,"groupName":"Pro",)"
      R"("status":"active","expiresAt":"2026-12-01","daysRemaining":-3)" + std::string(subscription_tail) + "]}");
  const auto aliased = read_record_text<QuorixAccountSummary>(
      R"({"user_id":42,"display_name":"Lin","email":null,"balance":12.5,"subscriptions":[{"id":7,)"
      R"("group_name":"Pro","status":"active","expires_at":"2026-12-01","days_remaining":-3,)"
      R"("monthly_used_usd":1.25,"monthly_limit_usd":100,"monthly_remaining_usd":98.75}]})");
  // The results are dereferenced below, so a failed read has to end the test here.
  ASSERT_TRUE(keyed) << keyed.error().message;
  ASSERT_TRUE(aliased) << aliased.error().message;
  EXPECT_EQ(*keyed, sample);
  EXPECT_EQ(*aliased, sample);
  // Whichever spelling was read, the camel-case key is written. The limit read as `100` comes back
  // as `100.0` because it is held as a double.
  EXPECT_EQ(compact(*aliased),
            R"({"userId":42,"displayName":"Lin","email":null,"balance":12.5,"subscriptions":[{"id":7,)"
            R"("groupName":"Pro","status":"active","expiresAt":"2026-12-01","daysRemaining":-3,)"
            R"("monthlyUsedUsd":1.25,"monthlyLimitUsd":100.0,"monthlyRemainingUsd":98.75}]})");
}

TEST(AccountSummary, InMemoryValueSortsEveryObject) {
  // Sorting reaches the nested subscription too: `daysRemaining` leads there although `id` is the
  // first member of the record.
  EXPECT_EQ(sorted(sample),
            R"({"balance":12.5,"displayName":"Lin","email":null,"subscriptions":[{"daysRemaining":-3,)"
            R"("expiresAt":"2026-12-01","groupName":"Pro","id":7,"monthlyLimitUsd":100.0,)"
            R"("monthlyRemainingUsd":98.75,"monthlyUsedUsd":1.25,"status":"active"}],"userId":42})");
}

TEST(AccountSummary, AbsentTextsAndOddDoublesAreWrittenAsNull) {
  QuorixAccountSummary account{1, std::nullopt, std::nullopt, 5, {}};
  EXPECT_EQ(compact(account), R"({"userId":1,"displayName":null,"email":null,"balance":5.0,"subscriptions":[]})");
  // JSON has no form for NaN, so both ways of writing must give null instead of an invalid number.
  account.balance = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(compact(account), R"({"userId":1,"displayName":null,"email":null,"balance":null,"subscriptions":[]})");
  EXPECT_EQ(sorted(account), R"({"balance":null,"displayName":null,"email":null,"subscriptions":[],"userId":1})");
}

TEST(AccountSummary, ReadRules) {
  const std::string sub = R"({"id":1,"status":"s","daysRemaining":)";
  const std::string money = R"(,"monthlyUsedUsd":0,"monthlyLimitUsd":0,"monthlyRemainingUsd":0})";
  // The text before the number is 41 characters for the account and 37 for `sub`, so the number
  // starts in column 79. Errors point at its last character: the ten digits of 2147483648 end in
  // column 88, and `3.0` ends in column 81.
  auto with_days = [&](std::string days) {
    return R"({"userId":1,"balance":0,"subscriptions":[)" + sub + days + money + "]}";
  };
  // The accepted day counts are the two ends of the 32-bit range and a plain negative. A missing
  // field is reported at the closing brace, a duplicate at the end of the repeated key, and under
  // its main name even when the alias repeats it. `UserId` does not match `userId`, since case
  // counts. An array needs the full number of elements, with null in the place of an absent text.
  const Case cases[] = {
      {R"({"userId":1,"balance":5,"subscriptions":[]})", ""},
      {with_days("-3"), ""},
      {with_days("2147483647"), ""},
      {with_days("-2147483648"), ""},
      {with_days("2147483648"), "invalid value: integer `2147483648`, expected i32 at line 1 column 88"},
      {with_days("-2147483649"), "invalid value: integer `-2147483649`, expected i32 at line 1 column 89"},
      {with_days("3.0"), "invalid type: floating point `3.0`, expected i32 at line 1 column 81"},
      {with_days("\"3\""), "invalid type: string \"3\", expected i32 at line 1 column 81"},
      {R"({"userId":1,"balance":0})", "missing field `subscriptions` at line 1 column 24"},
      {R"({"userId":1,"balance":0,"subscriptions":null})", "invalid type: null, expected a sequence at line 1 column 44"},
      {R"({"userId":"12","balance":0,"subscriptions":[]})", "invalid type: string \"12\", expected i64 at line 1 column 14"},
      {R"({"userId":1.0,"balance":0,"subscriptions":[]})", "invalid type: floating point `1.0`, expected i64 at line 1 column 13"},
      {R"({"userId":1,"balance":"5","subscriptions":[]})", "invalid type: string \"5\", expected f64 at line 1 column 25"},
      {R"({"userId":1,"user_id":2,"balance":0,"subscriptions":[]})", "duplicate field `userId` at line 1 column 21"},
      {R"({"display_name":"a","displayName":"b","userId":1,"balance":0,"subscriptions":[]})",
       "duplicate field `displayName` at line 1 column 33"},
      {R"({"UserId":1,"balance":0,"subscriptions":[]})", "missing field `userId` at line 1 column 43"},
      {R"({})", "missing field `userId` at line 1 column 2"},
      {R"({"userId":1,"balance":0,"subscriptions":[{"id":1}]})", "missing field `status` at line 1 column 49"},
      {R"({"userId":1,"balance":0,"subscriptions":[{"id":1,"status":"s","days_remaining":1,"daysRemaining":1}]})",
       "duplicate field `daysRemaining` at line 1 column 96"},
      {R"([1,null,null,5,[]])", ""},
      {R"([1,"n","e",5])", "invalid length 4, expected struct QuorixAccountSummary with 5 elements at line 1 column 13"},
      {R"([1,null,null,0,[[1,null,"s",null,2,0,0,0]]])", ""},
      {R"([1,null,null,0,[[1,null,"s",null,2,0,0]]])",
       "invalid length 7, expected struct QuorixSubscriptionSummary with 8 elements at line 1 column 39"},
      {R"("x")", "invalid type: string \"x\", expected struct QuorixAccountSummary at line 1 column 3"},
  };
  // Prints the input on a mismatch, as the loop would not otherwise tell which row failed.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.input), c.error) << c.input;
}
