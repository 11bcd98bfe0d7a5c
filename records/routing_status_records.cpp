/*
 * Writes the routing status and the route check's answer as JSON text, one way only: no record is
 * read here. The status writer opens one object and hands the nested routes, account and
 * environment to helpers that write into the same writer, so key order in the text is call order
 * in the code. Enum values go out as the texts of the tables below.
 */
#include "records/routing_status_records.h"

#include <fmt/format.h>

#include "records/record_reader.h"

namespace tvq::records {

// The texts stand in the order of the enumerators, so `Ready`, with value 2, pairs with the third
// text, "ready". A new enumerator needs its text at the same position and a larger array size.
template <>
struct EnumSchema<QuorixServiceState> {
  static constexpr std::array<std::string_view, 5> texts = {"missing", "stopped", "ready", "unhealthy",
                                                            "unknown"};
};
template <>
struct EnumSchema<QuorixConnectionStatus> {
  static constexpr std::array<std::string_view, 4> texts = {"signedOut", "notConnected", "error", "connected"};
};
template <>
struct EnumSchema<QuorixRuntimeState> {
  static constexpr std::array<std::string_view, 6> texts = {"managed", "privateNpm", "system",
                                                            "node",    "missing",    "unsupported"};
};
template <>
struct EnumSchema<QuorixInstallStrategy> {
  static constexpr std::array<std::string_view, 4> texts = {"reuse", "managedComponent", "privateNpm",
                                                            "unavailable"};
};

// These wrappers give other files the texts while the tables stay private to this source file.
std::string_view quorix_service_state_text(QuorixServiceState state) { return enum_text(state); }
std::string_view quorix_connection_status_text(QuorixConnectionStatus status) { return enum_text(status); }
std::string_view quorix_runtime_state_text(QuorixRuntimeState state) { return enum_text(state); }
std::string_view quorix_install_strategy_text(QuorixInstallStrategy strategy) { return enum_text(strategy); }

// Counts list entries, not distinct models: routes with 2 and 3 models give 5 even if they share a
// name. Disabled routes count too, and no routes give 0.
std::uint64_t quorix_model_count(const std::vector<QuorixRoute>& routes) {
  std::uint64_t count = 0;
  for (const auto& route : routes) count += route.models.size();
  return count;
}

namespace {

// Writes one complete object, so it must be called where a value is due, such as inside the open
// `routes` array. Of the API key, only the flag that one is configured goes out.
void write_route(JsonWriter& w, const QuorixRoute& route) {
  w.begin_object();
  w.member("id", route.id);
  w.member("label", route.label);
  w.member("adapter", route.adapter);
  w.member("baseUrl", route.base_url);
  w.member("defaultModel", route.default_model);
  w.member("models", route.models);
  w.member("enabled", route.enabled);
  w.member("apiKeyConfigured", route.api_key_configured);
  w.member("availability", route.availability);
  w.member("locked", route.locked);
  w.end_object();
}

void write_environment(JsonWriter& w, const QuorixEnvironment& env) {
  w.begin_object();
  w.member("platform", env.platform);
  w.member("architecture", env.architecture);
  w.member("supported", env.supported);
  w.member("runtimeState", enum_text(env.runtime_state));
  w.member("installStrategy", enum_text(env.install_strategy));
  w.member("nodeVersion", env.node_version);
  w.member("npmAvailable", env.npm_available);
  w.member("detail", env.detail);
  w.end_object();
}

}  // namespace

void write_quorix_status(JsonWriter& w, const QuorixStatus& status) {
  w.begin_object();
  w.member("enabled", status.enabled);
  w.member("installed", status.installed);
  w.member("version", status.version);
  w.member("port", status.port);
  w.member("serviceState", enum_text(status.service_state));
  w.member("codexProviderId", status.codex_provider_id);
  w.member("configPath", status.config_path);
  w.member("catalogPath", status.catalog_path);
  // Computed from the same list that is written next, so the count cannot disagree with the
  // routes.
  w.member("modelCount", quorix_model_count(status.routes));
  w.key("routes");
  w.begin_array();
  for (const auto& route : status.routes) write_route(w, route);
  w.end_array();
  w.member("backupAvailable", status.backup_available);
  w.member("error", status.error);
  w.member("connectionStatus", enum_text(status.connection_status));
  // The key is written before the test because it must appear in both cases; exactly one value,
  // the account or null, then follows it.
  w.key("account");
  if (status.account) {
    write_account_summary(w, *status.account);
  } else {
    w.null_value();
  }
  w.key("environment");
  write_environment(w, status.environment);
  w.end_object();
}

// The reserve only spares early reallocations; a longer status still fits, as the string grows.
std::string write_quorix_status(const QuorixStatus& status) {
  std::string out;
  out.reserve(512);
  JsonWriter writer(out);
  write_quorix_status(writer, status);
  return out;
}

std::string write_route_availability(const RouteAvailability& availability) {
  std::string out;
  out.reserve(128);
  JsonWriter w(out);
  w.begin_object();
  w.member("routeId", availability.route_id);
  w.member("model", availability.model);
  w.member("available", availability.available);
  w.member("detail", availability.detail);
  // Formatted to text first so that the value goes out as a JSON string: 1700000000 becomes
  // "1700000000", in quotes.
  w.member("checkedAt", fmt::format("{}", availability.checked_at_unix));
  w.end_object();
  return out;
}

}  // namespace tvq::records
