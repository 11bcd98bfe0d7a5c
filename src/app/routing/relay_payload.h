#pragma once
// What a relay sign-in ends with, and the way back: the decrypted payload
// becomes the component's routes through the same save as the routing
// panel's, the relay account is recorded as the connection, and the
// component is synced and its default route checked. Signing out forgets
// the connection and switches routing off; the routes, their keys, the
// relay's key files and the running service stay.

#include <cstddef>
#include <expected>
#include <string_view>

#include "records/install_payload_records.h"
#include "records/routing_input_records.h"
#include "records/routing_status_records.h"
#include "src/app/routing/quorix_cli.h"
#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

inline constexpr std::size_t relay_max_providers = 32;
inline constexpr std::string_view relay_codex_provider_id = "quorix";
inline constexpr std::string_view no_relay_routes_text = "ZORVAPI 未返回可用多模型路由";

// "GPT", "Claude", "Grok" for "openai", "anthropic", "grok" exactly;
// "ZORV" for anything else.
std::string_view model_family_label(std::string_view platform);

// One enabled route per provider in the payload's order; the default route
// is the first whose id is exactly "openai", else the first. Refuses none
// or more than 32 providers (no_relay_routes_text).
std::expected<records::QuorixConfigInput, ManagerError> relay_config_input(const records::CodexInstallPayload& payload);

// Saves the routes, records the account (a payload without one leaves the
// connection empty), syncs and checks the default route. A route that does
// not answer is not a failure: the status says "error" with the check's
// detail. Holds the routing lock throughout; nothing is undone on a later
// failure.
std::expected<records::QuorixStatus, ManagerError> apply_relay_payload(const records::CodexInstallPayload& payload,
                                                                       const QuorixRunOptions& options = {});

// Connection cleared, routing off, signed out; allowed in every state.
std::expected<records::QuorixStatus, ManagerError> sign_out(const QuorixRunOptions& options = {});

}  // namespace tvq::app::routing
