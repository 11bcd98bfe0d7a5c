#pragma once
// The routing component's own files in the data folder: the managed state
// (`managed-state.json`, written through an in-memory value, so its keys come
// out sorted) and the component index fetched from the component service.
// Only the forms live here; the store with its .bak fallback is the routing
// manager's.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/account_summary_records.h"
#include "records/read_error.h"

namespace tvq::records {

// What the manager manages in the routing component. A default-constructed
// state is the new state used when no usable file exists.
struct ManagedState {
  bool enabled = false;
  std::uint16_t port = 0;
  std::string codex_provider_id;
  std::vector<std::string> managed_provider_ids;  // the status lists routes in this order
  std::optional<std::string> locked_route;
  // "<routeId>/<model>" -> "verified" or "offline"
  std::map<std::string, std::string> route_health;
  std::optional<QuorixAccountSummary> connection;
  bool signed_out = false;
  friend bool operator==(const ManagedState&, const ManagedState&) = default;
};

// One platform's package in the component index.
struct ComponentTarget {
  std::string url;
  std::string github_url;  // tried when `url` fails
  std::string sha256;      // compared as it stands with the lower-case digest
  std::optional<std::uint64_t> bytes;
  friend bool operator==(const ComponentTarget&, const ComponentTarget&) = default;
};

struct ComponentManifest {
  std::string version;
  std::map<std::string, ComponentTarget> targets;  // "windows-x64", ...
  friend bool operator==(const ComponentManifest&, const ComponentManifest&) = default;
};

// managed-state.json (or its .bak); only whitespace may follow the record.
std::expected<ManagedState, RecordReadError> read_managed_state_text(std::string_view text);
// The in-memory value with all eight keys (null for an absent locked route or
// connection), for the store that prints it.
nlohmann::json managed_state_value(const ManagedState& state);
// That value in the pretty form: sorted keys, no final line feed.
std::string write_managed_state(const ManagedState& state);

// The component index as the component service sent it.
std::expected<ComponentManifest, RecordReadError> read_component_manifest_text(std::string_view text);

}  // namespace tvq::records
