// The route table's checks, the stored form of a base URL and the rewrite
// of the component's config.json, all without touching a file.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/app/routing/route_table.h"

namespace route_table_test {

namespace routing = tvq::app::routing;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::records::QuorixConfigInput;
using tvq::records::QuorixRouteInput;

// Everything not passed in is already valid, the key being absent, so a case can spoil a single
// field and know which check answers.
QuorixRouteInput route(std::string id, std::vector<std::string> models, std::string default_model,
                       bool enabled = true) {
  return {.id = std::move(id),
          .label = "Route",
          .adapter = "openai-responses",
          .base_url = "https://api.example.com/v1",
          .api_key = std::nullopt,
          .models = std::move(models),
          .default_model = std::move(default_model),
          .enabled = enabled};
}

// A table that passes every check. The default route has the form "<route id>/<default model>", so
// a test that changes the id or default model of "a" must change `default_route` as well.
QuorixConfigInput table_input() {
  return {.enabled = true,
          .port = 10100,
          .codex_provider_id = "quorix",
          .default_route = "a/m1",
          .routes = {route("a", {"m1", "m2"}, "m1"), route("b", {"x"}, "x")}};
}

// Names run "m000", "m001" and so on, padded to three digits. "m000" is in the list either way and
// can serve as the default model. With `distinct` false all names are equal, which shows whether
// the limit counts names before or after duplicates merge.
std::vector<std::string> many_models(std::size_t count, bool distinct) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < count; ++i) names.push_back(distinct ? fmt::format("m{:03}", i) : "m000");
  return names;
}

// Each case changes a fresh copy of the valid table and expects one exact message or acceptance.
// Cases with several mistakes pin down the order of the checks, because only the first one found
// is reported.
TEST(RouteTable, ChecksEveryLimitInOrder) {
  struct Case {
    std::string name;
    std::function<void(QuorixConfigInput&)> change;
    std::string refusal;  // empty: accepted
  };
  // The limits are tested on both sides: 32 and 33 routes, 256 and 257 models, 4096 and 4097 key
  // bytes. Key length is counted after trimming, so 4096 bytes with a blank at each end pass.
  // Model names are counted before duplicates merge, so 257 equal names are refused although they
  // would leave one.
  const std::vector<Case> cases = {
      {"as sent", [](auto&) {}, ""},
      {"port 0", [](auto& in) { in.port = 0; }, "本机端口必须在 1 到 65535 之间"},
      // The port comes first, even with everything else wrong too.
      {"port 0 and no routes", [](auto& in) { in.port = 0; in.routes.clear(); }, "本机端口必须在 1 到 65535 之间"},
      {"provider id with a slash", [](auto& in) { in.codex_provider_id = "q/x"; },
       "Codex Provider ID只能包含字母、数字、连字符、下划线或点"},
      {"blank default route", [](auto& in) { in.default_route = "  "; }, "默认模型路由无效"},
      {"no routes", [](auto& in) { in.routes.clear(); }, "需要配置 1 到 32 个模型路由"},
      {"33 routes",
       [](auto& in) {
         // Ids run from "r0" to "r32". The default route is moved to "r0/m1" so that the number of
         // routes is the only thing wrong.
         in.routes.clear();
         for (int i = 0; i < 33; ++i) in.routes.push_back(route(fmt::format("r{}", i), {"m1"}, "m1"));
         in.default_route = "r0/m1";
       },
       "需要配置 1 到 32 个模型路由"},
      {"32 routes",
       [](auto& in) {
         // Exactly the limit, "r0" to "r31". The default names the last route, which shows that
         // all 32 are searched for it.
         in.routes.clear();
         for (int i = 0; i < 32; ++i) in.routes.push_back(route(fmt::format("r{}", i), {"m1"}, "m1"));
         in.default_route = "r31/m1";
       },
       ""},
      {"id repeated once trimmed", [](auto& in) { in.routes[1].id = " a "; }, "路由 ID 不能重复"},
      {"id repeated before its bad label",
       [](auto& in) { in.routes[1].id = "a"; in.routes[1].label = ""; }, "路由 ID 不能重复"},
      {"empty label", [](auto& in) { in.routes[1].label = " "; }, "路由名称无效"},
      {"chat adapter", [](auto& in) { in.routes[0].adapter = "openai-chat"; }, "首版仅支持 OpenAI Responses 路由"},
      {"adapter with blanks", [](auto& in) { in.routes[0].adapter = " openai-responses\n"; }, ""},
      {"adapter in capitals", [](auto& in) { in.routes[0].adapter = "OpenAI-Responses"; },
       "首版仅支持 OpenAI Responses 路由"},
      {"base URL over plain http", [](auto& in) { in.routes[0].base_url = "http://api.example.com"; },
       "非本机 Base URL 必须使用 HTTPS"},
      {"blank default model", [](auto& in) { in.routes[0].default_model = ""; }, "默认模型无效"},
      {"no models", [](auto& in) { in.routes[1].models.clear(); }, "每条路由需要配置 1 到 256 个模型"},
      {"256 models", [](auto& in) { in.routes[1].models = many_models(256, true); in.routes[1].default_model = "m000"; },
       ""},
      {"257 models", [](auto& in) { in.routes[1].models = many_models(257, true); in.routes[1].default_model = "m000"; },
       "每条路由需要配置 1 到 256 个模型"},
      {"257 equal models",
       [](auto& in) { in.routes[1].models = many_models(257, false); in.routes[1].default_model = "m000"; },
       "每条路由需要配置 1 到 256 个模型"},
      {"model with a tab inside", [](auto& in) { in.routes[0].models.push_back("m\t3"); }, "模型名称无效"},
      {"default model not listed", [](auto& in) { in.routes[1].default_model = "y"; },
       "默认模型必须包含在当前路由模型列表中"},
      {"empty key", [](auto& in) { in.routes[0].api_key = ""; }, ""},
      {"key with a line feed inside", [](auto& in) { in.routes[0].api_key = "sk-1\nsk-2"; }, "API Key 格式无效"},
      {"key of 4096 bytes and blanks", [](auto& in) { in.routes[0].api_key = " " + std::string(4096, 'k') + " "; },
       ""},
      {"key of 4097 bytes", [](auto& in) { in.routes[0].api_key = std::string(4097, 'k'); }, "API Key 格式无效"},
      {"no route enabled", [](auto& in) { in.routes[0].enabled = in.routes[1].enabled = false; },
       "至少需要启用一条模型路由"},
      {"default route names another model", [](auto& in) { in.default_route = "a/m2"; },
       "默认模型路由必须指向某个已配置的默认模型"},
      {"default route names a missing route", [](auto& in) { in.default_route = "c/m1"; },
       "默认模型路由必须指向某个已配置的默认模型"},
      // A switched-off route may still be the one Codex names.
      {"default route on a disabled route", [](auto& in) { in.routes[0].enabled = false; }, ""},
  };
  for (const auto& c : cases) {
    // Built anew for every case so that one change cannot leak into the next.
    QuorixConfigInput input = table_input();
    c.change(input);
    const auto checked = routing::validate_route_table(input);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked) << c.name << ": " << (checked ? "" : checked.error().text);
    } else {
      // Compares the whole error, not a part of its text, so a changed wording or another kind of
      // error fails here.
      EXPECT_EQ(checked, std::unexpected(ManagerError::engine(c.refusal))) << c.name;
    }
  }
}

// Blanks go from ids, labels, model names and the default route, while duplicate names merge.
// Uniqueness and the default route are judged on the trimmed values, otherwise " a " and "a/m1"
// would not match.
TEST(RouteTable, NormalisesTheRoutes) {
  QuorixConfigInput input = table_input();
  input.codex_provider_id = " quorix ";
  input.default_route = " a/m1 ";
  input.routes[0].id = " a ";
  input.routes[0].label = " Relay ";
  // Validation leaves the blanks around a key in place; they are removed only when
  // `apply_route_table` writes it. The expected route below therefore holds the key exactly as
  // sent.
  input.routes[0].api_key = "  sk-kept-as-sent ";
  // Two names equal once trimmed and a third sorting before them.
  input.routes[0].models = {"m2 ", " m2", "m1"};
  input.routes[0].default_model = " m1";
  const auto checked = routing::validate_route_table(input);
  ASSERT_TRUE(checked) << checked.error().text;
  EXPECT_EQ(checked->codex_provider_id, "quorix");
  EXPECT_EQ(checked->default_route, "a/m1");
  // Three names went in: "m2 " and " m2" become one "m2", and "m1" sorts ahead of it.
  const routing::ValidatedRoute expected = {.id = "a",
                                            .label = "Relay",
                                            .base_url = "https://api.example.com/v1",
                                            .models = {"m1", "m2"},
                                            .default_model = "m1",
                                            .api_key = "  sk-kept-as-sent ",
                                            .enabled = true};
  EXPECT_EQ(checked->routes.at(0), expected);
  // Models sort by bytes: capitals before small letters, "Z" before "a".
  input.routes[0].models = {"b", "a", "Z", "a"};
  // The default model must be in the new list and the default route must name it, hence "a" here
  // and "a/a" below; otherwise the table would be refused before any sorting could be seen.
  input.routes[0].default_model = "a";
  input.routes[0].id = "a";
  input.default_route = "a/a";
  const auto sorted = routing::validate_route_table(input);
  ASSERT_TRUE(sorted) << sorted.error().text;
  EXPECT_EQ(sorted->routes.at(0).models, (std::set<std::string>{"Z", "a", "b"}));
  // The set is turned into a vector in the same order, so the byte order is what later users of
  // the route models see too.
  EXPECT_EQ(routing::route_models_of(*sorted).at(0).models, (std::vector<std::string>{"Z", "a", "b"}));
}

// Gives `normalize_base_url` one text at a time and compares either the stored form or the full
// refusal.
TEST(RouteTable, StoresBaseUrlsInTheirSerialisedForm) {
  struct Case {
    std::string text;
    std::string expected;  // the stored form, or the refusal
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080/v1/", "http://127.0.0.1:8080/v1", true},
      {"  https://api.example.com/v1  ", "https://api.example.com/v1", true},
      {"HTTPS://API.Example.COM", "https://api.example.com", true},
      {"https://api.example.com:443/v1//", "https://api.example.com/v1", true},
      {"https://api.example.com:8443", "https://api.example.com:8443", true},
      {"http://localhost:3000", "http://localhost:3000", true},
      {"http://LOCALHOST/v1", "http://localhost/v1", true},
      {"http://[::1]:8080/v1", "http://[::1]:8080/v1", true},
      {"http://[0:0::1]/", "http://[::1]", true},
      {"http://192.168.1.20:8080/v1", "非本机 Base URL 必须使用 HTTPS", false},
      {"http://10.0.0.1", "非本机 Base URL 必须使用 HTTPS", false},
      {"http://api.example.com/v1", "非本机 Base URL 必须使用 HTTPS", false},
      {"http://127.0.0.2", "非本机 Base URL 必须使用 HTTPS", false},
      {"http://localhost.example.com", "非本机 Base URL 必须使用 HTTPS", false},
      {"https://api.example.com/v1?key=1", "Base URL 不能包含查询参数或片段", false},
      {"https://api.example.com/v1?", "Base URL 不能包含查询参数或片段", false},
      {"https://api.example.com/v1#", "Base URL 不能包含查询参数或片段", false},
      {"http://127.0.0.1/v1#part", "Base URL 不能包含查询参数或片段", false},
      {"ftp://files.example.com", "Base URL 仅支持 http 或 https", false},
      {"file:///etc/passwd", "Base URL 仅支持 http 或 https", false},
      {"", "Base URL 无效：relative URL without a base", false},
      {"api.example.com/v1", "Base URL 无效：relative URL without a base", false},
      {"https://", "Base URL 无效：empty host", false},
      {"https://api.example.com:99999", "Base URL 无效：invalid port number", false},
  };
  for (const auto& c : cases) {
    const auto stored = routing::normalize_base_url(c.text);
    if (c.accepted) {
      EXPECT_EQ(stored, c.expected) << c.text;
    } else {
      EXPECT_EQ(stored, std::unexpected(ManagerError::engine(c.expected))) << c.text;
    }
  }
}

// Shared by the tests that rewrite a parsed config.json in memory. They validate an input with
// `validated`, pass the result to `apply_route_table` with predictable ids and compare the JSON.
// GoogleTest builds a new fixture for each test, so the ids start at "id-1" every time.
class RouteTableRewrite : public ::testing::Test {
 protected:
  // Entry ids counted up, so whole files can be compared.
  routing::ModelEntryId counted_ids() {
    // The lambda changes the fixture's counter through `this`, so it must not outlive the test. A
    // second call to `counted_ids` goes on from the last number and does not start again.
    return [this] { return fmt::format("id-{}", ++drawn_); };
  }
  // ASSERT macros cannot be used in a function that returns a value, so a refusal is recorded with
  // EXPECT and an empty table is returned to let the test run on to its own checks.
  static routing::ValidatedTable validated(const QuorixConfigInput& input) {
    auto table = routing::validate_route_table(input);
    EXPECT_TRUE(table) << table.error().text;
    return table.value_or(routing::ValidatedTable{});
  }
  // The complete entry written for one model. The last four members are the same for every route
  // and model, so a change to those defaults has to be repeated here.
  static json entry(const std::string& id, const std::string& provider, const std::string& model,
                    const std::string& label) {
    return {{"id", id},
            {"provider", provider},
            {"modelId", model},
            {"displayName", model + " · " + label},
            {"contextWindow", 200000},
            {"inputModalities", json::array({"text", "image"})},
            {"reasoningEfforts", json::array({"low", "medium", "high", "xhigh", "max", "ultra"})},
            {"defaultReasoningEffort", "high"}};
  }
  // Number of ids handed out so far in this test; it is raised before use, so the first id is
  // "id-1".
  int drawn_ = 0;
};

// Takes a config that has a bit of everything through one rewrite and compares the entire result,
// so an unexpected extra member fails as surely as a missing one.
TEST_F(RouteTableRewrite, ReplacesTheManagedRoutesAndKeepsTheRest) {
  // "b" was managed before and is saved again, with an old key and a `models` member the new
  // object must not inherit. "openai" is the user's own, and the string among the models must
  // survive although it is no entry.
  json config = {
      {"unknownTopLevel", {{"kept", true}}},
      {"port", 9999},
      {"providers",
       {{"old", {{"baseUrl", "https://old"}, {"defaultModel", "o"}}},
        {"user", {{"baseUrl", "https://user"}, {"defaultModel", "u"}}},
        {"b", {{"baseUrl", "https://b-before"}, {"defaultModel", "x"}, {"apiKey", "sk-old"}, {"models", {"x"}}}},
        {"openai", {{"apiKey", "sk-user"}}}}},
      {"customModels",
       {{{"provider", "user"}, {"modelId", "u"}},
        {{"provider", "old"}, {"modelId", "o"}},
        {{"provider", "b"}, {"modelId", "x-old"}},
        "not an entry",
        {{"provider", "user"}, {"modelId", "u2"}}}}};
  QuorixConfigInput input = table_input();
  input.port = 10123;
  // The default route still names "a/m1", but a disabled route cannot be the default provider, so
  // the first enabled one takes over.
  input.routes[0].enabled = false;  // `defaultProvider` is then "b"
  input.routes[0].label = "Relay A";
  input.routes[0].api_key = "  sk-a  ";
  input.routes[0].models = {"m2", "m1"};
  input.routes[1].label = "Relay B";
  input.routes[1].api_key = "   ";  // saved without a key: the old one goes
  // Providers and model entries under these ids are removed before the new ones go in. "b" is in
  // both the old and the new table, so leaving it out here would keep its "x-old" entry beside the
  // new one.
  const std::vector<std::string> old_ids = {"old", "b"};
  ASSERT_TRUE(routing::apply_route_table(config, validated(input), old_ids, counted_ids()));

  // The user's entries keep their order and the new ones follow, by route and then by sorted
  // model, which fixes the ids 1 to 3. The disabled route "a" still gets its entries. "openai" is
  // no route here, so it is switched off with its key left in place.
  const json expected = {
      {"unknownTopLevel", {{"kept", true}}},
      {"port", 10123},
      {"defaultProvider", "b"},
      {"codexShimAutoRestore", false},
      {"emptyCompletionRetry", false},
      {"providers",
       {{"user", {{"baseUrl", "https://user"}, {"defaultModel", "u"}}},
        {"openai", {{"apiKey", "sk-user"}, {"disabled", true}}},
        {"a",
         {{"adapter", "openai-responses"},
          {"baseUrl", "https://api.example.com/v1"},
          {"label", "Relay A"},
          {"defaultModel", "m1"},
          {"disabled", true},
          {"apiKey", "sk-a"}}},
        {"b",
         {{"adapter", "openai-responses"},
          {"baseUrl", "https://api.example.com/v1"},
          {"label", "Relay B"},
          {"defaultModel", "x"}}}}},
      {"customModels",
       {{{"provider", "user"}, {"modelId", "u"}},
        "not an entry",
        {{"provider", "user"}, {"modelId", "u2"}},
        entry("id-1", "a", "m1", "Relay A"),
        entry("id-2", "a", "m2", "Relay A"),
        entry("id-3", "b", "x", "Relay B")}}};
  // Array order counts in this comparison but the order of object members does not, so the table
  // above may list members in any order.
  EXPECT_EQ(config, expected) << config.dump(2);
}

// Covers a route whose id is already in use by a provider the state does not list as managed. The
// route's object replaces the user's completely, and no member of the old one is merged in.
TEST_F(RouteTableRewrite, RoutesNamedLikeTheUsersProvidersTakeTheirPlace) {
  struct Case {
    std::string name;
    std::string route_id;
    json providers_before;
    json expected_provider;  // the route's object afterwards
    // Set only where "openai" is not the route itself; without a value there is nothing more to
    // check.
    std::optional<json> openai_after;
  };
  // It has neither `disabled` nor `apiKey`. For the route "openai" that proves both that it was
  // not switched off like a user's provider and that the old "sk-user" is gone.
  const json route_object = {{"adapter", "openai-responses"},
                             {"baseUrl", "https://api.example.com/v1"},
                             {"label", "Route"},
                             {"defaultModel", "m1"}};
  // In the last case "openai" is a string, which has no place for a `disabled` member, so it has
  // to come through unchanged.
  const std::vector<Case> cases = {
      // A route called "openai" (the relay's default) stays enabled.
      {"openai as a route", "openai", {{"openai", {{"apiKey", "sk-user"}}}}, route_object, std::nullopt},
      {"user provider replaced", "user", {{"user", {{"baseUrl", "https://u"}, {"defaultModel", "u"}, {"x", 1}}}},
       route_object, std::nullopt},
      {"openai beside the route", "user", {{"openai", "not an object"}}, route_object, json("not an object")},
  };
  for (const auto& c : cases) {
    json config = {{"providers", c.providers_before},
                   {"customModels", {{{"provider", "user"}, {"modelId", "u"}}}}};
    QuorixConfigInput input = table_input();
    input.routes = {route(c.route_id, {"m1"}, "m1")};
    input.default_route = c.route_id + "/m1";
    // The list of old ids is empty, so nothing counts as managed before. That is why the user's
    // model entry survives even when the new route is also called "user".
    ASSERT_TRUE(routing::apply_route_table(config, validated(input), {}, counted_ids())) << c.name;
    EXPECT_EQ(config["providers"][c.route_id], c.expected_provider) << c.name;
    EXPECT_EQ(config["defaultProvider"], c.route_id) << c.name;
    if (c.openai_after) {
      EXPECT_EQ(config["providers"]["openai"], *c.openai_after) << c.name;
    }
    // The user's own entries for that id stay first; the route's follow.
    ASSERT_EQ(config["customModels"].size(), 2u) << c.name;
    EXPECT_EQ(config["customModels"][0], (json{{"provider", "user"}, {"modelId", "u"}})) << c.name;
    EXPECT_EQ(config["customModels"][1]["provider"], c.route_id) << c.name;
  }
}

// The shape of both members is checked before they are used, `providers` first: with both wrong,
// the message names that one. Null is a wrong shape, while an absent member is fine.
TEST_F(RouteTableRewrite, RefusesProvidersAndModelsOfTheWrongShape) {
  struct Case {
    json config;
    std::string refusal;
  };
  const std::vector<Case> cases = {
      {{{"providers", json::array()}}, "Quorix providers 必须是对象"},
      {{{"providers", "x"}, {"customModels", "y"}}, "Quorix providers 必须是对象"},
      {{{"customModels", json::object()}}, "Quorix customModels 必须是数组"},
      {{{"providers", json::object()}, {"customModels", 3}}, "Quorix customModels 必须是数组"},
      // A member that is there is not missing, null included.
      {{{"providers", nullptr}}, "Quorix providers 必须是对象"},
      {{{"providers", nullptr}, {"customModels", nullptr}}, "Quorix providers 必须是对象"},
      {{{"customModels", nullptr}}, "Quorix customModels 必须是数组"},
      {{{"providers", json::object()}, {"customModels", nullptr}}, "Quorix customModels 必须是数组"},
  };
  for (const auto& c : cases) {
    // `apply_route_table` changes its argument, so it works on a copy and the failure message can
    // still show the original.
    json config = c.config;
    EXPECT_EQ(routing::apply_route_table(config, validated(table_input()), {}, counted_ids()),
              std::unexpected(ManagerError::engine(c.refusal)))
        << c.config.dump();
  }
  // Missing members are created.
  json empty = json::object();
  ASSERT_TRUE(routing::apply_route_table(empty, validated(table_input()), {}, counted_ids()));
  // Two entries for "a" and one for "b". The provider count of two also shows that no "openai"
  // object is added just to be switched off.
  EXPECT_EQ(empty["customModels"].size(), 3u);
  EXPECT_EQ(empty["providers"].size(), 2u);
}

}  // namespace route_table_test
