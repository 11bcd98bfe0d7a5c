/*
 * Edits the component's config for one managed route: remove_model drops a model, select_route
 * pins Codex to a route and model. Both take the routing lock, start through begin_edit, change
 * the parsed config in memory and have that candidate validated, so a refused candidate reaches
 * neither config file. Then the component config, Codex's config and the managed state are written
 * in that order. Only remove_model runs the component's sync, between the last two writes, and it
 * rolls back when the sync fails.
 */
#include "src/app/routing/route_editing.h"

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/routing/codex_provider.h"
#include "src/app/routing/managed_adoption.h"
#include "src/app/routing/quorix_config.h"
#include "src/app/routing/quorix_paths.h"
#include "src/app/routing/quorix_status.h"
#include "src/app/routing/quorix_store.h"
#include "src/app/routing/quorix_sync.h"
#include "src/app/routing/route_text_rules.h"
#include "src/app/routing/routing_lock.h"

namespace tvq::app::routing {

namespace {

using nlohmann::json;

std::unexpected<ManagerError> editing_refusal(std::string_view text) {
  return std::unexpected(ManagerError::engine(std::string(text)));
}

// A missing member or one of another type is simply no match. The is_string test has to come
// before get_ref, which throws on a type mismatch.
bool text_member_is(const json& object, const char* key, std::string_view value) {
  const auto member = object.find(key);
  return member != object.end() && member->is_string() && member->get_ref<const std::string&>() == value;
}

bool is_managed(const records::ManagedState& state, std::string_view id) {
  return std::ranges::find(state.managed_provider_ids, id) != state.managed_provider_ids.end();
}

// A state with no id recorded falls back to the default, so Codex's config is not written with an
// empty provider id.
std::string provider_id_of(const records::ManagedState& state) {
  return state.codex_provider_id.empty() ? std::string(default_codex_provider_id) : state.codex_provider_id;
}

// What both edits begin with: the paths, the state (adopting a setup made
// by hand) and the two arguments checked.
struct EditStart {
  QuorixPaths paths;
  records::ManagedState state;
  std::string route_id;
  std::string model;
};

// The returned id and name are the validated values; the callers work with these and not with
// their raw arguments.
std::expected<EditStart, ManagerError> begin_edit(std::string_view route_id, std::string_view model) {
  auto paths = quorix_paths();
  if (!paths) return std::unexpected(ManagerError::internal(paths.error()));
  auto state = load_or_adopt_managed_state(*paths);
  if (!state) return std::unexpected(state.error());
  auto id = validate_route_id(route_id, "路由 ID");
  if (!id) return std::unexpected(id.error());
  auto name = validate_text_field(model, "模型名称");
  if (!name) return std::unexpected(name.error());
  return EditStart{std::move(*paths), std::move(*state), std::move(*id), std::move(*name)};
}

}  // namespace

std::expected<records::QuorixStatus, ManagerError> remove_model(std::string_view route_id, std::string_view model,
                                                                const QuorixRunOptions& options) {
  const RoutingLock lock;
  auto start = begin_edit(route_id, model);
  if (!start) return std::unexpected(start.error());
  // These names refer into start, which must outlive them. old_state stays unchanged and is copied
  // only after the sync has succeeded.
  const auto& [paths, old_state, id, name] = *start;
  if (!is_managed(old_state, id)) return editing_refusal("只能管理 Manager 接管的模型路由");
  auto config = read_quorix_config(paths.component_config);
  if (!config) return std::unexpected(config.error());

  const auto models = config->find("customModels");
  if (models == config->end() || !models->is_array()) return editing_refusal("Quorix 模型目录不存在");
  // Duplicates go together: two equal entries give 2, and 0 means the model was not there. Entries
  // that are not objects are left in place.
  const std::size_t removed = std::erase_if(models->get_ref<json::array_t&>(), [&](const json& entry) {
    return entry.is_object() && text_member_is(entry, "provider", id) && text_member_is(entry, "modelId", name);
  });
  if (removed == 0) return editing_refusal("要移除的模型不存在");
  // Counted after the erasure and across the managed routes, so a route may lose its last model
  // while another managed route still has one. A refusal just drops the edited copy in memory.
  if (count_managed_models(*models, old_state.managed_provider_ids) == 0) {
    return editing_refusal("至少保留一个可用模型，避免 Codex 选择器为空");
  }
  const std::vector<std::string> remaining = route_models(*models, id);
  const auto providers = config->find("providers");
  if (providers == config->end() || !providers->is_object()) return editing_refusal("Quorix 路由配置不存在");
  // An emptied route is removed. Otherwise defaultModel moves only if it named the removed model:
  // with a and b left and default c removed, it becomes the first remaining one; with default a it
  // stays.
  if (remaining.empty()) {
    providers->erase(id);
  } else if (const auto provider = providers->find(id);
             provider != providers->end() && provider->is_object() && text_member_is(*provider, "defaultModel", name)) {
    (*provider)["defaultModel"] = remaining.front();
  }

  std::vector<std::string> new_ids;
  // Keeps the old order and drops ids without a provider entry, which covers the route erased
  // above. The default slug is then chosen from this list.
  for (const auto& managed : old_state.managed_provider_ids) {
    if (providers->contains(managed)) new_ids.push_back(managed);
  }
  // The part before the first '/' becomes defaultProvider: a slug "r1/org/m" gives "r1".
  const auto slug = codex_model_slug(*config, new_ids);
  if (!slug) return editing_refusal("移除后没有可用的默认模型路由");
  (*config)["defaultProvider"] = slug->substr(0, slug->find('/'));

  if (auto checked = validate_candidate_config(paths.component_config, *config, options); !checked) {
    return std::unexpected(checked.error());
  }
  // Has to be taken before the first write, so that roll_back returns to the files as they were
  // before this edit.
  const RollbackPoint before = rollback_point(paths);
  if (auto saved = save_json_file(paths.component_config, *config); !saved) return std::unexpected(saved.error());
  const std::uint16_t port = service_port(*config, old_state);
  if (auto written = write_codex_provider(paths.codex_config, paths.catalog, provider_id_of(old_state), port, *slug);
      !written) {
    return std::unexpected(written.error());
  }
  // The managed state has not been written yet, so on failure the old one on disk still matches
  // the restored files.
  if (auto synced = run_quorix_cli({"sync"}, options); !synced) {
    roll_back(paths, before);
    return std::unexpected(synced.error());
  }

  records::ManagedState state = old_state;
  state.managed_provider_ids = new_ids;
  // A lock must name a route that is still managed, so it goes when its route went.
  if (state.locked_route && std::ranges::find(new_ids, *state.locked_route) == new_ids.end()) {
    state.locked_route.reset();
  }
  // Keys begin with the route id and a '/'. Including the slash in the prefix keeps a remaining
  // route "a" from also holding on to entries of a removed "ab".
  std::erase_if(state.route_health, [&](const auto& entry) {
    return std::ranges::none_of(new_ids, [&](const std::string& kept) { return entry.first.starts_with(kept + "/"); });
  });
  state.enabled = true;
  state.port = port;
  if (auto saved = save_managed_state(paths.managed_state, state, "保存模型移除状态失败：{}"); !saved) {
    return std::unexpected(saved.error());
  }
  return collect_status(paths, options);
}

std::expected<records::QuorixStatus, ManagerError> select_route(std::string_view route_id, std::string_view model,
                                                                const QuorixRunOptions& options) {
  const RoutingLock lock;
  auto start = begin_edit(route_id, model);
  if (!start) return std::unexpected(start.error());
  const auto& [paths, old_state, id, name] = *start;
  // The managed ids are asked before the config is read, so a route the user added to the
  // component by hand is refused even if it exists there.
  if (!is_managed(old_state, id)) return editing_refusal("只能锁定 Manager 管理的模型路由");
  auto config = read_quorix_config(paths.component_config);
  if (!config) return std::unexpected(config.error());
  const auto providers = config->find("providers");
  if (providers == config->end() || !providers->is_object()) return editing_refusal("模型路由不存在或已被删除");
  const auto provider = providers->find(id);
  // Both tests guard the assignment below: an end iterator cannot be dereferenced, and indexing a
  // string or an array by key throws.
  if (provider == providers->end() || !provider->is_object()) return editing_refusal("模型路由不存在或已被删除");
  (*provider)["defaultModel"] = name;
  (*config)["defaultProvider"] = id;

  if (auto checked = validate_candidate_config(paths.component_config, *config, options); !checked) {
    return std::unexpected(checked.error());
  }
  if (auto saved = save_json_file(paths.component_config, *config); !saved) return std::unexpected(saved.error());
  records::ManagedState state = old_state;
  // The resolved id is stored as well, so the state names the same provider that goes into Codex's
  // config.
  state.codex_provider_id = provider_id_of(old_state);
  state.port = service_port(*config, old_state);
  // Route "r1" with model "m" is written as "r1/m", in line with the defaultProvider and
  // defaultModel set above.
  if (auto written =
          write_codex_provider(paths.codex_config, paths.catalog, state.codex_provider_id, state.port, id + "/" + name);
      !written) {
    return std::unexpected(written.error());
  }
  // The lock holds the route id alone; the model lives in the route's defaultModel and in Codex's
  // config.
  state.locked_route = id;
  state.enabled = true;
  if (auto saved = save_managed_state(paths.managed_state, state, "保存锁定路由失败：{}"); !saved) {
    return std::unexpected(saved.error());
  }
  return collect_status(paths, options);
}

}  // namespace tvq::app::routing
