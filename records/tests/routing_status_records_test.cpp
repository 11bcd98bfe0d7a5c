/*
 * Checks the JSON text written for the routing status, for its enumerations and for the result of
 * a route check. Each test fills records by hand and compares the complete compact output, which
 * fixes key order, escaping and the use of null for absent values. The status tests cover two
 * extremes, one with almost everything at its default and one with routes, an account and an
 * error. An environment record and its expected text are kept side by side as a pair for the
 * second of these.
 */
#include <gtest/gtest.h>

#include <string>

#include "records/routing_status_records.h"

using namespace tvq::records;

namespace {

// Has to stay in step with environment_text below: a value changed in one must be changed in the
// other, or the connected-status test fails.
QuorixEnvironment windows_environment() {
  return {"windows", "x86_64", true, QuorixRuntimeState::Managed, QuorixInstallStrategy::Reuse,
          "22.19.0", true,       "已发现 Manager 自带运行时"};
}

constexpr std::string_view environment_text =
    R"({"platform":"windows","architecture":"x86_64","supported":true,"runtimeState":"managed",)"
    R"("installStrategy":"reuse","nodeVersion":"22.19.0","npmAvailable":true,"detail":"已发现 Manager 自带运行时"})";

}  // namespace

TEST(QuorixStatus, NothingFoundWritesEveryKeyWithNulls) {
  // Fields not assigned below keep their defaults, and the output shows them: service state
  // missing, connection notConnected, no routes and a null account. The environment is set in
  // full, so its unsupported and unavailable texts come from this test and not from defaults.
  QuorixStatus status;
  status.port = 10100;
  status.codex_provider_id = "quorix";
  status.config_path = R"(C:\Users\lin\.quorix\config.json)";
  status.catalog_path = R"(C:\Users\lin\.codex\quorix-catalog.json)";
  status.environment = {"linux", "aarch64", false, QuorixRuntimeState::Unsupported,
                        QuorixInstallStrategy::Unavailable, std::nullopt, false, "当前系统或 CPU 暂无可用安装包"};
  EXPECT_EQ(write_quorix_status(status),
            R"({"enabled":false,"installed":false,"version":null,"port":10100,"serviceState":"missing",)"
            R"("codexProviderId":"quorix","configPath":"C:\\Users\\lin\\.quorix\\config.json",)"
            R"("catalogPath":"C:\\Users\\lin\\.codex\\quorix-catalog.json","modelCount":0,"routes":[],)"
            R"("backupAvailable":false,"error":null,"connectionStatus":"notConnected","account":null,)"
            R"("environment":{"platform":"linux","architecture":"aarch64","supported":false,)"
            R"("runtimeState":"unsupported","installStrategy":"unavailable","nodeVersion":null,)"
            R"("npmAvailable":false,"detail":"当前系统或 CPU 暂无可用安装包"}})");
}

TEST(QuorixStatus, ConnectedStatusWithRoutesAndAccount) {
  QuorixStatus status;
  status.enabled = true;
  status.installed = true;
  status.version = "1.4.0";
  status.port = 65535;
  status.service_state = QuorixServiceState::Unhealthy;
  status.codex_provider_id = "quorix";
  status.config_path = "/c";
  status.catalog_path = "/k";
  // The model count is not set anywhere; the writer adds up the models of the routes. Two plus
  // three gives the 5 expected below, so the disabled second route counts too.
  status.routes = {
      {"zorv-openai", "GPT \"main\"", "openai-responses", "https://r/v1", "gpt-5", {"gpt-5", "gpt-5-mini"}, true,
       true, "verified", true},
      {"b", "b", "", "", "", {"x", "y", "z"}, false, false, "offline", false},
  };
  status.backup_available = true;
  status.error = "Quorix 健康检查未通过\n\x1b";
  // An error status together with an account shows that the account is written whenever it is set,
  // whatever the connection status says.
  status.connection_status = QuorixConnectionStatus::Error;
  status.account = QuorixAccountSummary{9, "Lin", "l@example.com", -0.5, {}};
  status.environment = windows_environment();
  // The adjacent raw literals join into one before the + applies. The string_view is converted to
  // std::string because a plain literal and a string_view have no + in common before C++26.
  EXPECT_EQ(write_quorix_status(status),
            R"({"enabled":true,"installed":true,"version":"1.4.0","port":65535,"serviceState":"unhealthy",)"
            R"("codexProviderId":"quorix","configPath":"/c","catalogPath":"/k","modelCount":5,"routes":[)"
            R"({"id":"zorv-openai","label":"GPT \"main\"","adapter":"openai-responses","baseUrl":"https://r/v1",)"
            R"("defaultModel":"gpt-5","models":["gpt-5","gpt-5-mini"],"enabled":true,"apiKeyConfigured":true,)"
            R"("availability":"verified","locked":true},)"
            R"({"id":"b","label":"b","adapter":"","baseUrl":"","defaultModel":"","models":["x","y","z"],)"
            R"("enabled":false,"apiKeyConfigured":false,"availability":"offline","locked":false}],)"
            R"("backupAvailable":true,"error":"Quorix 健康检查未通过\n\u001b","connectionStatus":"error",)"
            R"("account":{"userId":9,"displayName":"Lin","email":"l@example.com","balance":-0.5,"subscriptions":[]},)"
            R"("environment":)" + std::string(environment_text) + "}");
}

TEST(QuorixStatus, EnumerationTexts) {
  // These texts are the values that appear in the status JSON. Names of several words are in camel
  // case, such as signedOut and managedComponent, so renaming an enumerator must not alter its
  // text.
  const std::pair<QuorixServiceState, std::string_view> services[] = {
      {QuorixServiceState::Missing, "missing"}, {QuorixServiceState::Stopped, "stopped"},
      {QuorixServiceState::Ready, "ready"},     {QuorixServiceState::Unhealthy, "unhealthy"},
      {QuorixServiceState::Unknown, "unknown"}};
  for (const auto& [state, text] : services) EXPECT_EQ(quorix_service_state_text(state), text);
  const std::pair<QuorixConnectionStatus, std::string_view> connections[] = {
      {QuorixConnectionStatus::SignedOut, "signedOut"}, {QuorixConnectionStatus::NotConnected, "notConnected"},
      {QuorixConnectionStatus::Error, "error"}, {QuorixConnectionStatus::Connected, "connected"}};
  for (const auto& [status, text] : connections) EXPECT_EQ(quorix_connection_status_text(status), text);
  const std::pair<QuorixRuntimeState, std::string_view> runtimes[] = {
      {QuorixRuntimeState::Managed, "managed"}, {QuorixRuntimeState::PrivateNpm, "privateNpm"},
      {QuorixRuntimeState::System, "system"},   {QuorixRuntimeState::Node, "node"},
      {QuorixRuntimeState::Missing, "missing"}, {QuorixRuntimeState::Unsupported, "unsupported"}};
  for (const auto& [state, text] : runtimes) EXPECT_EQ(quorix_runtime_state_text(state), text);
  const std::pair<QuorixInstallStrategy, std::string_view> strategies[] = {
      {QuorixInstallStrategy::Reuse, "reuse"},
      {QuorixInstallStrategy::ManagedComponent, "managedComponent"},
      {QuorixInstallStrategy::PrivateNpm, "privateNpm"},
      {QuorixInstallStrategy::Unavailable, "unavailable"}};
  for (const auto& [strategy, text] : strategies) EXPECT_EQ(quorix_install_strategy_text(strategy), text);
}

TEST(RouteAvailability, CheckedAtIsATextOfDigits) {
  // The time goes in as a number and comes out in quotes, so a consumer has to parse a string.
  EXPECT_EQ(write_route_availability({"zorv-openai", "gpt-5", true, "路由验证成功", 1767225600}),
            R"({"routeId":"zorv-openai","model":"gpt-5","available":true,"detail":"路由验证成功",)"
            R"("checkedAt":"1767225600"})");
  // Time 0 is written as "0" and not as null or an empty string, and quotes inside the detail are
  // escaped.
  EXPECT_EQ(write_route_availability({"a", "m", false, "HTTP 401: \"bad key\"", 0}),
            R"({"routeId":"a","model":"m","available":false,"detail":"HTTP 401: \"bad key\"","checkedAt":"0"})");
}
