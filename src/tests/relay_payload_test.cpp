// A relay payload becoming the component's routes, and the sign-out, run
// against the stand-in component (its health scripted, so no port is
// touched): labels, the default route, the provider limits, the recorded
// account, a default route that does not answer, and the command's busy
// refusal.

#include "src/app/routing/relay_payload.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/install_payload_records.h"
#include "src/app/core/service_addresses.h"
#include "src/app/routing/quorix_store.h"
#include "src/tests/command_world.h"
#include "src/tests/patient_routing.h"
#include "src/tests/quorix_component.h"
#include "src/tests/route_files.h"
#include "testing/file_system.h"

namespace relay_payload_test {

namespace routing = tvq::app::routing;
using nlohmann::json;
using tvq::errors::ManagerError;
using tvq::records::CodexInstallPayload;
using tvq::records::CodexInstallProvider;
using tvq::test::patient_run;
using tvq::test::QuorixComponent;

CodexInstallProvider provider(std::string platform, std::string id, std::string adapter = "openai-responses") {
  return {.platform = std::move(platform),
          .provider = id,
          .api_key = "sk-" + id + "-secret",
          .adapter = std::move(adapter),
          .base_url = "https://" + id + ".relay.example.com/v1",
          .models = {id + "-large", id + "-small"},
          .recommended_model = id + "-small"};
}

tvq::records::QuorixAccountSummary account() {
  tvq::records::QuorixAccountSummary summary;
  summary.user_id = 7;
  summary.display_name = "Relay User";
  summary.email = "user@example.com";
  summary.balance = 12.5;
  return summary;
}

CodexInstallPayload payload(std::vector<CodexInstallProvider> providers, bool with_account = true) {
  CodexInstallPayload out;
  out.providers = std::move(providers);
  if (with_account) out.account = account();
  return out;
}

TEST(RelayPayload, LabelsComeFromTheExactPlatformName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"openai", "GPT"},    {"anthropic", "Claude"}, {"grok", "Grok"}, {"OpenAI", "ZORV"},
      {"Grok", "ZORV"},     {"", "ZORV"},            {"gemini", "ZORV"}, {" openai", "ZORV"},
  };
  for (const auto& [platform, label] : cases) EXPECT_EQ(routing::model_family_label(platform), label) << platform;
}

TEST(RelayPayload, TheDefaultRouteIsTheFirstOpenaiIdElseTheFirstRoute) {
  struct Case {
    std::vector<CodexInstallProvider> providers;
    std::string default_route;
  };
  const std::vector<Case> cases = {
      {{provider("anthropic", "claude"), provider("openai", "openai")}, "openai/openai-small"},
      {{provider("anthropic", "claude"), provider("openai", "gpt")}, "claude/claude-small"},
      {{provider("x", "OpenAI"), provider("y", "b")}, "OpenAI/OpenAI-small"},
      {{provider("grok", "openai"), provider("openai", "openai")}, "openai/openai-small"},
  };
  for (const auto& c : cases) {
    const auto input = routing::relay_config_input(payload(c.providers));
    ASSERT_TRUE(input);
    EXPECT_EQ(input->default_route, c.default_route);
  }
  const auto input = routing::relay_config_input(payload({provider("anthropic", "claude")}));
  ASSERT_TRUE(input);
  const tvq::records::QuorixConfigInput expected{
      .enabled = true,
      .port = 10100,
      .codex_provider_id = "quorix",
      .default_route = "claude/claude-small",
      .routes = {{.id = "claude",
                  .label = "Claude",
                  .adapter = "openai-responses",
                  .base_url = "https://claude.relay.example.com/v1",
                  .api_key = "sk-claude-secret",
                  .models = {"claude-large", "claude-small"},
                  .default_model = "claude-small",
                  .enabled = true}}};
  EXPECT_EQ(*input, expected);

  // A test run that moved the service off its fixed port gets its own.
  const auto before = tvq::app::service_addresses();
  auto moved = before;
  moved.routing_service_port = 45012;
  tvq::app::install_test_service_addresses(moved);
  const auto on_moved = routing::relay_config_input(payload({provider("anthropic", "claude")}));
  tvq::app::install_test_service_addresses(before);
  ASSERT_TRUE(on_moved);
  EXPECT_EQ(on_moved->port, 45012);
}

TEST(RelayPayload, OneToThirtyTwoProvidersArePassedOn) {
  const auto many = [](std::size_t count) {
    std::vector<CodexInstallProvider> providers;
    for (std::size_t i = 0; i < count; ++i) providers.push_back(provider("openai", "r" + std::to_string(i)));
    return payload(providers);
  };
  EXPECT_TRUE(routing::relay_config_input(many(1)));
  EXPECT_TRUE(routing::relay_config_input(many(32)));
  for (const std::size_t refused : {std::size_t{0}, std::size_t{33}}) {
    EXPECT_EQ(routing::relay_config_input(many(refused)),
              std::unexpected(ManagerError::engine("ZORVAPI 未返回可用多模型路由")))
        << refused;
  }
  // Refused before anything is looked at or written.
  QuorixComponent component;
  component.place_shim();
  EXPECT_EQ(routing::apply_relay_payload(many(33), patient_run),
            std::unexpected(ManagerError::engine("ZORVAPI 未返回可用多模型路由")));
  EXPECT_TRUE(component.calls().empty());
  const auto files = tvq::test::routing_files(component.paths());
  for (const auto& [name, bytes] : files.bytes) EXPECT_FALSE(bytes) << name;
}

class AppliedPayload : public ::testing::Test {
 protected:
  AppliedPayload() {
    component_.place_shim();
    component_.script({{"health", {{"stdout", R"({"ok":true})"}, {"exit", 0}}}});
  }
  tvq::records::ManagedState state() const { return routing::load_managed_state(component_.paths().managed_state); }

  QuorixComponent component_;
};

TEST_F(AppliedPayload, ThreeFamiliesBecomeThreeEnabledRoutesAndTheAccountIsConnected) {
  const auto status = routing::apply_relay_payload(
      payload({provider("openai", "openai"), provider("anthropic", "claude"), provider("grok", "grok")}), patient_run);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_TRUE(status->enabled);
  EXPECT_EQ(status->port, 10100);
  EXPECT_EQ(status->codex_provider_id, "quorix");
  EXPECT_EQ(status->connection_status, tvq::records::QuorixConnectionStatus::Connected);
  EXPECT_EQ(status->account, account());
  EXPECT_EQ(status->error, std::nullopt);
  ASSERT_EQ(status->routes.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> shown = {{"openai", "GPT"}, {"claude", "Claude"}, {"grok", "Grok"}};
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(status->routes[i].id, shown[i].first);
    EXPECT_EQ(status->routes[i].label, shown[i].second);
    EXPECT_TRUE(status->routes[i].enabled);
    EXPECT_TRUE(status->routes[i].api_key_configured);
    EXPECT_EQ(status->routes[i].default_model, shown[i].first + "-small");
  }
  // The default route was checked and its outcome recorded.
  EXPECT_EQ(status->routes[0].availability, "verified");

  const auto paths = component_.paths();
  const json config = json::parse(tvq::testing::read_file(paths.component_config));
  EXPECT_EQ(config["providers"]["claude"]["apiKey"], "sk-claude-secret");
  EXPECT_EQ(config["providers"]["claude"]["baseUrl"], "https://claude.relay.example.com/v1");
  EXPECT_EQ(config["port"], 10100);
  EXPECT_EQ(config["defaultProvider"], "openai");
  const auto kept = state();
  EXPECT_EQ(kept.connection, account());
  EXPECT_FALSE(kept.signed_out);
  EXPECT_TRUE(kept.enabled);
  EXPECT_EQ(kept.managed_provider_ids, (std::vector<std::string>{"openai", "claude", "grok"}));
  EXPECT_NE(tvq::testing::read_file(paths.codex_config).find("model = \"openai/openai-small\""), std::string::npos);
}

TEST_F(AppliedPayload, APayloadWithoutAccountLeavesNoConnectionButNotSignedOut) {
  auto seeded = tvq::test::routing_on_state();
  seeded.signed_out = true;
  seeded.connection = account();
  ASSERT_TRUE(routing::save_managed_state(component_.paths().managed_state, seeded));
  const auto status = routing::apply_relay_payload(payload({provider("openai", "openai")}, false), patient_run);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(state().connection, std::nullopt);
  EXPECT_FALSE(state().signed_out);
  EXPECT_EQ(status->account, std::nullopt);
  EXPECT_EQ(status->connection_status, tvq::records::QuorixConnectionStatus::Error);
}

TEST_F(AppliedPayload, ADefaultRouteThatDoesNotAnswerStillSucceedsWithAnErrorStatus) {
  component_.script({{"health", {{"stdout", R"({"ok":true})"}, {"exit", 0}}},
                     {"access", {{"stderr", "upstream refused the key"}, {"exit", 1}}}});
  const auto status = routing::apply_relay_payload(
      payload({provider("anthropic", "claude"), provider("openai", "openai")}), patient_run);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->connection_status, tvq::records::QuorixConnectionStatus::Error);
  EXPECT_EQ(status->error, "模型已同步，但默认路由验证失败：update engine error: Quorix 命令失败：upstream refused the key");
  EXPECT_EQ(state().route_health.at("openai/openai-small"), "offline");
  EXPECT_EQ(state().connection, account());
}

TEST_F(AppliedPayload, ARouteTheSaveRefusesFailsTheWholeApplication) {
  const auto status =
      routing::apply_relay_payload(payload({provider("openai", "openai", "anthropic-messages")}), patient_run);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, ManagerError::Kind::Engine);
  EXPECT_EQ(state().connection, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(component_.paths().component_config));
}

TEST_F(AppliedPayload, SigningOutSwitchesRoutingOffAndKeepsTheRoutes) {
  ASSERT_TRUE(
      routing::apply_relay_payload(payload({provider("openai", "openai"), provider("grok", "grok")}), patient_run));
  const auto paths = component_.paths();
  const std::string config_before = tvq::testing::read_file(paths.component_config);
  const std::string toml_before = tvq::testing::read_file(paths.codex_config);
  const auto state_before = state();
  tvq::test::CommandWorld world;
  for (int round = 0; round < 2; ++round) {
    const json status = tvq::test::ok_value(world.call("quorix_disconnect_zorv"));
    EXPECT_EQ(status["enabled"], false) << round;
    EXPECT_EQ(status["connectionStatus"], "signedOut") << round;
    EXPECT_EQ(status["account"], nullptr) << round;
    EXPECT_EQ(status["routes"].size(), 2u) << round;
    auto expected = state_before;
    expected.connection.reset();
    expected.enabled = false;
    expected.signed_out = true;
    EXPECT_EQ(state(), expected) << round;
  }
  EXPECT_EQ(tvq::testing::read_file(paths.component_config), config_before);
  EXPECT_EQ(tvq::testing::read_file(paths.codex_config), toml_before);
  EXPECT_EQ(component_.runs_of("service"), 0u);
}

TEST(RelayCommands, RefusedWhileAnInstallRunsBeforeAnythingChanges) {
  QuorixComponent component;
  component.place_shim();
  const auto paths = component.paths();
  auto seeded = tvq::test::routing_on_state({"a"});
  seeded.connection = account();
  ASSERT_TRUE(routing::save_managed_state(paths.managed_state, seeded));
  const auto files_before = tvq::test::routing_files(paths);
  tvq::test::CommandWorld world;
  EXPECT_EQ(world.call("quorix_connect_zorv").answer,
            tvq::test::err_text("invalid args `code` for command `quorix_connect_zorv`: command quorix_connect_zorv "
                                "missing required key code"));
  const auto begun = world.call("begin_operation", {{"kind", "update"}});
  ASSERT_TRUE(begun.answer && begun.answer->ok);
  const auto busy = tvq::test::err_record("operation_busy", "有正在进行的安装或更新，请稍后再保存配置");
  EXPECT_EQ(world.call("quorix_disconnect_zorv").answer, busy);
  EXPECT_EQ(world.call("quorix_connect_zorv", {{"code", "qxr_" + std::string(48, 'a')}}).answer, busy);
  EXPECT_EQ(tvq::test::routing_files(paths), files_before);
  EXPECT_TRUE(component.calls().empty());
}

}  // namespace relay_payload_test
