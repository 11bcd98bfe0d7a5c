/*
 * Turns the routing component's managed state and package index into records, and the managed
 * state back into JSON. Reading goes through field tables, straight from text. Writing goes the
 * other way in two steps: the state becomes a JSON value, and that value is printed, so the value
 * function alone decides which keys the file holds.
 */
#include "records/routing_state_records.h"

#include <nlohmann/json.hpp>

#include "records/account_summary_schema.h"
#include "records/json_writer.h"
#include "records/record_reader.h"

namespace tvq::records {

template <>
struct RecordSchema<ManagedState> {
  using S = ManagedState;
  static constexpr std::string_view name = "struct ManagedState";
  // These keys must match those in `managed_state_value`, or a saved state would not read back. A
  // file without `routeHealth` or `managedProviderIds` still reads, with the container empty.
  static constexpr std::array fields = {
      field<&S::enabled>("enabled", ReadRule::required),
      field<&S::port>("port", ReadRule::required),
      field<&S::codex_provider_id>("codexProviderId", ReadRule::required),
      field<&S::managed_provider_ids>("managedProviderIds", ReadRule::default_value),
      field<&S::locked_route>("lockedRoute", ReadRule::optional),
      field<&S::route_health>("routeHealth", ReadRule::default_value),
      field<&S::connection>("connection", ReadRule::optional),
      field<&S::signed_out>("signedOut", ReadRule::default_value),
  };
};

template <>
struct RecordSchema<ComponentTarget> {
  using S = ComponentTarget;
  static constexpr std::string_view name = "struct ComponentTarget";
  static constexpr std::array fields = {
      field<&S::url>("url", ReadRule::required),
      field<&S::github_url>("githubUrl", ReadRule::required),
      field<&S::sha256>("sha256", ReadRule::required),
      field<&S::bytes>("bytes", ReadRule::optional_default_absent),
  };
};

// Stands after the target schema because reading `targets` uses it, and a specialization must be
// declared before its first use.
template <>
struct RecordSchema<ComponentManifest> {
  using S = ComponentManifest;
  static constexpr std::string_view name = "struct ComponentManifest";
  static constexpr std::array fields = {
      field<&S::version>("version", ReadRule::required),
      field<&S::targets>("targets", ReadRule::required),
  };
};

std::expected<ManagedState, RecordReadError> read_managed_state_text(std::string_view text) {
  return read_record_text<ManagedState>(text);
}

// Both arms of each conditional are wrapped as JSON values so that they share one type. An empty
// health map becomes an empty object and an empty id list an empty array, not null.
nlohmann::json managed_state_value(const ManagedState& state) {
  return nlohmann::json::object({
      {"enabled", state.enabled},
      {"port", state.port},
      {"codexProviderId", state.codex_provider_id},
      {"managedProviderIds", state.managed_provider_ids},
      {"lockedRoute", state.locked_route ? nlohmann::json(*state.locked_route) : nlohmann::json(nullptr)},
      {"routeHealth", nlohmann::json(state.route_health)},
      {"connection", state.connection ? account_summary_value(*state.connection) : nlohmann::json(nullptr)},
      {"signedOut", state.signed_out},
  });
}

// The listing order above does not reach the text: `codexProviderId` comes out first and
// `signedOut` last.
std::string write_managed_state(const ManagedState& state) {
  std::string out;
  JsonWriter writer(out, JsonStyle::pretty);
  writer.json_value(managed_state_value(state));
  return out;
}

std::expected<ComponentManifest, RecordReadError> read_component_manifest_text(std::string_view text) {
  return read_record_text<ComponentManifest>(text);
}

}  // namespace tvq::records
