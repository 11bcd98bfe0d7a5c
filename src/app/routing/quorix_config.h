#pragma once
// The component's own config.json in the user's home: read as one JSON
// object whose members the manager does not know survive every rewrite, and
// checked by the component itself before the manager saves a change.

#include <cstdint>
#include <expected>
#include <optional>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "src/app/routing/quorix_cli.h"
#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;

// Nothing there (a dangling link included) reads as an empty object and
// creates nothing. A link is refused ("Quorix 配置是符号链接，拒绝改写"),
// unreadable bytes are internal ("读取 Quorix 配置失败：{}"), bad JSON
// ("Quorix 配置不是有效 JSON：{}" with line and column) and a top level
// that is not an object ("Quorix 配置顶层必须是对象") are engine errors.
std::expected<nlohmann::json, ManagerError> read_quorix_config(const std::filesystem::path& path);

// The configuration's `port` when it is a whole number written without
// fraction or exponent, from 1 to 65535.
std::optional<std::uint16_t> configured_port(const nlohmann::json& config);

// "config.json" -> "config.json.manager-candidate", beside it.
std::filesystem::path candidate_config_path(const std::filesystem::path& config_path);

// Writes the value as the candidate file (owner-only: it holds API keys),
// runs the component's "config validate" on it and always removes it.
// Internal failures "生成 Quorix 候选配置失败：{}" and
// "写入 Quorix 候选配置失败：{}" (then nothing runs); the component's
// refusal as run_quorix_cli gives it.
std::expected<void, ManagerError> validate_candidate_config(const std::filesystem::path& config_path,
                                                            const nlohmann::json& value,
                                                            const QuorixRunOptions& options = {});

}  // namespace tvq::app::routing
