#pragma once
// Bringing the routing service up and judging it: the start that waits until
// the service answers, the check of one route and model through the
// component, and the guard every Codex launch passes while multi-model
// routing is on (Codex would otherwise start against a provider that does
// not answer).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "records/routing_status_records.h"
#include "src/app/routing/quorix_cli.h"
#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

inline constexpr std::string_view service_start_timeout_text = "Quorix 服务启动超时，请稍后重试";
inline constexpr std::string_view route_check_success_text = "路由验证成功";
inline constexpr std::string_view launch_refused_text =
    "Quorix 多模型已启用，但服务未 ready；为避免 Codex 启动后不可用，已阻止启动。请先修复或恢复备份。";

// How a start waits for the service: the clock and the sleeper are the
// caller's, so tests reach the deadline at once.
struct ServiceWait {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds pause) {
    std::this_thread::sleep_for(pause);
  };
  std::chrono::nanoseconds limit = std::chrono::seconds(30);
  std::chrono::milliseconds interval{300};
};

struct ServiceOptions {
  QuorixRunOptions run;
  ServiceWait wait;
};

// Runs "service" (under the subcommand deadline), then collects the status
// until it is ready or the wait's limit has passed; it is collected at
// least once. On the limit: the status's error, else the timeout text.
std::expected<records::QuorixStatus, ManagerError> start_service(const ServiceOptions& options = {});
// The same with the command a caller has just found: a search again would
// probe the component's programs once more, and one probe slow beyond its
// deadline (a loaded machine) would report a component found a moment ago
// as not installed.
std::expected<records::QuorixStatus, ManagerError> start_service(const QuorixCommand& command,
                                                                 const ServiceOptions& options = {});

// Checks "<id>/<model>" (both trimmed and validated) with the component's
// access test. A failed test is an answer, not a failure; the outcome is
// recorded in the managed state's route health under the routing lock
// (a failed save is ignored).
std::expected<records::RouteAvailability, ManagerError> check_route(std::string_view route_id, std::string_view model,
                                                                    const QuorixRunOptions& options = {});

// Whole seconds since the Unix epoch; 0 before it.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point when);

// Success when routing is off or its service is ready with models and a
// catalogue; otherwise starts the service and judges again. A component
// configuration that cannot be read does not refuse a launch while the
// managed state says routing is off.
std::expected<void, ManagerError> launch_guard(const ServiceOptions& options = {});

}  // namespace tvq::app::routing
