#pragma once
// Checks the configuration editor applies to what the forms send. Texts are
// trimmed of Unicode white space first; limits count UTF-8 bytes.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "src/errors/manager_error.h"

namespace tvq::app {

using errors::ManagerError;

inline constexpr std::size_t identifier_limit = 96;
inline constexpr std::size_t text_limit = 8192;

// The labels that begin the refusal texts.
namespace labels {
inline constexpr std::string_view model = "模型";
inline constexpr std::string_view provider_id = "供应商标识";
inline constexpr std::string_view base_url = "Base URL";
inline constexpr std::string_view mcp_name = "MCP 名称";
inline constexpr std::string_view previous_mcp_name = "原 MCP 名称";
inline constexpr std::string_view mcp_command = "MCP 命令";
inline constexpr std::string_view mcp_argument = "MCP 参数";
inline constexpr std::string_view mcp_url = "MCP URL";
}  // namespace labels

// 1..96 ASCII letters, digits, '-' and '_' (or empty, when allowed).
std::expected<std::string, ManagerError> validate_identifier(std::string_view text, std::string_view label,
                                                             bool allow_empty);

// At most 8,192 bytes.
std::expected<std::string, ManagerError> check_max_chars(std::string_view text, std::string_view label);

// `localhost` in any case, 127.x.x.x, or ::1 without brackets.
bool is_loopback_host(std::string_view host);

ManagerError model_providers_not_table_error();
ManagerError features_not_table_error();

}  // namespace tvq::app
