// The routing status against the stand-in component: what is installed and
// how it would be installed, the service's health, the managed routes, the
// port, the relay connection and the backups.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/routing_status_records.h"
#include "src/app/routing/quorix_profile.h"
#include "src/app/routing/quorix_status.h"
#include "src/app/routing/quorix_store.h"
#include "src/app/shell/app_config.h"
#include "src/tests/patient_routing.h"
#include "src/tests/quorix_component.h"

namespace quorix_status_test {

namespace fs = std::filesystem;
namespace routing = tvq::app::routing;
using nlohmann::json;
using tvq::records::ManagedState;
using tvq::records::QuorixConnectionStatus;
using tvq::records::QuorixInstallStrategy;
using tvq::records::QuorixRoute;
using tvq::records::QuorixRuntimeState;
using tvq::records::QuorixServiceState;
using tvq::records::QuorixStatus;
using tvq::test::patient_run;
using tvq::test::QuorixComponent;
using tvq::testing::write_file;

bool supported() { return routing::current_quorix_profile().supported; }
std::string download_detail() { return supported() ? "可下载当前平台的自带运行时" : "当前系统或 CPU 暂无可用安装包"; }

void save_state(const routing::QuorixPaths& paths, const ManagedState& state) {
  ASSERT_TRUE(routing::save_managed_state(paths.managed_state, state));
}

// The package manager in PATH ("npm", or "npm.cmd" handing over to the
// stand-in on Windows).
void place_npm(QuorixComponent& component) {
  if (!QuorixComponent::on_windows()) {
    component.place_program(component.bin() / "npm");
    return;
  }
  const fs::path program = component.place_program(component.sandbox().root() / "npm target" / "npm-stand-in.exe");
  write_file(component.bin() / "npm.cmd", "@\"" + QuorixComponent::text(program) + "\" %*\r\n");
}

tvq::records::QuorixAccountSummary account() {
  tvq::records::QuorixAccountSummary summary;
  summary.user_id = 7;
  return summary;
}

void health_says(QuorixComponent& component, const json& answer) { component.script({{"health", answer}}); }

struct StatusCase {
  const char* name;
  std::function<void(QuorixComponent&, const routing::QuorixPaths&)> setup;
  std::function<void(const QuorixStatus&)> check;
};

const std::vector<StatusCase>& status_cases() {
  static const std::vector<StatusCase> cases = {
      {"nothing anywhere", [](QuorixComponent&, const routing::QuorixPaths&) {},
       [](const QuorixStatus& s) {
         EXPECT_FALSE(s.installed);
         EXPECT_FALSE(s.enabled);
         EXPECT_EQ(s.service_state, QuorixServiceState::Missing);
         EXPECT_EQ(s.error, std::nullopt);
         EXPECT_EQ(s.version, std::nullopt);
         EXPECT_EQ(s.port, 10100);
         EXPECT_EQ(s.codex_provider_id, "quorix");
         EXPECT_EQ(s.connection_status, QuorixConnectionStatus::NotConnected);
         EXPECT_EQ(s.environment.runtime_state,
                   supported() ? QuorixRuntimeState::Missing : QuorixRuntimeState::Unsupported);
         EXPECT_EQ(s.environment.install_strategy,
                   supported() ? QuorixInstallStrategy::ManagedComponent : QuorixInstallStrategy::Unavailable);
         EXPECT_EQ(s.environment.detail, download_detail());
         EXPECT_EQ(s.environment.node_version, std::nullopt);
         EXPECT_FALSE(s.environment.npm_available);
         EXPECT_FALSE(s.backup_available);
       }},
      {"only a machine-wide shim", [](QuorixComponent& c, const routing::QuorixPaths&) { c.place_shim(); },
       [](const QuorixStatus& s) {
         EXPECT_TRUE(s.installed);
         EXPECT_EQ(s.version, "2.22.0");
         // No service listens: the stand-in's health says not ok.
         EXPECT_EQ(s.service_state, QuorixServiceState::Unhealthy);
         EXPECT_EQ(s.error, "Quorix 健康检查未通过");
         EXPECT_EQ(s.environment.runtime_state, QuorixRuntimeState::System);
         EXPECT_EQ(s.environment.install_strategy, QuorixInstallStrategy::Reuse);
         EXPECT_EQ(s.environment.detail, "已发现系统 Quorix");
       }},
      {"only the private prefix",
       [](QuorixComponent& c, const routing::QuorixPaths&) {
         c.place_private_entry();
         c.place_program(c.bin() / c.node_name());
         place_npm(c);
       },
       [](const QuorixStatus& s) {
         EXPECT_TRUE(s.installed);
         EXPECT_EQ(s.environment.runtime_state, QuorixRuntimeState::PrivateNpm);
         // The private prefix alone is not reused.
         EXPECT_EQ(s.environment.install_strategy,
                   supported() ? QuorixInstallStrategy::ManagedComponent : QuorixInstallStrategy::PrivateNpm);
         EXPECT_EQ(s.environment.detail, download_detail());
         EXPECT_EQ(s.environment.node_version, "22.19.0");
         EXPECT_TRUE(s.environment.npm_available);
       }},
      {"only a Node of a supported version",
       [](QuorixComponent& c, const routing::QuorixPaths&) { c.place_program(c.bin() / c.node_name()); },
       [](const QuorixStatus& s) {
         EXPECT_FALSE(s.installed);
         EXPECT_EQ(s.environment.runtime_state, QuorixRuntimeState::Node);
         EXPECT_EQ(s.environment.install_strategy,
                   supported() ? QuorixInstallStrategy::ManagedComponent : QuorixInstallStrategy::Unavailable);
       }},
      {"an old Node",
       [](QuorixComponent& c, const routing::QuorixPaths&) {
         c.place_program(c.bin() / c.node_name());
         c.script({{"node:--version", {{"stdout", "v16.20.2\n"}, {"exit", 0}}}});
       },
       [](const QuorixStatus& s) {
         EXPECT_EQ(s.environment.node_version, "16.20.2");
         EXPECT_EQ(s.environment.runtime_state,
                   supported() ? QuorixRuntimeState::Missing : QuorixRuntimeState::Unsupported);
       }},
      {"health ok true",
       [](QuorixComponent& c, const routing::QuorixPaths&) {
         c.place_shim();
         health_says(c, {{"stdout", R"({"ok":true})"}, {"exit", 0}});
       },
       [](const QuorixStatus& s) {
         EXPECT_EQ(s.service_state, QuorixServiceState::Ready);
         EXPECT_EQ(s.error, std::nullopt);
       }},
      {"health ok as a text",
       [](QuorixComponent& c, const routing::QuorixPaths&) {
         c.place_shim();
         health_says(c, {{"stdout", R"({"ok":"true"})"}, {"exit", 0}});
       },
       [](const QuorixStatus& s) {
         EXPECT_EQ(s.service_state, QuorixServiceState::Unhealthy);
         EXPECT_EQ(s.error, "Quorix 健康检查未通过");
       }},
      {"health not an object",
       [](QuorixComponent& c, const routing::QuorixPaths&) {
         c.place_shim();
         health_says(c, {{"stdout", "[true]"}, {"exit", 0}});
       },
       [](const QuorixStatus& s) { EXPECT_EQ(s.service_state, QuorixServiceState::Unhealthy); }},
      {"health not JSON",
       [](QuorixComponent& c, const routing::QuorixPaths&) {
         c.place_shim();
         health_says(c, {{"stdout", "all good"}, {"exit", 0}});
       },
       [](const QuorixStatus& s) {
         EXPECT_EQ(s.service_state, QuorixServiceState::Unknown);
         EXPECT_EQ(s.error, "Quorix 健康检查返回无法识别的数据");
       }},
      {"health fails",
       [](QuorixComponent& c, const routing::QuorixPaths&) {
         c.place_shim();
         health_says(c, {{"stderr", "no service\n"}, {"exit", 3}});
       },
       [](const QuorixStatus& s) {
         EXPECT_EQ(s.service_state, QuorixServiceState::Stopped);
         EXPECT_EQ(s.error, "update engine error: Quorix 命令失败：no service");
       }},
      {"routes, models, locks and recorded checks",
       [](QuorixComponent& c, const routing::QuorixPaths& p) {
         c.place_shim();
         health_says(c, {{"stdout", R"({"ok":true})"}, {"exit", 0}});
         ManagedState state = tvq::test::routing_on_state({"a", "b", "gone"});
         state.port = 12000;
         state.codex_provider_id = "mine";
         state.locked_route = "a";
         state.route_health = {{"a/ma", "verified"}, {"b/mb", "verified"}, {"a", "offline"}};
         save_state(p, state);
         write_file(p.component_config,
                    json{{"providers",
                          {{"a", {{"label", "Alpha"}, {"apiKey", " k "}, {"baseUrl", "https://a"}, {"defaultModel", "ma"}}},
                           {"b", {{"disabled", true}, {"apiKey", "k"}, {"adapter", ""}, {"defaultModel", "mb"}}},
                           {"c", {{"apiKey", "  "}, {"label", 3}}}}},
                         {"customModels",
                          {{{"provider", "a"}, {"modelId", "m1"}},
                           {{"provider", "a"}, {"modelId", "m2"}},
                           {{"provider", "a"}},
                           {{"provider", "a"}, {"modelId", "m1"}},
                           {{"provider", "b"}, {"modelId", "mb"}},
                           {{"provider", "gone"}, {"modelId", "g"}}}}}
                        .dump());
       },
       [](const QuorixStatus& s) {
         const std::vector<QuorixRoute> routes = {
             {"a", "Alpha", "openai-responses", "https://a", "ma", {"m1", "m2", "m1"}, true, true, "verified", true},
             {"b", "b", "", "", "mb", {"mb"}, false, true, "offline", false},
         };
         EXPECT_EQ(s.routes, routes);
         EXPECT_EQ(tvq::records::quorix_model_count(s.routes), 4u);
         EXPECT_TRUE(s.enabled);
         EXPECT_EQ(s.port, 12000);
         EXPECT_EQ(s.codex_provider_id, "mine");
         // Routing on without a relay connection.
         EXPECT_EQ(s.connection_status, QuorixConnectionStatus::Error);
       }},
      {"an unchecked route with and without a key",
       [](QuorixComponent&, const routing::QuorixPaths& p) {
         ManagedState state;
         state.managed_provider_ids = {"k", "n"};
         save_state(p, state);
         write_file(p.component_config, json{{"port", 13000},
                                             {"providers", {{"k", {{"apiKey", "x"}}}, {"n", {{"apiKey", " "}}}}}}
                                            .dump());
       },
       [](const QuorixStatus& s) {
         ASSERT_EQ(s.routes.size(), 2u);
         EXPECT_EQ(s.routes[0].availability, "configured");
         EXPECT_EQ(s.routes[1].availability, "unknown");
         EXPECT_EQ(s.port, 13000);
         EXPECT_EQ(s.connection_status, QuorixConnectionStatus::NotConnected);
       }},
      {"a port out of range falls back to the state's",
       [](QuorixComponent&, const routing::QuorixPaths& p) {
         ManagedState state;
         state.port = 12001;
         save_state(p, state);
         write_file(p.component_config, json{{"port", 70000}}.dump());
       },
       [](const QuorixStatus& s) { EXPECT_EQ(s.port, 12001); }},
      {"signed out with routing on",
       [](QuorixComponent&, const routing::QuorixPaths& p) {
         ManagedState state = tvq::test::routing_on_state();
         state.signed_out = true;
         save_state(p, state);
       },
       [](const QuorixStatus& s) { EXPECT_EQ(s.connection_status, QuorixConnectionStatus::SignedOut); }},
      {"connected with a ready service and a route",
       [](QuorixComponent& c, const routing::QuorixPaths& p) {
         c.place_shim();
         health_says(c, {{"stdout", R"({"ok":true})"}, {"exit", 0}});
         ManagedState state = tvq::test::routing_on_state({"a"});
         state.connection = account();
         save_state(p, state);
         write_file(p.component_config, json{{"providers", {{"a", {{"defaultModel", "m"}}}}}}.dump());
       },
       [](const QuorixStatus& s) {
         EXPECT_EQ(s.connection_status, QuorixConnectionStatus::Connected);
         ASSERT_TRUE(s.account);
         EXPECT_EQ(s.account->user_id, 7);
       }},
      {"connected but no route",
       [](QuorixComponent&, const routing::QuorixPaths& p) {
         ManagedState state;
         state.port = 10100;
         state.connection = account();
         save_state(p, state);
       },
       [](const QuorixStatus& s) { EXPECT_EQ(s.connection_status, QuorixConnectionStatus::Error); }},
      {"a backup of config.toml",
       [](QuorixComponent&, const routing::QuorixPaths& p) {
         write_file(p.codex_config.string() + ".bak", "model = 'x'\n");
         fs::create_directories(p.component_config.string() + ".bak");
       },
       [](const QuorixStatus& s) { EXPECT_TRUE(s.backup_available); }},
      {"a backup folder is no backup",
       [](QuorixComponent&, const routing::QuorixPaths& p) {
         fs::create_directories(p.component_config.string() + ".bak");
         fs::create_directories(p.codex_config.string() + ".bak");
       },
       [](const QuorixStatus& s) { EXPECT_FALSE(s.backup_available); }},
  };
  return cases;
}

TEST(QuorixStatusTable, EveryCase) {
  for (const auto& c : status_cases()) {
    SCOPED_TRACE(c.name);
    QuorixComponent component;
    const auto paths = component.paths();
    c.setup(component, paths);
    const auto status = routing::collect_status(paths, patient_run);
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(status->config_path, tvq::platform::path_to_utf8(paths.component_config));
    EXPECT_EQ(status->catalog_path, tvq::platform::path_to_utf8(paths.catalog));
    EXPECT_EQ(status->environment.platform, routing::current_quorix_profile().platform_text);
    EXPECT_EQ(status->environment.architecture, tvq::app_config::build_arch);
    c.check(*status);
  }
}

TEST(QuorixStatusTable, AComponentConfigurationThatIsNotJsonFailsTheStatus) {
  QuorixComponent component;
  const auto paths = component.paths();
  write_file(paths.component_config, "{ nope");
  const auto status = routing::collect_status(paths, patient_run);
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().text.starts_with("Quorix 配置不是有效 JSON：")) << status.error().text;
}

TEST(QuorixStatusHelpers, CountsManagedModelsAndReadsHealthOutput) {
  const json custom = {{{"provider", "a"}, {"modelId", "x"}}, {{"provider", "b"}}, {{"provider", 1}}, 3,
                       {{"provider", "c"}, {"modelId", "y"}}};
  const std::vector<std::string> managed = {"a", "b"};
  EXPECT_EQ(routing::count_managed_models(custom, managed), 2u);
  EXPECT_EQ(routing::count_managed_models(json::object(), managed), 0u);
  EXPECT_EQ(routing::route_models(custom, "a"), std::vector<std::string>{"x"});
  EXPECT_EQ(routing::read_health_output(" {\"ok\": true} \n"),
            (routing::HealthVerdict{QuorixServiceState::Ready, std::nullopt}));
  EXPECT_EQ(routing::read_health_output(""),
            (routing::HealthVerdict{QuorixServiceState::Unknown, "Quorix 健康检查返回无法识别的数据"}));
}

}  // namespace quorix_status_test
