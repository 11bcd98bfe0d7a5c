/*
 * Turns a decrypted relay payload into saved routes and a recorded connection, and clears that
 * connection on sign-out. relay_config_input maps providers to routes; apply_relay_payload hands
 * them to save_routes, records the account, syncs, checks the default route and builds the status
 * it returns. The managed state file is what both operations share: each loads it, changes a few
 * fields and saves it whole under the routing lock.
 */
#include "src/app/routing/relay_payload.h"

#include <fmt/format.h>

#include "logging/log.h"
#include "src/app/routing/managed_adoption.h"
#include "src/app/routing/quorix_paths.h"
#include "src/app/routing/quorix_service.h"
#include "src/app/routing/quorix_status.h"
#include "src/app/routing/quorix_store.h"
#include "src/app/routing/quorix_sync.h"
#include "src/app/routing/route_save.h"
#include "src/app/routing/routing_lock.h"

namespace tvq::app::routing {
namespace {

constexpr std::string_view relay_payload_log_target = "zorv_tessarin_lib::app::quorix";

// The first route with the id "openai" exactly, else the first; `routes`
// is never empty here.
const records::QuorixRouteInput& default_relay_route(const std::vector<records::QuorixRouteInput>& routes) {
  // The id comes from the payload's provider field, not its platform, so a route labelled "GPT"
  // with another id does not match here.
  for (const auto& route : routes) {
    if (route.id == "openai") return route;
  }
  return routes.front();
}

}  // namespace

std::string_view model_family_label(std::string_view platform) {
  if (platform == "openai") return "GPT";
  if (platform == "anthropic") return "Claude";
  if (platform == "grok") return "Grok";
  return "ZORV";
}

std::expected<records::QuorixConfigInput, ManagerError> relay_config_input(const records::CodexInstallPayload& payload) {
  // Refusing an empty list also keeps default_relay_route's precondition, as front() on an empty
  // vector is undefined. 32 providers pass, 33 are refused.
  if (payload.providers.empty() || payload.providers.size() > relay_max_providers) {
    return std::unexpected(ManagerError::engine(std::string(no_relay_routes_text)));
  }
  records::QuorixConfigInput input;
  input.enabled = true;
  input.port = default_quorix_port();
  input.codex_provider_id = relay_codex_provider_id;
  for (const auto& provider : payload.providers) {
    input.routes.push_back(records::QuorixRouteInput{
        .id = provider.provider,
        .label = std::string(model_family_label(provider.platform)),
        .adapter = provider.adapter,
        .base_url = provider.base_url,
        .api_key = provider.api_key,
        .models = provider.models,
        .default_model = provider.recommended_model,
        .enabled = true,
    });
  }
  const auto& chosen = default_relay_route(input.routes);
  // With routes "a" and "openai", the second recommending "m1", the result is "openai/m1"; without
  // the second it would be "a/" and that route's recommended model.
  input.default_route = fmt::format("{}/{}", chosen.id, chosen.default_model);
  return input;
}

std::expected<records::QuorixStatus, ManagerError> apply_relay_payload(const records::CodexInstallPayload& payload,
                                                                       const QuorixRunOptions& options) {
  auto input = relay_config_input(payload);
  if (!input) return std::unexpected(input.error());
  // This refers into input->routes, so input must not be changed or moved from before check_route
  // has used it.
  const auto& default_route = default_relay_route(input->routes);

  // Re-entrant: the save and the check take it again inside.
  const RoutingLock lock;
  auto saved = save_routes(*input, options);
  if (!saved) return std::unexpected(saved.error());

  auto paths = quorix_paths();
  if (!paths) return std::unexpected(ManagerError::internal(paths.error()));
  // Loaded after save_routes, which writes the same file. A copy read earlier would put the old
  // route ids and port back when saved below.
  records::ManagedState state = load_managed_state(paths->managed_state);
  state.connection = payload.account;
  state.signed_out = false;
  if (auto written = save_managed_state(paths->managed_state, state, "保存 ZORVAPI 连接状态失败：{}"); !written) {
    return std::unexpected(written.error());
  }

  auto synced = sync_component(options);
  if (!synced) return std::unexpected(synced.error());
  auto checked = check_route(default_route.id, default_route.default_model, options);
  if (!checked) return std::unexpected(checked.error());
  auto status = status_now(options);
  if (!status) return std::unexpected(status.error());
  // The fresh status's own error is replaced: one from the save wins over one from the sync.
  status->error = saved->error ? saved->error : synced->error;
  // This comes last so that the check's detail overrides an error carried over from the save or
  // the sync.
  if (!checked->available) {
    status->connection_status = records::QuorixConnectionStatus::Error;
    status->error = fmt::format("模型已同步，但默认路由验证失败：{}", checked->detail);
  }
  // The line carries a count and the outcome, but no address or key of a route.
  TVQ_INFO(relay_payload_log_target, "relay routes applied: {} route(s), default route available={}",
           input->routes.size(), checked->available);
  return std::move(*status);
}

std::expected<records::QuorixStatus, ManagerError> sign_out(const QuorixRunOptions& options) {
  auto paths = quorix_paths();
  if (!paths) return std::unexpected(ManagerError::internal(paths.error()));
  const RoutingLock lock;
  records::ManagedState state = load_managed_state(paths->managed_state);
  // Just these three fields change. The managed ids stay in the state, so the routes can still be
  // recognised as the manager's after signing out.
  state.connection.reset();
  state.enabled = false;
  state.signed_out = true;
  if (auto written = save_managed_state(paths->managed_state, state, "保存 ZORVAPI 退出状态失败：{}"); !written) {
    return std::unexpected(written.error());
  }
  TVQ_INFO(relay_payload_log_target, "signed out of the relay; routing switched off");
  return collect_status(*paths, options);
}

}  // namespace tvq::app::routing
