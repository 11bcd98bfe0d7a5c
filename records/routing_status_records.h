#pragma once
// What the routing panel draws from: the routing status that every `quorix_`
// command but the route check answers with, and the route check's own
// answer. Written in compact form only, every key every time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/account_summary_records.h"
#include "records/json_writer.h"

namespace tvq::records {

// The outcome of running the component's "health --json".
enum class QuorixServiceState : std::uint8_t { Missing, Stopped, Ready, Unhealthy, Unknown };
enum class QuorixConnectionStatus : std::uint8_t { SignedOut, NotConnected, Error, Connected };
// Which runtime was found, in the order it is looked for.
enum class QuorixRuntimeState : std::uint8_t { Managed, PrivateNpm, System, Node, Missing, Unsupported };
enum class QuorixInstallStrategy : std::uint8_t { Reuse, ManagedComponent, PrivateNpm, Unavailable };

// The front end compares these texts exactly ("privateNpm", "signedOut", ...).
std::string_view quorix_service_state_text(QuorixServiceState state);
std::string_view quorix_connection_status_text(QuorixConnectionStatus status);
std::string_view quorix_runtime_state_text(QuorixRuntimeState state);
std::string_view quorix_install_strategy_text(QuorixInstallStrategy strategy);

struct QuorixRoute {
  std::string id;
  std::string label;
  std::string adapter;
  std::string base_url;
  std::string default_model;
  std::vector<std::string> models;
  bool enabled = true;
  bool api_key_configured = false;  // the key itself never leaves the back end
  std::string availability;          // "offline", "configured", "unknown" or a recorded check
  bool locked = false;
  friend bool operator==(const QuorixRoute&, const QuorixRoute&) = default;
};

struct QuorixEnvironment {
  std::string platform;      // as the build names it: "windows"
  std::string architecture;  // "x86_64"
  bool supported = false;
  QuorixRuntimeState runtime_state = QuorixRuntimeState::Missing;
  QuorixInstallStrategy install_strategy = QuorixInstallStrategy::Unavailable;
  std::optional<std::string> node_version;  // without the leading "v"
  bool npm_available = false;
  std::string detail;  // one line for the panel
  friend bool operator==(const QuorixEnvironment&, const QuorixEnvironment&) = default;
};

struct QuorixStatus {
  bool enabled = false;
  bool installed = false;
  std::optional<std::string> version;
  std::uint16_t port = 0;
  QuorixServiceState service_state = QuorixServiceState::Missing;
  std::string codex_provider_id;
  std::string config_path;   // display text
  std::string catalog_path;  // display text
  std::vector<QuorixRoute> routes;  // `modelCount` is counted from these
  bool backup_available = false;
  std::optional<std::string> error;
  QuorixConnectionStatus connection_status = QuorixConnectionStatus::NotConnected;
  std::optional<QuorixAccountSummary> account;
  QuorixEnvironment environment;
  friend bool operator==(const QuorixStatus&, const QuorixStatus&) = default;
};

// The result of `quorix_check_route`.
struct RouteAvailability {
  std::string route_id;
  std::string model;
  bool available = false;
  std::string detail;
  std::uint64_t checked_at_unix = 0;  // written as a text of digits; 0 before 1970
  friend bool operator==(const RouteAvailability&, const RouteAvailability&) = default;
};

// The number of models over all routes.
std::uint64_t quorix_model_count(const std::vector<QuorixRoute>& routes);

std::string write_quorix_status(const QuorixStatus& status);
void write_quorix_status(JsonWriter& writer, const QuorixStatus& status);
std::string write_route_availability(const RouteAvailability& availability);

}  // namespace tvq::records
