#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "records/json_text_reader.h"
#include "records/relay_sign_in_records.h"

namespace relay_sign_in_records_test {

using namespace tvq::records;
using nlohmann::json;

namespace {

struct Case {
  std::string body;  // the answer body as the relay sent it
  std::string error;  // empty: the read succeeds
};

const EncryptedBundle bundle{"d3JhcA==", "aXY=", "Y2lwaGVy"};
constexpr std::string_view bundle_text = R"({"wrapped_key":"d3JhcA==","iv":"aXY=","ciphertext":"Y2lwaGVy"})";

json body(std::string_view text) {
  // Answers are read as one generic value: a repeated key keeps its last value.
  auto value = parse_json_text(text, DuplicateKeys::last_wins);
  EXPECT_TRUE(value) << text;
  return value ? *value : json();
}

}  // namespace

TEST(RelayAnswers, DataMemberOrWholeBody) {
  const std::string b(bundle_text);
  const Case cases[] = {
      {R"({"code":0,"data":{"encrypted_bundle":)" + b + R"(,"expires_in":60},"message":"ok"})", ""},
      {R"({"encrypted_bundle":)" + b + R"(,"message":"ok"})", ""},
      {R"({"encrypted_bundle":{"iv":"x"},"data":{"encrypted_bundle":)" + b + "}}", ""},
      {R"({"encrypted_bundle":)" + b + R"(,"data":{"other":1}})", "missing field `encrypted_bundle`"},
      {R"({"encrypted_bundle":[],"encrypted_bundle":)" + b + "}", ""},
      {"[" + b + "]", ""},
      {R"({"data":[["d3JhcA==","aXY=","Y2lwaGVy"]]})", ""},
      {R"({"encrypted_bundle":["d3JhcA==","aXY=","Y2lwaGVy"]})", ""},
      {R"({"encrypted_bundle":)" + b + R"(,"data":null})", "invalid type: null, expected struct RedeemResponse"},
      {R"({"data":"sealed"})", "invalid type: string \"sealed\", expected struct RedeemResponse"},
      {R"(null)", "invalid type: null, expected struct RedeemResponse"},
      {R"(7)", "invalid type: integer `7`, expected struct RedeemResponse"},
      {R"([])", "invalid length 0, expected struct RedeemResponse with 1 element"},
      {"[" + b + "," + b + "]", "invalid length 2, expected fewer elements in array"},
      {R"({})", "missing field `encrypted_bundle`"},
      {R"({"encrypted_bundle":null})", "invalid type: null, expected struct EncryptedBundle"},
      {R"({"encrypted_bundle":"x"})", "invalid type: string \"x\", expected struct EncryptedBundle"},
      {R"({"encrypted_bundle":{"wrapped_key":"w","iv":null,"ciphertext":"c"}})",
       "invalid type: null, expected a string"},
      {R"({"encrypted_bundle":{"wrapped_key":"w","iv":1,"ciphertext":"c"}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"encrypted_bundle":{"wrapped_key":"w","iv":"i"}})", "missing field `ciphertext`"},
      {R"({"encrypted_bundle":{"wrapped_key":"w","ciphertext":"c","note":[1]}})", "missing field `iv`"},
      {R"({"encrypted_bundle":{"ciphertext":"c"}})", "missing field `wrapped_key`"},
      {R"({"encrypted_bundle":{"Wrapped_key":"w","iv":"i","ciphertext":"c"}})", "missing field `wrapped_key`"},
      {R"({"encrypted_bundle":["w","i"]})", "invalid length 2, expected struct EncryptedBundle with 3 elements"},
      {R"({"encrypted_bundle":["w","i","c","x"]})", "invalid length 4, expected fewer elements in array"},
      {R"({"encrypted_bundle":["w",null,"c"]})", "invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    const auto read = read_redeem_answer(body(c.body));
    EXPECT_EQ(read ? std::string() : read.error().message, c.error) << c.body;
  }
  const auto read = read_redeem_answer(body(R"({"data":{"encrypted_bundle":)" + b + "}}"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->encrypted_bundle, bundle);
}

TEST(RelayAnswers, DesktopExchangeNamesItself) {
  const auto read = read_desktop_exchange_answer(body(R"({"data":{"encrypted_bundle":)" + std::string(bundle_text) + "}}"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->encrypted_bundle, bundle);
  EXPECT_EQ(read_desktop_exchange_answer(body(R"({"data":null})")).error().message,
            "invalid type: null, expected struct DesktopExchangeResponse");
  EXPECT_EQ(read_desktop_exchange_answer(json::array()).error().message,
            "invalid length 0, expected struct DesktopExchangeResponse with 1 element");
}

TEST(RedemptionState, WrittenSortedWithoutFinalLineFeed) {
  const RedemptionState state{"-----BEGIN PRIVATE KEY-----\nMIIG\n-----END PRIVATE KEY-----\n",
                              "-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----\n",
                              "0f8e6a52-3b1c-4c1e-9d7a-2b5f8e9c0a11"};
  const std::string written = write_redemption_state(state);
  EXPECT_EQ(written,
            "{\n"
            "  \"idempotency_key\": \"0f8e6a52-3b1c-4c1e-9d7a-2b5f8e9c0a11\",\n"
            "  \"private_key\": \"-----BEGIN PRIVATE KEY-----\\nMIIG\\n-----END PRIVATE KEY-----\\n\",\n"
            "  \"public_key\": \"-----BEGIN PUBLIC KEY-----\\nMIIB\\n-----END PUBLIC KEY-----\\n\"\n"
            "}");
  EXPECT_EQ(read_redemption_state_text(written), state);
}

TEST(RedemptionState, ReadRules) {
  const Case cases[] = {
      {R"({"private_key":"a","public_key":"b","idempotency_key":"c","created":1})", ""},
      {R"({"private_key":"a","public_key":"","idempotency_key":"c"})", ""},
      {R"(["a","b","c"])", ""},
      {"[\"a\",\"b\",\"c\"]\n", ""},
      {R"({"private_key":"a","public_key":"b","public_key":"b","idempotency_key":"c"})",
       "duplicate field `public_key` at line 1 column 48"},
      {R"({"private_key":"a","public_key":"b"})", "missing field `idempotency_key` at line 1 column 36"},
      {R"({"private_key":null,"public_key":"b","idempotency_key":"c"})",
       "invalid type: null, expected a string at line 1 column 19"},
      {R"(["a","b"])", "invalid length 2, expected struct RedemptionState with 3 elements at line 1 column 9"},
      {R"(["a","b","c","d"])", "trailing characters at line 1 column 14"},
      {R"({"private_key":"a","public_key":"b","idempotency_key":"c"}x)", "trailing characters at line 1 column 59"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"\"key\"", "invalid type: string \"key\", expected struct RedemptionState at line 1 column 5"},
  };
  for (const auto& c : cases) {
    const auto read = read_redemption_state_text(c.body);
    EXPECT_EQ(read ? std::string() : read.error().message, c.error) << c.body;
  }
}

}  // namespace relay_sign_in_records_test
