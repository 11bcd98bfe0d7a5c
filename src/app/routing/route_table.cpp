/*
 * Turns the panel's input into a checked table, then merges that table into the component's JSON.
 * Checking builds trimmed copies and stops at the first refusal, so the merging half takes ids,
 * URLs and model sets as already valid and does not test them again. The ids managed by the
 * previous save link one save to the next: whatever stands under them is removed before the
 * table's own providers and models go in, and the remaining entries are carried over.
 */
#include "src/app/routing/route_table.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/url_parse.h"
#include "src/app/routing/route_text_rules.h"
#include "src/app/core/utf8.h"

namespace tvq::app::routing {

namespace {

using nlohmann::json;

std::unexpected<ManagerError> route_table_refusal(std::string text) {
  return std::unexpected(ManagerError::engine(std::move(text)));
}

bool is_loopback_base_host(const common::Url& url) {
  switch (url.host_kind) {
    case common::Url::HostKind::Domain:
      return url.host == "localhost";
    case common::Url::HostKind::Ipv4:
      return url.ipv4 == 0x7f000001u;
    case common::Url::HostKind::Ipv6:
      return url.ipv6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    default:
      return false;
  }
}

std::expected<ValidatedRoute, ManagerError> validate_one_route(const records::QuorixRouteInput& input) {
  ValidatedRoute route;
  auto id = validate_route_id(input.id, "路由 ID");
  if (!id) return std::unexpected(id.error());
  route.id = std::move(*id);
  auto label = validate_text_field(input.label, "路由名称");
  if (!label) return std::unexpected(label.error());
  route.label = std::move(*label);
  // The input's adapter is only compared, never stored; managed_provider_object writes the
  // constant, so blanks around the input's spelling do not reach the configuration.
  if (trim_unicode(input.adapter) != responses_adapter) return route_table_refusal("首版仅支持 OpenAI Responses 路由");
  auto base_url = normalize_base_url(input.base_url);
  if (!base_url) return std::unexpected(base_url.error());
  route.base_url = std::move(*base_url);
  auto default_model = validate_text_field(input.default_model, "默认模型");
  if (!default_model) return std::unexpected(default_model.error());
  route.default_model = std::move(*default_model);
  // Counted as sent: a list of 257 equal names is refused although it
  // would merge into one.
  if (input.models.empty() || input.models.size() > max_models_per_route) {
    return route_table_refusal(fmt::format("每条路由需要配置 1 到 {} 个模型", max_models_per_route));
  }
  // Names are trimmed before they are inserted, so "m" and " m " become one model. The set's byte
  // order is also the order in which the model entries are written later.
  for (const auto& name : input.models) {
    auto model = validate_text_field(name, "模型名称");
    if (!model) return std::unexpected(model.error());
    route.models.insert(std::move(*model));
  }
  // Has to follow the loop, which fills the set. Both sides went through the same trimming, so a
  // default of " m " is found in a list holding "m".
  if (!route.models.contains(route.default_model)) return route_table_refusal("默认模型必须包含在当前路由模型列表中");
  // A missing key and a blank one both pass: blanks trim to an empty text, which is within the
  // limit. The checks look at the trimmed text while the route keeps the input's own, so whoever
  // writes the key has to trim it again.
  if (input.api_key) {
    const std::string_view key = trim_unicode(*input.api_key);
    if (key.size() > text_field_limit || has_control_chars(key)) return route_table_refusal("API Key 格式无效");
  }
  route.api_key = input.api_key;
  route.enabled = input.enabled;
  return route;
}

json managed_provider_object(const ValidatedRoute& route) {
  json provider = {{"adapter", responses_adapter},
                   {"baseUrl", route.base_url},
                   {"label", route.label},
                   {"defaultModel", route.default_model}};
  // The object is built from nothing, so an enabled route carries no "disabled" member at all, and
  // a flag left by an earlier save disappears when the route is switched on again.
  if (!route.enabled) provider["disabled"] = true;
  if (route.api_key) {
    const std::string_view key = trim_unicode(*route.api_key);
    // A blank key is left out instead of being written as an empty "apiKey".
    if (!key.empty()) provider["apiKey"] = std::string(key);
  }
  return provider;
}

// "provider" must hold the route id exactly: the next save recognises this entry as managed by
// that member, through entry_names_one_of. "id" is merely a fresh identifier for the entry.
json managed_model_entry(const ValidatedRoute& route, const std::string& model, std::string id) {
  return {{"id", std::move(id)},
          {"provider", route.id},
          {"modelId", model},
          {"displayName", fmt::format("{} · {}", model, route.label)},
          {"contextWindow", model_context_window},
          {"inputModalities", json::array({"text", "image"})},
          {"reasoningEfforts", json::array({"low", "medium", "high", "xhigh", "max", "ultra"})},
          {"defaultReasoningEffort", "high"}};
}

// Answers false for an entry that is no object or has no text "provider", so apply_route_table
// keeps such entries instead of failing on them. The type test must precede get_ref, which throws
// on another type.
bool entry_names_one_of(const json& entry, std::span<const std::string> ids) {
  if (!entry.is_object()) return false;
  const auto provider = entry.find("provider");
  return provider != entry.end() && provider->is_string() &&
         std::ranges::find(ids, provider->get_ref<const std::string&>()) != ids.end();
}

}  // namespace

std::expected<std::string, ManagerError> normalize_base_url(std::string_view text) {
  auto url = common::parse_url_with_reason(trim_unicode(text));
  if (!url) return route_table_refusal(fmt::format("Base URL 无效：{}", url.error()));
  if (url->scheme != "http" && url->scheme != "https") return route_table_refusal("Base URL 仅支持 http 或 https");
  if (url->scheme == "http" && !is_loopback_base_host(*url)) return route_table_refusal("非本机 Base URL 必须使用 HTTPS");
  if (url->query || url->fragment) return route_table_refusal("Base URL 不能包含查询参数或片段");
  std::string stored = url->serialize();
  while (stored.ends_with('/')) stored.pop_back();
  return stored;
}

std::expected<ValidatedTable, ManagerError> validate_route_table(const records::QuorixConfigInput& input) {
  ValidatedTable table;
  if (input.port == 0) return route_table_refusal("本机端口必须在 1 到 65535 之间");
  table.port = input.port;
  auto provider_id = validate_route_id(input.codex_provider_id, "Codex Provider ID");
  if (!provider_id) return std::unexpected(provider_id.error());
  table.codex_provider_id = std::move(*provider_id);
  auto default_route = validate_text_field(input.default_route, "默认模型路由");
  if (!default_route) return std::unexpected(default_route.error());
  table.default_route = std::move(*default_route);
  if (input.routes.empty() || input.routes.size() > max_routes) {
    return route_table_refusal(fmt::format("需要配置 1 到 {} 个模型路由", max_routes));
  }
  for (const auto& entry : input.routes) {
    // The id is checked for repeats before the rest of its route.
    auto id = validate_route_id(entry.id, "路由 ID");
    if (!id) return std::unexpected(id.error());
    // Compares trimmed ids, so "a" and " a" collide, while "a" and "A" are two routes. The ids
    // become member names under "providers", where a repeated one would overwrite the earlier
    // route.
    if (std::ranges::any_of(table.routes, [&](const ValidatedRoute& earlier) { return earlier.id == *id; })) {
      return route_table_refusal("路由 ID 不能重复");
    }
    auto route = validate_one_route(entry);
    if (!route) return std::unexpected(route.error());
    table.routes.push_back(std::move(*route));
  }
  // apply_route_table relies on this: it uses the first enabled route without testing that there
  // is one.
  if (std::ranges::none_of(table.routes, &ValidatedRoute::enabled)) {
    return route_table_refusal("至少需要启用一条模型路由");
  }
  // The matcher takes input records, so small ones are filled from the trimmed values; it reads no
  // member but these two. Matching the raw input instead would miss an id or model that came with
  // blanks around it.
  std::vector<records::QuorixRouteInput> defaults;
  for (const auto& route : table.routes) {
    records::QuorixRouteInput named;
    named.id = route.id;
    named.default_model = route.default_model;
    defaults.push_back(std::move(named));
  }
  // Disabled routes take part as well, so the default route may name one that is switched off.
  // With id "a" and default model "m" the accepted text is "a/m".
  if (!any_route_model_matches(defaults, table.default_route)) {
    return route_table_refusal("默认模型路由必须指向某个已配置的默认模型");
  }
  return table;
}

std::vector<RouteModels> route_models_of(const ValidatedTable& table) {
  std::vector<RouteModels> routes;
  for (const auto& route : table.routes) {
    // Disabled routes are passed on with their flag, leaving it to the receiver to skip them.
    routes.push_back({route.id, route.enabled, {route.models.begin(), route.models.end()}});
  }
  return routes;
}

// `config` has to be an object or null, since nlohmann's operator[] with a text key throws on
// other kinds. Both kind checks come before the first removal, so a refusal leaves existing
// providers and model entries in place. The references stay valid while members are added because
// the default json object is a std::map.
std::expected<void, ManagerError> apply_route_table(json& config, const ValidatedTable& table,
                                                    std::span<const std::string> old_managed_ids,
                                                    const ModelEntryId& new_entry_id) {
  // Only a missing member is made; one that is there (null included) must
  // already be of its kind.
  if (!config.contains("providers")) config["providers"] = json::object();
  json& providers = config["providers"];
  if (!providers.is_object()) return route_table_refusal("Quorix providers 必须是对象");
  if (!config.contains("customModels")) config["customModels"] = json::array();
  json& models = config["customModels"];
  if (!models.is_array()) return route_table_refusal("Quorix customModels 必须是数组");

  // Removing first and adding second covers dropped, kept and new routes alike: with old ids a and
  // b and a table of b and c, a disappears, b is written afresh and c is added. A provider already
  // there under a new route's id is replaced whole, not merged.
  for (const auto& id : old_managed_ids) providers.erase(id);
  for (const auto& route : table.routes) providers[route.id] = managed_provider_object(route);
  json kept = json::array();
  // Entries are moved out, so `models` holds emptied values until `kept` replaces it below;
  // nothing may read it in between.
  for (auto& entry : models) {
    if (!entry_names_one_of(entry, old_managed_ids)) kept.push_back(std::move(entry));
  }
  for (const auto& route : table.routes) {
    for (const auto& model : route.models) kept.push_back(managed_model_entry(route, model, new_entry_id()));
  }
  models = std::move(kept);

  // Input order decides, not the table's default route: with a disabled and b and c enabled, "b"
  // is written. The result is dereferenced unchecked, so the table must come from
  // validate_route_table.
  const auto first_enabled = std::ranges::find_if(table.routes, &ValidatedRoute::enabled);
  config["defaultProvider"] = first_enabled->id;
  config["port"] = table.port;
  config["codexShimAutoRestore"] = false;
  config["emptyCompletionRetry"] = false;
  // The user's own "openai" provider would compete with the routes; a route
  // of that name is the user's choice and stays as saved.
  const bool openai_is_a_route =
      std::ranges::any_of(table.routes, [](const ValidatedRoute& route) { return route.id == "openai"; });
  // Looked up after the managed providers were rewritten: an "openai" that was a managed route and
  // has since been dropped is already gone, so only one from outside the managed ids can be
  // disabled here. A value that is no object is left alone.
  if (const auto openai = providers.find("openai");
      !openai_is_a_route && openai != providers.end() && openai->is_object()) {
    (*openai)["disabled"] = true;
  }
  return {};
}

}  // namespace tvq::app::routing
