// The routing commands through the dispatcher and the command driver: the
// status, the busy refusals, a sign-out off the window's thread, the route
// check with its recorded outcome and a whole editing session: save,
// select, remove, sync, restore.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/routing/quorix_store.h"
#include "src/tests/command_driver_run.h"
#include "src/tests/command_world.h"
#include "src/tests/eventually.h"
#include "src/tests/quorix_component.h"
#include "src/tests/route_files.h"
#include "src/tests/windows_command_world.h"

namespace quorix_commands_test {

using nlohmann::json;
using tvq::test::CommandWorld;
using tvq::test::err_record;
using tvq::test::ok_value;
using tvq::test::QuorixComponent;
using tvq::testing::write_file;

// One CommandWorld serves the whole test, so the operation begun midway stays in force until its
// token is handed back. The refusal and the two checks run inside that span, and the start is
// repeated after it.
TEST(QuorixCommands, StatusStartAndCheckThroughTheDispatcher) {
  QuorixComponent component;
  component.place_shim();
  // Answers are keyed by subcommand: here "service" and "health" both exit with 0, and health also
  // prints a JSON body.
  component.script({{"service", {{"exit", 0}}}, {"health", {{"stdout", R"({"ok":true})"}, {"exit", 0}}}});
  CommandWorld world;

  const json status = ok_value(world.call("quorix_status"));
  EXPECT_EQ(status["serviceState"], "ready");
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(status["version"], "2.22.0");

  // The start is refused while an install runs; the check never asks.
  const auto begun = world.call("begin_operation", {{"kind", "install"}});
  ASSERT_TRUE(begun.answer && begun.answer->ok);
  EXPECT_EQ(world.call("quorix_start").answer,
            err_record("operation_busy", "有正在进行的安装或更新，请稍后再保存配置"));
  // Zero runs show that the refusal came before the component was launched, not from a launch that
  // failed.
  EXPECT_EQ(component.runs_of("service"), 0u);
  // A check that fails is still an ok answer with available false. A malformed id is a command
  // error instead: "r1" passes the character rule, while "r/1" breaks it with the slash.
  EXPECT_EQ(ok_value(world.call("quorix_check_route", {{"routeId", "r1"}, {"model", "m1"}}))["available"], false);
  EXPECT_EQ(world.call("quorix_check_route", {{"routeId", "r/1"}, {"model", "m1"}}).answer,
            err_record("engine_error", "update engine error: 路由 ID只能包含字母、数字、连字符、下划线或点"));
  // The answer is JSON text, so the token arrives as a quoted string. Parsing strips the quotes,
  // which would otherwise be sent back as part of the token.
  const std::string token = json::parse(begun.answer->json).get<std::string>();
  ASSERT_TRUE(world.call("end_operation", {{"token", token}}).answer->ok);

  EXPECT_EQ(ok_value(world.call("quorix_start"))["serviceState"], "ready");
  // The log covers the component's whole life, so a count of 1 here also confirms that the earlier
  // refused start left no run behind.
  EXPECT_EQ(component.runs_of("service"), 1u);
}

// The sign-out ends with a whole status (health, version and Node probes,
// each a child process): while a slow component holds it, the window's
// thread is back at once and serves other commands.
TEST(QuorixCommands, ASignOutLeavesTheWindowsThreadFreeWhileTheComponentIsSlow) {
  QuorixComponent component;
  component.place_shim();
  component.script({{"health", {{"hold", "health-go"}, {"stdout", R"({"ok":true})"}, {"exit", 0}}}});
  CommandWorld world;

  // The result is kept as a handle because the answer is filled in later; at this point the
  // command is accepted but unanswered.
  const auto signing_out = world.start("quorix_disconnect_zorv");
  ASSERT_TRUE(signing_out->handled);
  EXPECT_FALSE(signing_out->answer);
  // Without this wait the settings call could be served before the sign-out had reached the slow
  // probe, and the test would pass without proving anything.
  ASSERT_TRUE(tvq::test::eventually([&] { return std::filesystem::exists(component.state() / "health-go.held"); }));
  const auto settings = world.call("get_settings");
  ASSERT_TRUE(settings.answer);
  EXPECT_TRUE(settings.answer->ok);
  // Still unanswered after the settings came back, so they were served during the hold and not
  // after it.
  EXPECT_FALSE(signing_out->answer);

  // The release has to come before the loop below, which would otherwise wait for an answer that
  // the held probe keeps back.
  write_file(component.state() / "health-go", "");
  // The answer is delivered on this thread, so the test must run the caller's queued work itself.
  // The 120 seconds bound one wait, not the whole loop; if a wait gives up, the answer stays empty
  // and the next line reports it.
  while (!signing_out->answer && world.caller.run_one(std::chrono::seconds(120))) {
  }
  const json status = ok_value(*signing_out);
  EXPECT_TRUE(signing_out->answered_on_caller_thread);
  EXPECT_EQ(status["connectionStatus"], "signedOut");
  EXPECT_EQ(status["enabled"], false);
  EXPECT_EQ(status["serviceState"], "ready");
}

// Two driver runs share one sandbox, so what passes between them is on disk: the component's
// config and the managed state, both changed between the runs.
TEST(QuorixCommands, ADriverSessionChecksARouteOfflineThenVerified) {
  QuorixComponent component;
  component.place_shim();
  const auto paths = component.paths();
  const std::string check = R"({"cmd":"quorix_check_route","args":{"routeId":"r1","model":"m1"}})";
  write_file(paths.component_config, json{{"providers", json::object()}}.dump());
  const auto first = tvq::test::drive_in(component.sandbox(), R"({"cmd":"quorix_check_route","args":{"routeId":"r1"}})"
                                                              "\n" +
                                                                  check + "\n");
  ASSERT_EQ(first.size(), 2u);
  // The missing argument costs just that one command: the session goes on and answers the next
  // line.
  EXPECT_EQ(first[0], R"({"err":"invalid args `model` for command `quorix_check_route`: command quorix_check_route )"
                      R"(missing required key model"})");
  const json offline = json::parse(first[1])["ok"];
  EXPECT_EQ(offline["routeId"], "r1");
  EXPECT_EQ(offline["available"], false);
  EXPECT_EQ(offline["detail"], "update engine error: Quorix 命令失败：route r1 does not answer");
  EXPECT_TRUE(offline["checkedAt"].is_string());

  // Now r1 is defined with m1 as its default model, and the managed state below lists r1 among its
  // provider ids.
  write_file(paths.component_config,
             json{{"providers", {{"r1", {{"baseUrl", "u"}, {"defaultModel", "m1"}}}}},
                  {"customModels", {{{"provider", "r1"}, {"modelId", "m1"}}}}}
                 .dump());
  // The state is loaded and then changed, so fields not set here keep their loaded values.
  auto state = tvq::app::routing::load_managed_state(paths.managed_state);
  state.port = 10100;
  state.codex_provider_id = "quorix";
  state.managed_provider_ids = {"r1"};
  ASSERT_TRUE(tvq::app::routing::save_managed_state(paths.managed_state, state));
  // The check must precede the status in the session, since the status reports the outcome that
  // the check recorded.
  const auto second = tvq::test::drive_in(component.sandbox(), check + "\n" + R"({"cmd":"quorix_status"})" + "\n");
  ASSERT_EQ(second.size(), 2u);
  const json verified = json::parse(second[0])["ok"];
  EXPECT_EQ(verified["available"], true);
  EXPECT_EQ(verified["detail"], "路由验证成功");
  // The route shows the check recorded under "<id>/<defaultModel>".
  const json status = json::parse(second[1])["ok"];
  ASSERT_EQ(status["routes"].size(), 1u);
  // For this route the key is "r1/m1", which is why the check was made with model m1.
  EXPECT_EQ(status["routes"][0]["availability"], "verified");
  EXPECT_EQ(status["modelCount"], 1);
}

TEST(QuorixCommands, ChangesAreRefusedWhileAnInstallRunsBeforeAnyFileIsRead) {
  QuorixComponent component;
  component.place_shim();
  const auto paths = component.paths();
  // A configuration that every read would refuse: a busy command never
  // gets that far.
  write_file(paths.component_config, "[]");
  CommandWorld world;
  const auto begun = world.call("begin_operation", {{"kind", "update"}});
  ASSERT_TRUE(begun.answer && begun.answer->ok);
  // The input is complete and consistent: an https address, and a default route "a/m" that names a
  // listed route and model. That leaves the running operation as the reason for the refusal.
  const json input = json::parse(R"({"enabled":true,"port":10100,"codexProviderId":"quorix","defaultRoute":"a/m",)"
                                 R"("routes":[{"id":"a","label":"A","adapter":"openai-responses",)"
                                 R"("baseUrl":"https://a.example.com","models":["m"],"defaultModel":"m","enabled":true}]})");
  const std::vector<std::pair<std::string, json>> calls = {
      {"quorix_save", {{"input", input}}},
      {"quorix_sync", json::object()},
      {"quorix_restore", json::object()},
      {"quorix_select_route", {{"routeId", "a"}, {"model", "m"}}},
      {"quorix_remove_model", {{"routeId", "a"}, {"model", "m"}}},
  };
  // The operation is never ended, so it covers each of the five calls.
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(world.call(name, args).answer, err_record("operation_busy", "有正在进行的安装或更新，请稍后再保存配置"))
        << name;
  }
  // A refusal must leave no trace: no component run of any kind, no managed state created, and the
  // config's bytes unchanged.
  EXPECT_TRUE(component.calls().empty());
  EXPECT_FALSE(std::filesystem::exists(paths.managed_state));
  EXPECT_EQ(tvq::testing::read_file(paths.component_config), "[]");
}

TEST(QuorixCommands, ADriverSessionSavesSelectsRemovesSyncsAndRestores) {
  QuorixComponent component;
  component.place_shim();
  const auto paths = component.paths();
  write_file(paths.codex_config, "# mine\nmodel = \"gpt-5\"\n");
  // Plain http to a remote host is what gets this save refused. The accepted one below uses http
  // as well, but for localhost.
  const std::string refused =
      R"({"cmd":"quorix_save","args":{"input":{"enabled":true,"port":10100,"codexProviderId":"quorix",)"
      R"("defaultRoute":"a/m1","routes":[{"id":"a","label":"A","adapter":"openai-responses",)"
      R"("baseUrl":"http://a.example.com","models":["m1"],"defaultModel":"m1","enabled":true}]}}})";
  // Route a has two models so that m2 can be removed while the default m1 stays; route b gives the
  // selection somewhere else to go.
  const std::string save =
      R"({"cmd":"quorix_save","args":{"input":{"enabled":true,"port":10100,"codexProviderId":"quorix",)"
      R"("defaultRoute":"a/m1","routes":[{"id":"a","label":"A","adapter":"openai-responses",)"
      R"("baseUrl":"https://a.example.com/v1/","apiKey":"sk-a","models":["m2","m1"],"defaultModel":"m1",)"
      R"("enabled":true},{"id":"b","label":"B","adapter":"openai-responses","baseUrl":"http://localhost:8080",)"
      R"("models":["x"],"defaultModel":"x","enabled":true}]}}})";
  const auto lines = tvq::test::drive_in(
      component.sandbox(),
      refused + "\n" + save + "\n" + R"({"cmd":"quorix_select_route","args":{"routeId":"b","model":"x"}})" + "\n" +
          R"({"cmd":"quorix_remove_model","args":{"routeId":"a","model":"m2"}})" + "\n" +
          R"({"cmd":"quorix_sync"})" + "\n" + R"({"cmd":"quorix_restore"})" + "\n");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(json::parse(lines[0]), (json{{"err", {{"code", "engine_error"},
                                                  {"message", "update engine error: 非本机 Base URL 必须使用 HTTPS"}}}}))
      << lines[0];
  std::vector<json> answers;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const json line = json::parse(lines[i]);
    ASSERT_TRUE(line.contains("ok")) << lines[i];
    answers.push_back(line["ok"]);
  }
  const auto locked_routes = [](const json& status) {
    std::vector<std::string> locked;
    for (const auto& route : status["routes"]) {
      if (route["locked"].get<bool>()) locked.push_back(route["id"].get<std::string>());
    }
    return locked;
  };
  EXPECT_EQ(answers[0]["enabled"], true);
  EXPECT_EQ(answers[0]["routes"].size(), 2u);
  // Comparing the whole list also proves that route a, the default at the save, is not locked
  // after the selection moved to b.
  EXPECT_EQ(locked_routes(answers[1]), std::vector<std::string>{"b"});
  EXPECT_EQ(answers[2]["routes"][0]["models"], json::array({"m1"}));
  EXPECT_EQ(answers[3]["enabled"], true);
  EXPECT_EQ(answers[4]["enabled"], false);
  // One quorix_sync is sent, yet the component's own sync runs three times in the session; a
  // change in which commands trigger it, or how often, shows up here.
  EXPECT_EQ(component.runs_of("sync"), 3u);
  // The restore put back config.toml as it was before the sync's write.
  EXPECT_EQ(tvq::testing::read_file(paths.codex_config), tvq::testing::read_file(tvq::test::bak_of(paths.codex_config)));
  // The selection of b/x had reached the file before the sync backed it up, so the restored text
  // names "b/x" and not the "gpt-5" the test began with.
  EXPECT_NE(tvq::testing::read_file(paths.codex_config).find("model = \"b/x\""), std::string::npos);
}

}  // namespace quorix_commands_test
