#pragma once
// The routing panel's whole route table: checked and normalised before
// anything is read from disk, then written into the component's config.json
// as the providers and model entries the manager owns. Pure: no file is
// touched here.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/routing_input_records.h"
#include "src/app/routing/quorix_checks.h"
#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

inline constexpr std::size_t max_routes = 32;
inline constexpr std::size_t max_models_per_route = 256;
inline constexpr std::uint32_t model_context_window = 200000;
inline constexpr std::string_view responses_adapter = "openai-responses";
inline constexpr std::string_view routing_off_refusal = "停用多模型请使用恢复按钮，避免丢失当前配置";

struct ValidatedRoute {
  std::string id;
  std::string label;
  std::string base_url;                // normalised
  std::set<std::string> models;        // trimmed, byte order, duplicates merged
  std::string default_model;
  std::optional<std::string> api_key;  // as the input holds it
  bool enabled = false;
  friend bool operator==(const ValidatedRoute&, const ValidatedRoute&) = default;
};

struct ValidatedTable {
  std::uint16_t port = 0;
  std::string codex_provider_id;
  std::string default_route;  // "<routeId>/<defaultModel>" of one of the routes
  std::vector<ValidatedRoute> routes;  // input order
  friend bool operator==(const ValidatedTable&, const ValidatedTable&) = default;
};

// What a save checks of the table before it reads a file, in this order:
// the port, the provider id, the default route, the routes one by one, at
// least one enabled, the default route naming a route's default model.
// (Routing off is refused by the save before it looks for the component.)
// Refusals are engine errors.
std::expected<ValidatedTable, ManagerError> validate_route_table(const records::QuorixConfigInput& input);

// A provider's base URL as it is stored: an absolute http(s) URL, plain
// http only to localhost, 127.0.0.1 or [::1], no query or fragment (not
// even an empty one); the serialisation without trailing "/".
std::expected<std::string, ManagerError> normalize_base_url(std::string_view text);

// The routes with their model lists, for the catalogue check.
std::vector<RouteModels> route_models_of(const ValidatedTable& table);

using ModelEntryId = std::function<std::string()>;

// Rewrites `config` for the table: the providers and model entries of
// `old_managed_ids` go, the table's are added (model entries after every
// entry kept), `defaultProvider`, `port` and the two switches are set, and a
// provider "openai" that is not one of the table's routes is disabled.
// Refusals "Quorix providers 必须是对象", "Quorix customModels 必须是数组".
std::expected<void, ManagerError> apply_route_table(nlohmann::json& config, const ValidatedTable& table,
                                                    std::span<const std::string> old_managed_ids,
                                                    const ModelEntryId& new_entry_id);

}  // namespace tvq::app::routing
