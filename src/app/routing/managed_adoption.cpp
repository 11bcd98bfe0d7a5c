/*
 * Loads the saved routing state and, when that state is blank but the component's config and
 * Codex's files show a working setup, fills the state in from them. Blankness, usable provider ids
 * and Codex's own config must all agree before anything is written. Codex's provider entry is then
 * rewritten before the state is saved, so a failed write leaves no saved state that claims the
 * adoption happened.
 */
#include "src/app/routing/managed_adoption.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/app/core/service_addresses.h"
#include "src/app/routing/codex_provider.h"
#include "src/app/routing/quorix_checks.h"
#include "src/app/routing/quorix_config.h"
#include "src/app/routing/quorix_store.h"
#include "src/app/routing/routing_lock.h"

namespace tvq::app::routing {

namespace {

bool adoptable_state(const records::ManagedState& state) {
  return state.port == 0 && state.codex_provider_id.empty() && state.managed_provider_ids.empty() &&
         !state.locked_route;
}

}  // namespace

std::uint16_t default_quorix_port() { return service_addresses().routing_service_port; }

// With no port in the config, a state port of 9000 gives 9000, and a state port of 0 gives the
// default.
std::uint16_t service_port(const nlohmann::json& config, const records::ManagedState& state) {
  if (auto port = configured_port(config)) return *port;
  return state.port != 0 ? state.port : default_quorix_port();
}

std::expected<records::ManagedState, ManagerError> load_or_adopt_managed_state(const QuorixPaths& paths) {
  const RoutingLock lock;
  records::ManagedState state = load_managed_state(paths.managed_state);
  auto config = read_quorix_config(paths.component_config);
  if (!config) return std::unexpected(config.error());
  std::vector<std::string> ids;
  if (const auto models = config->find("customModels"); models != config->end() && models->is_array()) {
    ids = managed_provider_ids(*config);
  }
  if (!adoptable_state(state) || ids.empty() || !codex_uses_quorix(paths)) return state;

  state.port = configured_port(*config).value_or(default_quorix_port());
  state.codex_provider_id = std::string(default_codex_provider_id);
  state.managed_provider_ids = ids;
  state.enabled = true;
  state.locked_route.reset();
  // A default provider is locked only if it is among the adopted ids; otherwise the route stays
  // unlocked.
  if (const auto preferred = config->find("defaultProvider"); preferred != config->end() && preferred->is_string()) {
    const auto& name = preferred->get_ref<const std::string&>();
    if (std::ranges::find(ids, name) != ids.end()) state.locked_route = name;
  }
  // Without a model slug the Codex entry is left as it is, yet the state is still saved.
  if (auto model = codex_model_slug(*config, ids)) {
    auto written = write_codex_provider(paths.codex_config, paths.catalog, default_codex_provider_id, state.port, *model);
    if (!written) return std::unexpected(written.error());
  }
  if (auto saved = save_managed_state(paths.managed_state, state, "保存已有 Quorix 接管状态失败：{}"); !saved) {
    return std::unexpected(saved.error());
  }
  return state;
}

}  // namespace tvq::app::routing
