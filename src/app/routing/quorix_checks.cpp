/*
 * Answers yes-or-no and listing questions about the component's config, Codex's config and the
 * model catalogue. Provider ids come from the custom models and are kept only if the provider
 * lookup finds a complete entry. The catalogue is read afresh on each call into a set of slugs,
 * which both the Codex check and the coverage check rely on. Types are tested before values are
 * taken, so oddly shaped JSON leads to a negative or shorter answer.
 */
#include "src/app/routing/quorix_checks.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "records/json_text_reader.h"
#include "src/app/core/json_store.h"
#include "platform/path_text.h"

namespace tvq::app::routing {

namespace fs = std::filesystem;

std::vector<std::string> managed_provider_ids(const nlohmann::json& config) {
  std::vector<std::string> ids;
  if (!config.is_object()) return ids;
  const auto models = config.find("customModels");
  if (models == config.end() || !models->is_array()) return ids;
  for (const auto& entry : *models) {
    if (!entry.is_object()) continue;
    const auto provider = entry.find("provider");
    if (provider != entry.end() && provider->is_string()) ids.push_back(provider->get_ref<const std::string&>());
  }
  std::sort(ids.begin(), ids.end());
  // Unique removes only neighbouring repeats, so the sort must come first: b, a, b becomes a, b, b
  // and then a, b.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::erase_if(ids, [&](const std::string& id) { return !lookup_provider_route(config, id); });
  return ids;
}

// Only the types of the two fields are checked, so an empty base URL or model still counts as a
// route.
bool lookup_provider_route(const nlohmann::json& config, std::string_view id) {
  if (!config.is_object()) return false;
  const auto providers = config.find("providers");
  if (providers == config.end() || !providers->is_object()) return false;
  const auto provider = providers->find(std::string(id));
  if (provider == providers->end() || !provider->is_object()) return false;
  const auto base_url = provider->find("baseUrl");
  const auto default_model = provider->find("defaultModel");
  return base_url != provider->end() && base_url->is_string() && default_model != provider->end() &&
         default_model->is_string();
}

std::optional<std::set<std::string>> catalog_model_slugs(const fs::path& catalog) {
  auto text = read_file_text(catalog);
  if (!text) return std::nullopt;
  auto value = records::parse_json_text(*text, records::DuplicateKeys::refuse,
                                        records::NestingRule::read_containers);
  if (!value || !value->is_object()) return std::nullopt;
  const auto models = value->find("models");
  if (models == value->end() || !models->is_array()) return std::nullopt;
  std::set<std::string> slugs;
  for (const auto& model : *models) {
    if (!model.is_object()) continue;
    const auto slug = model.find("slug");
    if (slug != model.end() && slug->is_string()) slugs.insert(slug->get_ref<const std::string&>());
  }
  return slugs;
}

bool codex_uses_quorix(const QuorixPaths& paths) {
  auto text = read_file_text(paths.codex_config);
  if (!text) return false;
  // The catalogue path must occur in the config text exactly as this conversion spells it.
  const std::string catalog = platform::path_to_utf8(paths.catalog);
  if (text->find("127.0.0.1:") == std::string::npos || text->find("/v1") == std::string::npos ||
      text->find(catalog) == std::string::npos) {
    return false;
  }
  const auto slugs = catalog_model_slugs(paths.catalog);
  // A catalogue that was read but lists no slugs also answers no.
  return slugs && !slugs->empty();
}

// An unusable catalogue gives false even when no route is enabled. With a usable one, disabled
// routes and routes without models demand nothing.
bool catalog_covers_routes(const fs::path& catalog, std::span<const RouteModels> routes) {
  const auto slugs = catalog_model_slugs(catalog);
  if (!slugs) return false;
  for (const auto& route : routes) {
    if (!route.enabled) continue;
    for (const auto& model : route.models) {
      // Route "r1" with model "m" needs the slug "r1/m"; the first one missing settles the answer.
      if (!slugs->contains(fmt::format("{}/{}", route.id, model))) return false;
    }
  }
  return true;
}

}  // namespace tvq::app::routing
