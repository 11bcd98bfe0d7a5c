/*
 * Starts the component's service, checks single routes and decides whether Codex may be launched.
 * Starting means running the subcommand and then asking for the status until it is ready, fails or
 * the wait runs out. launch_guard builds on that: it starts the service only when routing is on
 * and not yet usable, then judges the fresh status again. Route checks write their result into the
 * managed state under the routing lock.
 */
#include "src/app/routing/quorix_service.h"

#include "logging/log.h"
#include "src/app/routing/managed_adoption.h"
#include "src/app/routing/quorix_checks.h"
#include "src/app/routing/quorix_config.h"
#include "src/app/routing/quorix_paths.h"
#include "src/app/routing/quorix_status.h"
#include "src/app/routing/quorix_store.h"
#include "src/app/routing/route_text_rules.h"
#include "src/app/routing/routing_lock.h"

namespace tvq::app::routing {

namespace {

constexpr std::string_view routing_log_target = "zorv_tessarin_lib::app::quorix";
constexpr std::string_view engine_prefix = "update engine error: ";

std::expected<QuorixPaths, ManagerError> current_paths() {
  auto paths = quorix_paths();
  if (!paths) return std::unexpected(ManagerError::internal(paths.error()));
  return std::move(*paths);
}

std::expected<records::QuorixStatus, ManagerError> current_status(const QuorixRunOptions& options) {
  auto paths = current_paths();
  if (!paths) return std::unexpected(paths.error());
  return collect_status(*paths, options);
}

// The status carries a failed health run in its display form; the start
// fails with the inner text, so the prefix is not shown twice.
ManagerError start_failure(const records::QuorixStatus& status) {
  // A status without an error of its own means the service simply did not become ready in time.
  if (!status.error) return ManagerError::engine(std::string(service_start_timeout_text));
  std::string_view text = *status.error;
  // "update engine error: port in use" becomes "port in use"; a text without the prefix is kept
  // whole.
  if (text.starts_with(engine_prefix)) text.remove_prefix(engine_prefix.size());
  return ManagerError::engine(std::string(text));
}

// A ready service is not enough for Codex: there must also be a model in the routes and an entry
// in the catalogue file. The catalogue is read last, once the status has passed.
bool ready_for_codex(const records::QuorixStatus& status) {
  if (status.service_state != records::QuorixServiceState::Ready || records::quorix_model_count(status.routes) == 0) {
    return false;
  }
  auto paths = quorix_paths();
  if (!paths) return false;
  const auto slugs = catalog_model_slugs(paths->catalog);
  return slugs && !slugs->empty();
}

void record_route_health(const std::string& key, bool available) {
  // Held from the load to the save, so that a change made by another holder of the lock in between
  // is not overwritten with older state.
  const RoutingLock lock;
  auto paths = quorix_paths();
  if (!paths) return;
  auto state = load_or_adopt_managed_state(*paths);
  // When adoption fails, the result is recorded on top of the state file as it loads by itself.
  records::ManagedState changed = state ? std::move(*state) : load_managed_state(paths->managed_state);
  changed.route_health[key] = available ? "verified" : "offline";
  if (auto saved = save_managed_state(paths->managed_state, changed); !saved) {
    // A failed save is only logged: the caller still gets the result of the check it asked for.
    TVQ_WARN(routing_log_target, "route check result not recorded: {}", saved.error().text);
  }
}

}  // namespace

std::expected<records::QuorixStatus, ManagerError> start_service(const ServiceOptions& options) {
  auto command = find_quorix_command(options.run);
  if (!command) return std::unexpected(ManagerError::engine(std::string(not_installed_text)));
  return start_service(*command, options);
}

std::expected<records::QuorixStatus, ManagerError> start_service(const QuorixCommand& command,
                                                                 const ServiceOptions& options) {
  // direct_child is needed because the service outlives this command; the run must end with the
  // command and not take the service with it.
  if (auto started = run_quorix_command(command, {"service"}, options.run.deadline, RunScope::direct_child);
      !started) {
    return std::unexpected(started.error());
  }
  // The status searches anew, and a search that misses is only a status
  // not ready yet: the wait below asks again.
  const auto deadline = options.wait.now() + options.wait.limit;
  // The status is asked before the clock, so even a limit of zero gets one look. With a limit of
  // 10 s, an interval of 3 s and instant answers, the looks fall at 0, 3, 6, 9 and 12 s.
  for (;;) {
    auto status = current_status(options.run);
    // A status that cannot be collected ends the wait at once; only one that is not ready yet is
    // asked for again.
    if (!status) return std::unexpected(status.error());
    if (status->service_state == records::QuorixServiceState::Ready) return std::move(*status);
    if (options.wait.now() >= deadline) return std::unexpected(start_failure(*status));
    options.wait.sleep(options.wait.interval);
  }
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
  // Fractions of a second are cut off, and a clock set before 1970 gives 0 instead of wrapping to
  // a huge unsigned number.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::expected<records::RouteAvailability, ManagerError> check_route(std::string_view route_id, std::string_view model,
                                                                    const QuorixRunOptions& options) {
  auto id = validate_route_id(route_id, "路由 ID");
  if (!id) return std::unexpected(id.error());
  auto name = validate_text_field(model, "模型名称");
  if (!name) return std::unexpected(name.error());
  // Built from the validated forms, not the raw arguments. The same text names the route to the
  // component and keys its health in the managed state.
  const std::string key = *id + "/" + *name;
  auto tested = run_quorix_cli({"access", "test", key, "--protocol", "responses", "--json"}, options);
  records::RouteAvailability availability;
  availability.route_id = *id;
  availability.model = *name;
  // Any failed run counts as unavailable, a missing component or a timeout included. Only an
  // invalid route ID or model name makes the function itself fail.
  availability.available = tested.has_value();
  availability.detail = tested ? std::string(route_check_success_text) : tested.error().display();
  availability.checked_at_unix = unix_seconds(std::chrono::system_clock::now());
  // Recorded after the run has ended, so the routing lock is not held while the component is busy
  // testing.
  record_route_health(key, availability.available);
  return availability;
}

std::expected<void, ManagerError> launch_guard(const ServiceOptions& options) {
  auto paths = current_paths();
  if (!paths) return std::unexpected(paths.error());
  auto status = collect_status(*paths, options.run);
  if (!status) {
    // Routing that is off must not block Codex because of a component
    // configuration the user broke or linked.
    if (!load_managed_state(paths->managed_state).enabled && !read_quorix_config(paths->component_config)) {
      TVQ_WARN(routing_log_target, "launch allowed with routing off although its status failed: {}",
                status.error().display());
      return {};
    }
    return std::unexpected(status.error());
  }
  // With routing off nothing else matters, and a service already usable is not started again.
  if (!status->enabled || ready_for_codex(*status)) return {};
  auto started = start_service(options);
  if (!started) return std::unexpected(started.error());
  // start_service promises only a ready service, so models and catalogue are checked again before
  // the launch is let through.
  if (ready_for_codex(*started)) return {};
  return std::unexpected(ManagerError::engine(std::string(launch_refused_text)));
}

}  // namespace tvq::app::routing
