#pragma once
// Editing single managed routes from the routing panel: dropping one model
// of a route, and pinning Codex to one route and model. Only routes the
// manager manages (the managed state's ids) are touched; both switch
// routing on and answer the fresh status.

#include <expected>
#include <string_view>

#include "records/routing_status_records.h"
#include "src/app/routing/quorix_cli.h"
#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

// Removes every entry of the model from the route (the route itself when
// no model is left), re-points Codex at the default route and lets the
// component rebuild its catalogue; a failed rebuild puts config.json and
// config.toml back and leaves the managed state as before.
std::expected<records::QuorixStatus, ManagerError> remove_model(std::string_view route_id, std::string_view model,
                                                                const QuorixRunOptions& options = {});

// Makes "<route>/<model>" Codex's model and locks the route; any valid
// model name is accepted. The component's "sync" does not run.
std::expected<records::QuorixStatus, ManagerError> select_route(std::string_view route_id, std::string_view model,
                                                                const QuorixRunOptions& options = {});

}  // namespace tvq::app::routing
