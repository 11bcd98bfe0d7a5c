#pragma once
// The loader every routing operation uses for the managed state. The first
// time it finds a routing setup made without the manager (the component
// configured by hand, Codex already pointed at it) and no state of its own,
// it adopts that setup: it records it, points Codex's provider entry at it
// and saves the state, so adoption happens at most once per data folder.

#include <cstdint>
#include <expected>

#include <nlohmann/json_fwd.hpp>

#include "records/routing_state_records.h"
#include "src/app/routing/quorix_paths.h"
#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

// The port a setup gets when nothing names one: 10100, unless a test run
// moved it (service_addresses).
std::uint16_t default_quorix_port();

// The service's port: config.json's when it is 1 to 65535, else the
// state's when it is not 0, else the default. Never 0 or a made-up 1.
std::uint16_t service_port(const nlohmann::json& config, const records::ManagedState& state);

// Holds the routing lock throughout. A component configuration that cannot
// be read fails the load, also when a managed state exists.
std::expected<records::ManagedState, ManagerError> load_or_adopt_managed_state(const QuorixPaths& paths);

}  // namespace tvq::app::routing
