#pragma once
// The text rules every route id and model name passes before it reaches
// the component's configuration or Codex's config.toml. Blanks at the ends
// (Unicode White_Space) are dropped; lengths are counted in bytes after
// that.

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "records/routing_input_records.h"
#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

inline constexpr std::size_t route_id_limit = 96;
inline constexpr std::size_t text_field_limit = 4096;

// 1 to 96 bytes of ASCII letters, digits, "-", "_" and "."; a route id
// never holds "/", which splits "<routeId>/<model>". Engine errors
// "{label}长度无效" and "{label}只能包含字母、数字、连字符、下划线或点".
std::expected<std::string, ManagerError> validate_route_id(std::string_view text, std::string_view label);

// 1 to 4096 bytes without control characters, else "{label}无效".
std::expected<std::string, ManagerError> validate_text_field(std::string_view text, std::string_view label);

// A code point below 32 or in 127..159.
bool has_control_chars(std::string_view text);

// Whether `key` is "<id>/<defaultModel>" of one of the routes.
bool any_route_model_matches(std::span<const records::QuorixRouteInput> routes, std::string_view key);

}  // namespace tvq::app::routing
