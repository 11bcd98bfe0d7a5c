/*
 * Builds the routing status from the managed state, the component's config.json and the answers of
 * child processes. collect_status loads the state first, because a failure there ends the call;
 * the component search then runs once, and its result feeds the installed flag, the health run,
 * the version and the environment. The small JSON helpers turn absent or wrongly typed members
 * into null or an empty optional, so an incomplete configuration gives a thinner status rather
 * than an exception. The functions share no mutable state.
 */
#include "src/app/routing/quorix_status.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "src/app/routing/codex_provider.h"
#include "src/app/routing/managed_adoption.h"
#include "src/app/routing/quorix_config.h"
#include "src/app/routing/quorix_profile.h"
#include "src/app/core/utf8.h"
#include "platform/path_text.h"

namespace tvq::app::routing {

namespace fs = std::filesystem;
using nlohmann::json;
using records::QuorixConnectionStatus;
using records::QuorixInstallStrategy;
using records::QuorixRuntimeState;
using records::QuorixServiceState;

namespace {

// Null stands for both a non-object and an absent key, while a member holding JSON null gives a
// real pointer, so callers still test the type. The pointer aims into `object` and must not
// outlive it.
const json* config_member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// A number, boolean or null under the key counts as absent, but an empty string is a text: a
// `value_or` default does not replace "".
std::optional<std::string> config_text(const json& object, std::string_view key) {
  const json* value = config_member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The ways of running the component, each looked for on its own: the
// environment tells them apart, while a run takes the first.
struct ComponentSearch {
  std::optional<QuorixCommand> ready_made;
  std::optional<QuorixCommand> private_prefix;
  std::optional<QuorixCommand> shim;

  // The order of the tests is the precedence of a run, and describe_environment repeats it for the
  // runtime state; change both together.
  std::optional<QuorixCommand> first() const {
    if (ready_made) return ready_made;
    if (private_prefix) return private_prefix;
    return shim;
  }
};

// The results fill the fields by position, so their order must match the struct. All three
// searches run even when the first one succeeds.
ComponentSearch search_component(const QuorixRunOptions& options) {
  return {managed_component_command(), quorix_entry_command(options), quorix_shim_command(options)};
}

records::QuorixEnvironment describe_environment(const ComponentSearch& found, const QuorixRunOptions& options) {
  const QuorixProfile& profile = current_quorix_profile();
  records::QuorixEnvironment environment;
  environment.platform = profile.platform_text;
  environment.architecture = profile.arch_text;
  environment.supported = profile.supported;
  // Node is looked for even when a component was found, since the version and npm fields are
  // reported in every case.
  const auto node = find_node(profile.node_program, options.probe_deadline);
  environment.node_version = node ? std::optional(node->version) : std::nullopt;
  environment.npm_available = find_node(profile.npm_program, options.probe_deadline).has_value();
  // An unsupported Node still shows its version above, but from here on it counts as no Node.
  const bool usable_node = node && node_version_supported(node->version);

  if (found.ready_made) {
    environment.runtime_state = QuorixRuntimeState::Managed;
  } else if (found.private_prefix) {
    environment.runtime_state = QuorixRuntimeState::PrivateNpm;
  } else if (found.shim) {
    environment.runtime_state = QuorixRuntimeState::System;
  } else if (usable_node) {
    environment.runtime_state = QuorixRuntimeState::Node;
  } else {
    // Reached with neither a component nor a usable Node: the platform's support then decides
    // between something that can be installed and something that cannot.
    environment.runtime_state = profile.supported ? QuorixRuntimeState::Missing : QuorixRuntimeState::Unsupported;
  }

  // The private prefix alone does not count as a component to reuse.
  if (found.ready_made || found.shim) {
    environment.install_strategy = QuorixInstallStrategy::Reuse;
  } else if (profile.supported) {
    // A supported platform gets the managed component even when Node and npm are present; the npm
    // way is left for unsupported platforms, and there it needs both.
    environment.install_strategy = QuorixInstallStrategy::ManagedComponent;
  } else if (usable_node && environment.npm_available) {
    environment.install_strategy = QuorixInstallStrategy::PrivateNpm;
  } else {
    environment.install_strategy = QuorixInstallStrategy::Unavailable;
  }

  // The private prefix has no text of its own: found alone, it falls through to the last branch,
  // in line with the strategy above.
  if (found.ready_made) {
    environment.detail = "已发现 Manager 自带运行时";
  } else if (found.shim) {
    environment.detail = "已发现系统 Quorix";
  } else {
    environment.detail = profile.supported ? "可下载当前平台的自带运行时" : std::string(no_install_form_text);
  }
  return environment;
}

// The version is optional information, so a failed run or blank output gives nothing instead of
// failing the status.
std::optional<std::string> component_version(const QuorixCommand& command, const QuorixRunOptions& options) {
  auto output = run_quorix_command(command, {"--version"}, options.deadline);
  if (!output) return std::nullopt;
  // `rest` is only a view, so the decoded text needs a variable that outlives it.
  const std::string text = utf8_lossy(*output);
  std::string_view rest = trim_unicode(text);
  if (rest.empty()) return std::nullopt;
  // Keeps the last word: for "name 1.2.3" the last blank is at 4 and the text from 5 on is
  // "1.2.3". Output of a single word is taken whole. The trim has to come first, or a final line
  // feed would be the last blank and leave an empty version.
  const auto last_blank = rest.find_last_of(" \t\r\n\f\v");
  return std::string(last_blank == std::string_view::npos ? rest : rest.substr(last_blank + 1));
}

// Being signed out outranks the rest. Without a connection it is an error only while routing is
// enabled. With one, a ready service is not enough: ready with 0 routes is still Error.
QuorixConnectionStatus relay_connection_status(const records::ManagedState& state, QuorixServiceState service,
                                         std::size_t route_count) {
  if (state.signed_out) return QuorixConnectionStatus::SignedOut;
  if (!state.connection) return state.enabled ? QuorixConnectionStatus::Error : QuorixConnectionStatus::NotConnected;
  return service == QuorixServiceState::Ready && route_count > 0 ? QuorixConnectionStatus::Connected
                                                                 : QuorixConnectionStatus::Error;
}

bool routing_backup_exists(const QuorixPaths& paths) {
  const auto beside = [](const fs::path& file) {
    fs::path backup = file;
    // Appends to the whole name, so config.toml becomes config.toml.bak; replacing the extension
    // would look for config.bak.
    backup += ".bak";
    return backup;
  };
  return is_regular_file_at(beside(paths.component_config)) || is_regular_file_at(beside(paths.codex_config));
}

}  // namespace

std::vector<std::string> route_models(const json& custom_models, std::string_view id) {
  std::vector<std::string> models;
  if (!custom_models.is_array()) return models;
  for (const auto& entry : custom_models) {
    // An entry without a text provider yields an empty optional, which differs from every id, even
    // an empty one.
    if (config_text(entry, "provider") != id) continue;
    if (auto model = config_text(entry, "modelId")) models.push_back(std::move(*model));
  }
  return models;
}

// Counts entries, not distinct models: with managed ids a and b, entries for a, a and c give 2.
// Unlike route_models, it also counts an entry that has no text modelId.
std::size_t count_managed_models(const json& custom_models, std::span<const std::string> managed_ids) {
  if (!custom_models.is_array()) return 0;
  return static_cast<std::size_t>(std::ranges::count_if(custom_models, [&](const json& entry) {
    const auto provider = config_text(entry, "provider");
    return provider && std::ranges::find(managed_ids, *provider) != managed_ids.end();
  }));
}

std::optional<records::QuorixRoute> provider_to_route_summary(const json& config, const json& custom_models,
                                                              const std::optional<std::string>& locked_route,
                                                              const std::map<std::string, std::string>& route_health,
                                                              std::string_view id) {
  const json* providers = config_member(config, "providers");
  const json* provider = providers ? config_member(*providers, id) : nullptr;
  if (provider == nullptr || !provider->is_object()) return std::nullopt;
  records::QuorixRoute route;
  route.id = std::string(id);
  route.label = config_text(*provider, "label").value_or(route.id);
  route.adapter = config_text(*provider, "adapter").value_or("openai-responses");
  route.base_url = config_text(*provider, "baseUrl").value_or("");
  route.default_model = config_text(*provider, "defaultModel").value_or("");
  route.models = route_models(custom_models, id);
  // Only a JSON true switches the route off; an absent member or the string "true" leaves it
  // enabled.
  const json* disabled = config_member(*provider, "disabled");
  route.enabled = !(disabled && disabled->is_boolean() && disabled->get<bool>());
  // The key itself stays out of the summary, which says only whether one is set. A key of blanks
  // counts as none.
  const auto key = config_text(*provider, "apiKey");
  route.api_key_configured = key && !trim_unicode(*key).empty();
  // For id "x" and default model "m1" the key is "x/m1", so after a change of the default model
  // the old result no longer matches.
  const auto recorded = route_health.find(route.id + "/" + route.default_model);
  // Disabled wins over a recorded check, and a recorded check over the mere presence of a key.
  if (!route.enabled) {
    route.availability = "offline";
  } else if (recorded != route_health.end()) {
    route.availability = recorded->second;
  } else {
    route.availability = route.api_key_configured ? "configured" : "unknown";
  }
  route.locked = locked_route == route.id;
  return route;
}

HealthVerdict read_health_output(std::string_view output) {
  // The false turns exceptions off: text that is not JSON comes back as a discarded value, tested
  // on the next line.
  const json parsed = json::parse(output, nullptr, false);
  if (parsed.is_discarded()) return {QuorixServiceState::Unknown, std::string(health_unreadable_text)};
  const json* ok = config_member(parsed, "ok");
  if (ok && ok->is_boolean() && ok->get<bool>()) return {QuorixServiceState::Ready, std::nullopt};
  // Everything that parses but lacks a boolean true under "ok" ends here, including {"ok": 1} and
  // a bare array.
  return {QuorixServiceState::Unhealthy, std::string(health_not_ok_text)};
}

std::expected<records::QuorixStatus, ManagerError> collect_status(const QuorixPaths& paths,
                                                                  const QuorixRunOptions& options) {
  auto loaded = load_or_adopt_managed_state(paths);
  if (!loaded) return std::unexpected(loaded.error());
  const records::ManagedState& state = *loaded;
  // An unreadable configuration becomes an empty object: no routes are listed, and the rest of the
  // status is still filled in.
  const json config = read_quorix_config(paths.component_config).value_or(json::object());

  records::QuorixStatus status;
  const ComponentSearch found = search_component(options);
  const auto command = found.first();
  status.installed = command.has_value();
  if (!command) {
    status.service_state = QuorixServiceState::Missing;
  } else if (auto health = run_quorix_command(*command, {"health", "--json"}, options.deadline); !health) {
    // A health run that fails for whatever reason is shown as a stopped service; the error text
    // keeps the actual cause.
    status.service_state = QuorixServiceState::Stopped;
    status.error = health.error().display();
  } else {
    auto verdict = read_health_output(*health);
    status.service_state = verdict.state;
    status.error = std::move(verdict.error);
  }

  const json* custom = config_member(config, "customModels");
  // The conditional yields a temporary either way, a copy of the member or an empty array, and
  // binding it to the reference keeps it alive until the function returns.
  const json& custom_models = custom ? *custom : json::array();
  for (const auto& id : state.managed_provider_ids) {
    // Routes follow the order of the managed ids. An id without a provider object is dropped, so
    // there can be fewer routes than ids.
    if (auto route = provider_to_route_summary(config, custom_models, state.locked_route, state.route_health, id)) {
      status.routes.push_back(std::move(*route));
    }
  }

  status.port = service_port(config, state);
  status.codex_provider_id = state.codex_provider_id.empty() ? std::string(default_codex_provider_id)
                                                             : state.codex_provider_id;
  // Has to follow the health run and the route loop, as it judges by both results.
  status.connection_status = relay_connection_status(state, status.service_state, status.routes.size());
  if (command) status.version = component_version(*command, options);
  status.environment = describe_environment(found, options);
  status.config_path = platform::path_to_utf8(paths.component_config);
  status.catalog_path = platform::path_to_utf8(paths.catalog);
  status.backup_available = routing_backup_exists(paths);
  status.enabled = state.enabled;
  status.account = state.connection;
  return status;
}

std::expected<records::QuorixStatus, ManagerError> status_now(const QuorixRunOptions& options) {
  auto paths = quorix_paths();
  if (!paths) return std::unexpected(ManagerError::internal(paths.error()));
  return collect_status(*paths, options);
}

}  // namespace tvq::app::routing
