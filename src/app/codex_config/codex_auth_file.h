#pragma once
// Codex's auth.json beside config.toml: the model provider's API key under
// OPENAI_API_KEY, every other member Codex's own and written back with the
// same value. Never written through a symbolic link; written owner-only.
// Neither keys nor file contents reach a log line or an error text.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "src/errors/manager_error.h"

namespace tvq::app {

using errors::ManagerError;
using AuthObject = nlohmann::json::object_t;  // members in byte order of their keys

inline constexpr std::size_t auth_json_limit = 2 * 1024 * 1024;
inline constexpr std::size_t api_key_limit = 16 * 1024;
inline constexpr std::string_view auth_json_link_refusal =
    "auth.json 是符号链接，为避免改写错误目标，管理器拒绝保存";

// The sibling auth.json of config.toml.
std::filesystem::path auth_json_path(const std::filesystem::path& config_path);

// A missing file is an empty object.
std::expected<AuthObject, ManagerError> read_auth_json(const std::filesystem::path& path);

// Two-space pretty JSON, keys byte-sorted at every level, one final line
// feed; then read back and compared, as bytes and as a value.
std::expected<void, ManagerError> write_auth_json(const std::filesystem::path& path, const AuthObject& object);

// An API key as stored (already trimmed): 1 to 16,384 bytes, no character
// below U+0020 nor in U+007F..U+009F.
bool api_key_is_valid(std::string_view trimmed_key);

// True when the path is itself a symbolic link (or junction).
bool is_link(const std::filesystem::path& path);

}  // namespace tvq::app
