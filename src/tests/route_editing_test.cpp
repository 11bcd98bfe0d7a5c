// Removing a model from a managed route and pinning Codex to one route,
// against the stand-in component: the refusals leave every file as it was,
// the edits change exactly the entries they name.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/routing/quorix_store.h"
#include "src/app/routing/route_editing.h"
#include "src/tests/patient_routing.h"
#include "src/tests/quorix_component.h"
#include "src/tests/route_files.h"

namespace route_editing_test {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;
using nlohmann::json;
using tvq::records::ManagedState;
using tvq::test::patient_run;
using tvq::test::QuorixComponent;
using tvq::test::routing_files;
using tvq::test::RoutingFiles;
using tvq::testing::read_file;
using tvq::testing::write_file;

// The routes share one address because the tests compare entries and do not connect to it;
// defaultModel is the part that the edits change.
json provider(const std::string& model) { return {{"baseUrl", "https://r.example.com"}, {"defaultModel", model}}; }
// A customModels entry ties a model to its route by name. Both are needed to identify it, since
// two routes may offer the same model.
json model_entry(const std::string& route, const std::string& model) {
  return {{"provider", route}, {"modelId", model}};
}

// Two managed routes ("a" with m1 and m2, "b" with x) beside the user's own
// "user"; "b" locked, both checked once.
json two_routes() {
  // In nlohmann::json, braces around pairs that start with a string make an object, and braces
  // around finished objects make an array. That is why "providers" becomes an object and
  // "customModels" an array.
  return {{"providers", {{"a", provider("m1")}, {"b", provider("x")}, {"user", provider("u")}}},
          {"customModels",
           {model_entry("user", "u"), model_entry("a", "m1"), model_entry("a", "m2"), model_entry("b", "x")}},
          {"defaultProvider", "a"},
          {"port", 10100}};
}
// The saved state that goes with two_routes(). "user" is missing from the managed routes on
// purpose, which is what makes it off limits for both edits.
ManagedState two_routes_state() {
  ManagedState state = tvq::test::routing_on_state({"a", "b"});
  state.locked_route = "b";
  // Health results are keyed by route and model, as in "a/m1". "a/m2" has none, so removals also
  // run with a model that was not checked.
  state.route_health = {{"a/m1", "verified"}, {"b/x", "offline"}};
  return state;
}

enum class Edit { remove, select };

// One edit and what must come of it. A case with a refusal may leave check null, but a case that
// succeeds must supply one, because run_case calls it without testing it.
struct Case {
  std::string name;
  Edit edit;
  std::string route;
  std::string model;
  // Changes the starting configuration and state in memory, before they are written to disk; null
  // keeps them as they are.
  std::function<void(json& config, ManagedState& state)> setup;
  std::string refusal;  // empty: the edit succeeds
  std::function<void(const json& config, const ManagedState& state, const std::string& codex)> check;
};

// Writes the starting files, takes a snapshot, runs the edit and then looks at the files again. A
// refused edit must leave the snapshot equal; a successful one is judged by what was saved, not
// just by the returned value. A failed ASSERT leaves only this function, so the cases after it
// still run.
void run_case(const Case& c, const json& script = json::object()) {
  SCOPED_TRACE(c.name);
  QuorixComponent component;
  component.place_shim();
  component.script(script);
  const auto paths = component.paths();
  json config = two_routes();
  ManagedState state = two_routes_state();
  if (c.setup) c.setup(config, state);
  write_file(paths.component_config, config.dump(2));
  // The Codex file starts with the user's own comment and model, so a refusal that touches it
  // shows up in the comparison.
  write_file(paths.codex_config, "# mine\nmodel = \"gpt-5\"\n");
  ASSERT_TRUE(routing::save_managed_state(paths.managed_state, state));
  // Has to come after every setup write and before the edit, or the comparison would report the
  // setup itself as a change.
  const RoutingFiles before = routing_files(paths);

  const auto edited = c.edit == Edit::remove ? routing::remove_model(c.route, c.model, patient_run)
                                             : routing::select_route(c.route, c.model, patient_run);
  if (!c.refusal.empty()) {
    ASSERT_FALSE(edited);
    EXPECT_EQ(edited.error().text, c.refusal);
    EXPECT_EQ(routing_files(paths), before);
    return;
  }
  ASSERT_TRUE(edited) << edited.error().text;
  EXPECT_TRUE(edited->enabled);
  // Removing a model runs the component's "sync" once; pinning a route changes the files without
  // it.
  EXPECT_EQ(component.runs_of("sync"), c.edit == Edit::remove ? 1u : 0u);
  c.check(json::parse(read_file(paths.component_config)), routing::load_managed_state(paths.managed_state),
          read_file(paths.codex_config));
}

TEST(RouteEditing, RemovesModelsOfManagedRoutesOnly) {
  // The refusals come first. A route id with a slash gets its own error, distinct from that of an
  // unmanaged route; it would also be ambiguous in names of the form "a/m1".
  const std::vector<Case> cases = {
      {"user's own route", Edit::remove, "user", "u", nullptr, "只能管理 Manager 接管的模型路由", nullptr},
      {"route id with a slash", Edit::remove, "a/m1", "m1", nullptr, "路由 ID只能包含字母、数字、连字符、下划线或点",
       nullptr},
      {"unknown model", Edit::remove, "a", "m9", nullptr, "要移除的模型不存在", nullptr},
      {"no model list", Edit::remove, "a", "m1", [](json& config, ManagedState&) { config.erase("customModels"); },
       "Quorix 模型目录不存在", nullptr},
      {"no providers", Edit::remove, "a", "m1", [](json& config, ManagedState&) { config.erase("providers"); },
       "Quorix 路由配置不存在", nullptr},
      {"the last managed model", Edit::remove, "a", "m1",
       [](json& config, ManagedState& state) {
         // Leaves "m1" as the only managed model. The user's own "u" is still listed but does not
         // count, so the removal is refused.
         config["customModels"] = {model_entry("user", "u"), model_entry("a", "m1")};
         state.managed_provider_ids = {"a"};
       },
       "至少保留一个可用模型，避免 Codex 选择器为空", nullptr},
      {"the default model", Edit::remove, "a", "m1", nullptr, "",
       [](const json& config, const ManagedState& state, const std::string& codex) {
         // The route's default was the removed "m1" and moves on to "m2". Three of the four list
         // entries remain, and Codex is switched to "a/m2".
         EXPECT_EQ(config["providers"]["a"]["defaultModel"], "m2");
         EXPECT_EQ(config["customModels"].size(), 3u);
         EXPECT_EQ(config["defaultProvider"], "a");
         EXPECT_EQ(state, two_routes_state());
         EXPECT_NE(codex.find("model = \"a/m2\""), std::string::npos) << codex;
       }},
      {"a route's last model", Edit::remove, "b", "x", nullptr, "",
       [](const json& config, const ManagedState& state, const std::string& codex) {
         // A route without models is removed altogether, while the user's provider stays
         // untouched.
         EXPECT_FALSE(config["providers"].contains("b"));
         EXPECT_EQ(config["providers"]["user"], provider("u"));
         // Everything in the state that refers to "b" goes with it: its id, the lock and the
         // result for "b/x". The result for "a/m1" is kept.
         ManagedState expected = two_routes_state();
         expected.managed_provider_ids = {"a"};
         expected.locked_route.reset();
         expected.route_health = {{"a/m1", "verified"}};
         EXPECT_EQ(state, expected);
         EXPECT_NE(codex.find("model = \"a/m1\""), std::string::npos) << codex;
       }},
      {"an entry given twice", Edit::remove, "a", "m2",
       [](json& config, ManagedState&) { config["customModels"].push_back(model_entry("a", "m2")); }, "",
       [](const json& config, const ManagedState&, const std::string&) {
         // The setup makes five entries, two of them for "a/m2". Both go, and the three others
         // keep their order.
         EXPECT_EQ(config["customModels"],
                   json::array({model_entry("user", "u"), model_entry("a", "m1"), model_entry("b", "x")}));
       }},
      // Codex follows the route that is left; routing comes on, the port
      // of config.json is kept.
      {"the default route's last model, routing off", Edit::remove, "a", "m1",
       [](json& config, ManagedState& state) {
         // "a" has a single model here and is also the default route, so removing it drops the
         // route and forces a new default.
         config["customModels"] = {model_entry("a", "m1"), model_entry("b", "x")};
         config["port"] = 10777;
         state.enabled = false;
         state.port = 0;
       },
       "",
       [](const json& config, const ManagedState& state, const std::string& codex) {
         EXPECT_EQ(config["defaultProvider"], "b");
         EXPECT_EQ(state.managed_provider_ids, (std::vector<std::string>{"b"}));
         EXPECT_TRUE(state.enabled);
         // The state started with port 0 and config.json with 10777; the saved state and the
         // address given to Codex both take the latter.
         EXPECT_EQ(state.port, 10777);
         EXPECT_NE(codex.find("model = \"b/x\""), std::string::npos) << codex;
         EXPECT_NE(codex.find("http://127.0.0.1:10777/v1"), std::string::npos) << codex;
       }},
  };
  for (const auto& c : cases) run_case(c);
}

// Removing "b/x" would drop the route, its lock and its health result, so this covers a rollback
// of all three files and not of one entry alone.
TEST(RouteEditing, AFailedSyncPutsARemovalBack) {
  QuorixComponent component;
  component.place_shim();
  component.script({{"sync", {{"stderr", "catalogue locked"}, {"exit", 1}}}});
  const auto paths = component.paths();
  write_file(paths.component_config, two_routes().dump(2));
  write_file(paths.codex_config, "# mine\nmodel = \"gpt-5\"\n");
  ASSERT_TRUE(routing::save_managed_state(paths.managed_state, two_routes_state()));
  const RoutingFiles before = routing_files(paths);
  const auto removed = routing::remove_model("b", "x", patient_run);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text, "Quorix 命令失败：catalogue locked");
  const RoutingFiles after = routing_files(paths);
  // The files are compared byte for byte, backup included, so a rollback that writes equal content
  // in another layout would fail. at() throws if a file is absent from either snapshot.
  for (const char* name : {"config.json", "config.toml", "managed-state.json", "managed-state.json.bak"}) {
    EXPECT_EQ(after.bytes.at(name), before.bytes.at(name)) << name;
  }
  EXPECT_EQ(routing::load_managed_state(paths.managed_state), two_routes_state());
}

// Pinning needs a route that is both managed and present among the providers. Being managed is not
// enough: "gone" is in the state but has no provider, and is refused.
TEST(RouteEditing, PinsCodexToAManagedRoute) {
  const std::vector<Case> cases = {
      {"user's own route", Edit::select, "user", "u", nullptr, "只能锁定 Manager 管理的模型路由", nullptr},
      {"blank model", Edit::select, "a", " ", nullptr, "模型名称无效", nullptr},
      {"managed without a provider", Edit::select, "gone", "m",
       [](json&, ManagedState& state) { state.managed_provider_ids.push_back("gone"); },
       "模型路由不存在或已被删除", nullptr},
      {"providers not an object", Edit::select, "a", "m1",
       [](json& config, ManagedState&) { config["providers"] = json::array(); }, "模型路由不存在或已被删除", nullptr},
      // Any valid name goes; routing comes on without a sync.
      {"a model the route does not list, routing off", Edit::select, "b", "unlisted",
       [](json&, ManagedState& state) {
         // Routing starts switched off and without a provider id, so the edit has to restore both
         // for the state to match the expected one below.
         state.enabled = false;
         state.codex_provider_id.clear();
       },
       "",
       [](const json& config, const ManagedState& state, const std::string& codex) {
         // The model becomes the default of "b" although customModels does not list it, and the
         // list itself is not extended.
         EXPECT_EQ(config["providers"]["b"]["defaultModel"], "unlisted");
         EXPECT_EQ(config["defaultProvider"], "b");
         EXPECT_EQ(config["customModels"], two_routes()["customModels"]);
         // two_routes_state() has routing on and the provider id set, so equality shows that both
         // came back and that the health results were left alone.
         ManagedState expected = two_routes_state();
         expected.locked_route = "b";
         EXPECT_EQ(state, expected);
         EXPECT_NE(codex.find("model = \"b/unlisted\""), std::string::npos) << codex;
         EXPECT_NE(codex.find("model_provider = \"quorix\""), std::string::npos) << codex;
       }},
  };
  for (const auto& c : cases) run_case(c);
}

}  // namespace route_editing_test
