#pragma once
// The records of the Codex configuration editor: the snapshot the front end
// shows (with its provider and MCP server summaries), the verdict on raw
// text, the two form inputs, and a provider's model-list answer.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/read_error.h"

namespace tvq::records {

struct ProviderSummary {
  std::string id;
  std::string name;
  std::string base_url;
  std::string wire_api;
  friend bool operator==(const ProviderSummary&, const ProviderSummary&) = default;
};

struct McpServerSummary {
  std::string name;
  bool enabled = true;
  std::string transport;  // "http" or "stdio"
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::optional<std::string> url;
  bool has_sensitive_values = false;
  friend bool operator==(const McpServerSummary&, const McpServerSummary&) = default;
};

// Carries config.toml as stored (`raw`): never logged.
struct CodexConfigSnapshot {
  std::string path;
  std::string auth_path;
  bool exists = false;
  std::string raw;
  std::string redacted_raw;
  std::optional<std::string> parse_error;
  std::string model;
  std::string provider;
  std::string base_url;
  std::string reasoning_effort;
  std::string personality;
  std::string approval_policy;
  std::string sandbox_mode;
  bool disable_response_storage = false;
  bool goal_mode = false;
  std::vector<ProviderSummary> providers;
  std::vector<McpServerSummary> mcp_servers;
  bool backup_available = false;
  bool api_key_configured = false;
  std::optional<std::string> auth_error;
  bool codex_running = false;
  bool image_generation_compatibility = false;
  bool image_generation_api_key_configured = false;
  std::string image_generation_model = "gpt-image-2";
  std::string image_generation_base_url;
  // The relay's API base this build was made with: the screen's relay
  // provider entry shows it (one value for the program and the page).
  std::string relay_api_base;
  friend bool operator==(const CodexConfigSnapshot&, const CodexConfigSnapshot&) = default;
};

struct ConfigValidation {
  bool valid = false;
  std::optional<std::string> error;
};

// Compact JSON, every key always written (absent texts as null).
std::string write_codex_config_snapshot(const CodexConfigSnapshot& snapshot);
std::string write_config_validation(const ConfigValidation& validation);

struct CodexBasicConfigInput {
  std::string model;
  std::string provider;
  std::string base_url;
  std::string reasoning_effort;
  std::string personality;
  std::string approval_policy;
  std::string sandbox_mode;
  bool disable_response_storage = false;
  bool goal_mode = false;
  bool image_generation_compatibility = false;
  friend bool operator==(const CodexBasicConfigInput&, const CodexBasicConfigInput&) = default;
};

struct CodexMcpServerInput {
  std::optional<std::string> original_name;
  std::string name;
  bool enabled = false;
  std::string transport;
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::optional<std::string> url;
  friend bool operator==(const CodexMcpServerInput&, const CodexMcpServerInput&) = default;
};

// The command argument `input`, object or array form.
std::expected<CodexBasicConfigInput, RecordReadError> read_codex_basic_config_input_value(
    const nlohmann::json& value);
std::expected<CodexMcpServerInput, RecordReadError> read_codex_mcp_server_input_value(const nlohmann::json& value);

// A provider's answer to GET {base}/models: the ids of `data`, in order.
// imagegen-relay.json: compact, members in this order, no final line feed.
struct ImageRelayConfig {
  std::string api_key;
  std::string base_url;
  std::string model;
};
std::string write_image_relay_config_text(const ImageRelayConfig& config);

struct ModelEntry {
  std::string id;
};
struct ModelsResponse {
  std::vector<ModelEntry> data;
};
std::expected<ModelsResponse, RecordReadError> read_models_response_text(std::string_view text);

}  // namespace tvq::records
