#pragma once
// Read-only questions over the routing files that decide whether a setup
// made by hand can be adopted, whether Codex already points at the local
// service and whether the model catalogue is complete. They never fail: a
// file that cannot be read or parsed answers "no".

#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "src/app/routing/quorix_paths.h"

namespace tvq::app::routing {

// The ids of providers named by `customModels` that are complete routes,
// in byte order without duplicates.
std::vector<std::string> managed_provider_ids(const nlohmann::json& config);

// Whether `providers.<id>` is an object with text `baseUrl` and
// `defaultModel`.
bool lookup_provider_route(const nlohmann::json& config, std::string_view id);

// The text slugs of the catalogue's `models`; nothing (not an empty set)
// when there is no usable catalogue.
std::optional<std::set<std::string>> catalog_model_slugs(const std::filesystem::path& catalog);

// Whether config.toml names the loopback address, "/v1" and the catalogue
// path (plain substring tests) and the catalogue lists at least one slug.
bool codex_uses_quorix(const QuorixPaths& paths);

struct RouteModels {
  std::string id;
  bool enabled = false;
  std::vector<std::string> models;
};

// Whether the catalogue holds "<routeId>/<model>" for every model of every
// enabled route.
bool catalog_covers_routes(const std::filesystem::path& catalog, std::span<const RouteModels> routes);

}  // namespace tvq::app::routing
