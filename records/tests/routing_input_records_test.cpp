/*
 * Checks how an already parsed JSON value is turned into a routing configuration with its list of
 * routes. Small helpers build a valid configuration or route, the tests alter one part, and the
 * reader's result is compared with an expected record or an error message. Both levels may be
 * given as an object with keys or as an array in field order. Since the input is a value and not
 * text, the messages carry no line or column.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "records/routing_input_records.h"

namespace routing_input_records_test {

using namespace tvq::records;
using nlohmann::json;

namespace {

struct Case {
  json value;
  std::string error;  // empty: the read succeeds
};

// A discarded value acts as the signal to leave the routes key out. Passing nullptr is different:
// it stores a real null under the key, which the reader refuses.
json config(json routes) {
  json value = {{"enabled", true}, {"port", 10100}, {"codexProviderId", "quorix"}, {"defaultRoute", "a/m"}};
  if (!routes.is_discarded()) value["routes"] = std::move(routes);
  return value;
}

// Leaves out apiKey and models, the two keys a route can do without, so a test that adds neither
// also exercises their defaults.
json route_object() {
  return {{"id", "a"}, {"label", "A"}, {"adapter", "openai-responses"}, {"baseUrl", "https://a.example/v1"},
          {"defaultModel", "m"}, {"enabled", true}};
}

json route_without(const char* key) {
  json route = route_object();
  route.erase(key);
  return route;
}

}  // namespace

TEST(QuorixConfigInput, ReadsBothFormsAndKeepsRouteOrder) {
  json second = route_object();
  second["id"] = "b";
  second["apiKey"] = "sk-1";
  second["models"] = {"m", "n"};
  second["extra"] = {1, 2};
  // The third route is positional. Its order is id, label, adapter, base URL, API key, models,
  // default model, enabled, so the null is the missing key and the empty array the models.
  const auto read = read_quorix_config_input_value(config(json::array(
      {route_object(), second,
       json::array({"c", "C", "openai-responses", "https://c.example", nullptr, json::array(), "x", false})})));
  ASSERT_TRUE(read) << read.error().message;
  const QuorixConfigInput expected{
      true,
      10100,
      "quorix",
      "a/m",
      {{"a", "A", "openai-responses", "https://a.example/v1", std::nullopt, {}, "m", true},
       {"b", "A", "openai-responses", "https://a.example/v1", "sk-1", {"m", "n"}, "m", true},
       {"c", "C", "openai-responses", "https://c.example", std::nullopt, {}, "x", false}}};
  EXPECT_EQ(*read, expected);

  // Four elements are enough because routes, the fifth field, defaults to an empty list. Port 0 is
  // accepted.
  const auto positional = read_quorix_config_input_value(json::array({false, 0, "q", "r"}));
  ASSERT_TRUE(positional) << positional.error().message;
  EXPECT_EQ(*positional, (QuorixConfigInput{false, 0, "q", "r", {}}));
  // Leaving out routes must read the same as giving an empty array.
  EXPECT_EQ(read_quorix_config_input_value(config(json(json::value_t::discarded))),
            read_quorix_config_input_value(config(json::array())));
}

TEST(QuorixConfigInput, ReadRules) {
  json no_port = config(json::array());
  no_port.erase("port");
  json route_key_null = route_object();
  route_key_null["apiKey"] = nullptr;
  // Missing keys are reported in field order, so an empty object names enabled first. Port has to
  // be an integer from 0 to 65535: 65536 and -1 are invalid values, while 10100.0 is an invalid
  // type because it is stored as floating point. In arrays the reported length is the index of the
  // first absent field without a default: five route elements give 6, since models at index 5 has
  // a default and the default model at index 6 does not. Surplus elements report the real count
  // and "fewer elements".
  const Case cases[] = {
      {config(json::array()), ""},
      {no_port, "missing field `port`"},
      {json::object(), "missing field `enabled`"},
      {json{{"enabled", true}, {"port", 1}, {"codexProviderId", "q"}}, "missing field `defaultRoute`"},
      {config(nullptr), "invalid type: null, expected a sequence"},
      {config(json::object()), "invalid type: map, expected a sequence"},
      {config(json::array({"a"})), "invalid type: string \"a\", expected struct QuorixRouteInput"},
      {config(json::array({route_object(), 3})), "invalid type: integer `3`, expected struct QuorixRouteInput"},
      {json{{"enabled", true}, {"port", 70000}, {"codexProviderId", "q"}, {"defaultRoute", "r"}},
       "invalid value: integer `70000`, expected u16"},
      {json{{"enabled", true}, {"port", 65536}, {"codexProviderId", "q"}, {"defaultRoute", "r"}},
       "invalid value: integer `65536`, expected u16"},
      {json{{"enabled", true}, {"port", -1}, {"codexProviderId", "q"}, {"defaultRoute", "r"}},
       "invalid value: integer `-1`, expected u16"},
      {json{{"enabled", true}, {"port", 10100.0}, {"codexProviderId", "q"}, {"defaultRoute", "r"}},
       "invalid type: floating point `10100.0`, expected u16"},
      {json{{"enabled", true}, {"port", 65535}, {"codexProviderId", "q"}, {"defaultRoute", "r"}}, ""},
      {json::array({true, 1, "q"}), "invalid length 3, expected struct QuorixConfigInput with 5 elements"},
      {json::array({true, 1, "q", "r", json::array(), 6}), "invalid length 6, expected fewer elements in array"},
      {"input", "invalid type: string \"input\", expected struct QuorixConfigInput"},
      {nullptr, "invalid type: null, expected struct QuorixConfigInput"},
      // Routes
      {config(json::array({route_key_null})), ""},
      {config(json::array({route_without("enabled")})), "missing field `enabled`"},
      {config(json::array({route_without("id")})), "missing field `id`"},
      {config(json::array({route_without("models")})), ""},
      {config(json::array({json{{"id", "a"}, {"label", "A"}}})), "missing field `adapter`"},
      {config(json::array({json::array({"a", "A", "x", "u", nullptr})})),
       "invalid length 6, expected struct QuorixRouteInput with 8 elements"},
      {config(json::array({json::array({"a", "A", "x", "u", nullptr, json::array(), "m"})})),
       "invalid length 7, expected struct QuorixRouteInput with 8 elements"},
      {config(json::array({json::array({"a", "A", "x", "u"})})),
       "invalid length 4, expected struct QuorixRouteInput with 8 elements"},
      {config(json::array({json::array({"a", "A", "x", "u", nullptr, json::array(), "m", true, 9})})),
       "invalid length 9, expected fewer elements in array"},
      {config(json::array({json::array({"a", "A", "x", "u", 5, json::array(), "m", true})})),
       "invalid type: integer `5`, expected a string"},
      {config(json::array({json::array({"a", "A", "x", "u", nullptr, json::array({1}), "m", true})})),
       "invalid type: integer `1`, expected a string"},
      {config(json::array({json::array({"a", "A", "x", "u", nullptr, nullptr, "m", true})})),
       "invalid type: null, expected a sequence"},
  };
  // The input is dumped beside a mismatch, because the loop alone would not show which case
  // failed.
  for (const auto& c : cases) {
    const auto read = read_quorix_config_input_value(c.value);
    EXPECT_EQ(read ? std::string() : read.error().message, c.error) << c.value.dump();
  }
}

}  // namespace routing_input_records_test
