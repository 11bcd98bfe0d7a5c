#pragma once
// The routing component's JSON files as the manager keeps them: the managed
// state (read with its ".bak" fallback) and the one writer of both
// managed-state.json and the component's config.json. Both files can hold
// API keys or account details: they and any folder created for them are
// owner-only, and no failure text carries their content.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "records/routing_state_records.h"
#include "src/errors/manager_error.h"

namespace tvq::app::routing {

using errors::ManagerError;
using records::ManagedState;

// One file's managed state; the failure is the read's or the parser's text.
std::expected<ManagedState, std::string> read_managed_state_file(const std::filesystem::path& path);

// The file, else its ".bak", else the default state. Silent; writes nothing.
ManagedState load_managed_state(const std::filesystem::path& path);

// The value as pretty JSON (two-space indentation, keys in byte order, no
// final line feed): the bytes save_json_file writes. The failure is the
// serialiser's reason.
std::expected<std::string, std::string> quorix_json_bytes(const nlohmann::json& value);

// Writes the value atomically (the previous file kept as ".bak"), reads it
// back and compares the bytes. Internal failures: "序列化 Quorix 配置失败：{}",
// "原子保存 Quorix 配置失败：{}", "回读 Quorix 配置失败：{}",
// "Quorix 配置回读不一致".
std::expected<void, ManagerError> save_json_file(const std::filesystem::path& path, const nlohmann::json& value);

// The state through its in-memory value, so its keys come out sorted.
std::expected<void, ManagerError> save_managed_state(const std::filesystem::path& path, const ManagedState& state);
// The same, naming the operation: a state that cannot be serialised fails
// before anything is written, as an internal error with
// `serialise_failure` ("...：{}") filled with the reason.
std::expected<void, ManagerError> save_managed_state(const std::filesystem::path& path, const ManagedState& state,
                                                     std::string_view serialise_failure);

}  // namespace tvq::app::routing
