// What the relay's answers become before any byte is sent or after the
// last one arrived: the address rule, the error text a refusal shows and
// the parser texts that must not repeat the document.

#include "src/app/routing/relay_request.h"

#include <gtest/gtest.h>

#include <string>

namespace relay_answer_test {

namespace routing = tvq::app::routing;
using nlohmann::json;
using tvq::errors::ManagerError;

constexpr std::string_view label = "ZORVAPI 连接码兑换失败";

TEST(RelayAnswer, TheRefusalTextComesFromAStringMessageThenAStringError) {
  struct Case {
    long status;
    std::string body;
    std::expected<json, ManagerError> outcome;
  };
  const auto refused = [](std::string text) { return std::unexpected(ManagerError::engine(std::move(text))); };
  const std::vector<Case> cases = {
      {200, R"({"data":{"a":1}})", json{{"data", {{"a", 1}}}}},
      {201, R"([1,2])", json{1, 2}},
      {200, R"({"a":1,"a":2})", json{{"a", 2}}},
      {400, R"({"message":"连接码已过期","error":"expired"})", refused("连接码已过期")},
      {400, R"({"error":"expired"})", refused("expired")},
      {400, R"({"message":42,"error":"expired"})", refused(std::string(label))},
      {400, R"({"message":null,"error":"expired"})", refused(std::string(label))},
      {404, R"({"error":{"code":1}})", refused(std::string(label))},
      {409, R"({"message":"first","message":"second"})", refused("second")},
      {500, R"(["message"])", refused(std::string(label))},
      {302, R"({})", refused(std::string(label))},
      {500, "<html>Bad Gateway</html>",
       refused("ZORVAPI 连接码兑换失败：响应格式无效：expected value at line 1 column 1")},
      {200, "", refused("ZORVAPI 连接码兑换失败：响应格式无效：EOF while parsing a value at line 1 column 0")},
      {200, "{} x", refused("ZORVAPI 连接码兑换失败：响应格式无效：trailing characters at line 1 column 4")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(routing::read_relay_answer(label, c.status, c.body), c.outcome) << c.status << " " << c.body;
  }
}

TEST(RelayAnswer, OnlyHttpsAddressesThatParseAreAsked) {
  EXPECT_EQ(routing::check_relay_address("https://relay.example.com/api/v1/x"), (std::expected<void, ManagerError>()));
  EXPECT_EQ(routing::check_relay_address("HTTPS://relay.example.com/api"), (std::expected<void, ManagerError>()));
  EXPECT_EQ(routing::check_relay_address("http://relay.example.com/api"),
            std::unexpected(ManagerError::engine("ZORVAPI 请求仅允许通过 HTTPS")));
  EXPECT_EQ(routing::check_relay_address("ftp://relay.example.com/api"),
            std::unexpected(ManagerError::engine("ZORVAPI 请求仅允许通过 HTTPS")));
  const auto bad = routing::check_relay_address("/api/v1/codex-install/tickets/redeem");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, ManagerError::Kind::Internal);
  EXPECT_TRUE(bad.error().text.starts_with("ZORVAPI 地址无效：")) << bad.error().text;
  EXPECT_GT(bad.error().text.size(), std::string_view("ZORVAPI 地址无效：").size());
}

TEST(RelayAnswer, ParserTextsHideTheValuesTheyQuote) {
  struct Case {
    std::string message;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {R"(invalid type: string "sk-secret", expected a sequence at line 1 column 20)",
       R"(invalid type: string "…", expected a sequence at line 1 column 20)"},
      {R"(invalid type: string "a\"b\\", expected u64)", R"(invalid type: string "…", expected u64)"},
      {R"(missing field `providers` at line 1 column 2)", R"(missing field `providers` at line 1 column 2)"},
      {R"(x "unclosed secret)", R"(x "…")"},
      {R"("one" and "two")", R"("…" and "…")"},
  };
  for (const auto& c : cases) EXPECT_EQ(routing::quoted_values_hidden(c.message), c.shown) << c.message;
}

}  // namespace relay_answer_test
