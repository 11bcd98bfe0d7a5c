/*
 * Replaces the set of managed routes with one validated table. The table is applied to the
 * component's config in memory and validated, then written together with Codex's config and a
 * managed state marked off. Next the component syncs, and its catalogue must cover the routes
 * before Codex's config is written again and the state is switched on. A failed sync or an
 * incomplete catalogue rolls back.
 */
#include "src/app/routing/route_save.h"

#include <nlohmann/json.hpp>

#include "src/app/routing/codex_provider.h"
#include "src/app/routing/quorix_checks.h"
#include "src/app/routing/quorix_config.h"
#include "src/app/routing/quorix_paths.h"
#include "src/app/routing/quorix_status.h"
#include "src/app/routing/quorix_store.h"
#include "src/app/routing/quorix_sync.h"
#include "src/app/routing/route_table.h"
#include "src/app/routing/routing_lock.h"
#include "platform/random_uuid.h"

namespace tvq::app::routing {

std::expected<records::QuorixStatus, ManagerError> save_routes(const records::QuorixConfigInput& input,
                                                               const QuorixRunOptions& options) {
  // This path can only switch routing on, so an input that is off is refused before a file is read
  // or the lock taken.
  if (!input.enabled) return std::unexpected(ManagerError::engine(std::string(routing_off_refusal)));
  if (!find_quorix_command(options)) return std::unexpected(ManagerError::engine(std::string(not_installed_text)));
  auto paths = quorix_paths();
  if (!paths) return std::unexpected(ManagerError::internal(paths.error()));
  auto table = validate_route_table(input);
  if (!table) return std::unexpected(table.error());

  // Taken before the old state and config are read, so another holder of the lock cannot change
  // them between this read and the writes.
  const RoutingLock lock;
  const records::ManagedState old_state = load_managed_state(paths->managed_state);
  auto config = read_quorix_config(paths->component_config);
  if (!config) return std::unexpected(config.error());
  if (auto applied = apply_route_table(*config, *table, old_state.managed_provider_ids, platform::random_uuid_v4);
      !applied) {
    return std::unexpected(applied.error());
  }
  if (auto checked = validate_candidate_config(paths->component_config, *config, options); !checked) {
    return std::unexpected(checked.error());
  }

  // Each file is written once before the catalogue check, so its ".bak" is
  // its content from before this save.
  const RollbackPoint before = rollback_point(*paths);
  if (auto saved = save_json_file(paths->component_config, *config); !saved) return std::unexpected(saved.error());
  // Called twice, before and after the sync, with the same values.
  const auto point_codex = [&] {
    return write_codex_provider(paths->codex_config, paths->catalog, table->codex_provider_id, table->port,
                                table->default_route);
  };
  if (auto written = point_codex(); !written) return std::unexpected(written.error());
  records::ManagedState state = old_state;
  // Saved as off first, so an interruption during the sync leaves a state that does not claim
  // working routing.
  state.enabled = false;
  state.port = table->port;
  state.codex_provider_id = table->codex_provider_id;
  // The list is rebuilt, not merged: old ids a, b and a table of b, c give b, c. The lock and
  // health records belong to the old set and are cleared with it.
  state.managed_provider_ids.clear();
  for (const auto& route : table->routes) state.managed_provider_ids.push_back(route.id);
  state.locked_route.reset();
  state.route_health.clear();
  if (auto saved = save_managed_state(paths->managed_state, state, "序列化多模型状态失败：{}"); !saved) {
    return std::unexpected(saved.error());
  }

  if (auto synced = run_quorix_cli({"sync"}, options); !synced) {
    roll_back(*paths, before);
    return std::unexpected(synced.error());
  }
  // A sync that reports success is not enough; a catalogue lacking some of the table's models is
  // treated like a failed sync.
  if (!catalog_covers_routes(paths->catalog, route_models_of(*table))) {
    roll_back(*paths, before);
    return std::unexpected(ManagerError::engine(std::string(incomplete_catalog_text)));
  }
  // Written again so that Codex's config holds this table's provider, port and default route even
  // if the sync touched the file.
  if (auto written = point_codex(); !written) return std::unexpected(written.error());
  state.enabled = true;
  if (auto saved = save_managed_state(paths->managed_state, state, "保存多模型启用状态失败：{}"); !saved) {
    return std::unexpected(saved.error());
  }
  return collect_status(*paths, options);
}

}  // namespace tvq::app::routing
