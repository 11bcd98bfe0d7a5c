/*
 * Converts the configuration editor's records to and from JSON. Outgoing records are written
 * member by member into a compact string, with small helpers for the nested provider and server
 * objects. Incoming ones go through schema tables and the shared record reader, which returns
 * either a filled struct or a `RecordReadError`. The form inputs arrive as JSON already parsed,
 * while a provider's model list arrives as text. No table or writer here checks what a text means,
 * such as a URL or a mode name.
 */
#include "records/codex_config_records.h"

#include <array>

#include "records/json_writer.h"
#include "records/record_reader.h"

namespace tvq::records {

// All ten fields are required, the three switches included, so a form that leaves one out is
// refused instead of having a setting turned off by default. The input may also be an array, which
// has no keys, so its items can be told apart only by position; the order of this table matters
// for that form.
template <>
struct RecordSchema<CodexBasicConfigInput> {
  using S = CodexBasicConfigInput;
  static constexpr std::string_view name = "struct CodexBasicConfigInput";
  static constexpr std::array fields = {
      field<&S::model>("model", ReadRule::required),
      field<&S::provider>("provider", ReadRule::required),
      field<&S::base_url>("baseUrl", ReadRule::required),
      field<&S::reasoning_effort>("reasoningEffort", ReadRule::required),
      field<&S::personality>("personality", ReadRule::required),
      field<&S::approval_policy>("approvalPolicy", ReadRule::required),
      field<&S::sandbox_mode>("sandboxMode", ReadRule::required),
      field<&S::disable_response_storage>("disableResponseStorage", ReadRule::required),
      field<&S::goal_mode>("goalMode", ReadRule::required),
      field<&S::image_generation_compatibility>("imageGenerationCompatibility", ReadRule::required),
  };
};

// The three optional members may be missing, and `args` has a default, because a server doesn't
// need all of them at once. The table doesn't tie `command` or `url` to the value of `transport`;
// a caller that depends on such a pairing has to test it.
template <>
struct RecordSchema<CodexMcpServerInput> {
  using S = CodexMcpServerInput;
  static constexpr std::string_view name = "struct CodexMcpServerInput";
  static constexpr std::array fields = {
      field<&S::original_name>("originalName", ReadRule::optional),
      field<&S::name>("name", ReadRule::required),
      field<&S::enabled>("enabled", ReadRule::required),
      field<&S::transport>("transport", ReadRule::required),
      field<&S::command>("command", ReadRule::optional),
      field<&S::args>("args", ReadRule::default_value),
      field<&S::url>("url", ReadRule::optional),
  };
};

template <>
struct RecordSchema<ModelEntry> {
  static constexpr std::string_view name = "struct ModelEntry";
  static constexpr std::array fields = {field<&ModelEntry::id>("id", ReadRule::required)};
};

// `data` is required, so an answer without it is an error and can be told from an empty model
// list. Its items are read through the `ModelEntry` table above.
template <>
struct RecordSchema<ModelsResponse> {
  static constexpr std::string_view name = "struct ModelsResponse";
  static constexpr std::array fields = {field<&ModelsResponse::data>("data", ReadRule::required)};
};

namespace {

void write_provider(JsonWriter& w, const ProviderSummary& p) {
  w.begin_object();
  w.member("id", p.id);
  w.member("name", p.name);
  w.member("baseUrl", p.base_url);
  w.member("wireApi", p.wire_api);
  w.end_object();
}

void write_mcp_server(JsonWriter& w, const McpServerSummary& s) {
  w.begin_object();
  w.member("name", s.name);
  w.member("enabled", s.enabled);
  w.member("transport", s.transport);
  // `command` and `url` are optional and become `null` when absent, so the front end finds the
  // same keys for either transport.
  w.member("command", s.command);
  w.key("args");
  // Without arguments this gives `"args":[]`, not `null`.
  w.begin_array();
  for (const auto& arg : s.args) w.string_value(arg);
  w.end_array();
  w.member("url", s.url);
  w.member("hasSensitiveValues", s.has_sensitive_values);
  w.end_object();
}

}  // namespace

// The result holds `raw` beside `redactedRaw`, so the rule against logging the snapshot applies to
// this text as well.
std::string write_codex_config_snapshot(const CodexConfigSnapshot& s) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.member("path", s.path);
  w.member("authPath", s.auth_path);
  w.member("exists", s.exists);
  w.member("raw", s.raw);
  w.member("redactedRaw", s.redacted_raw);
  w.member("parseError", s.parse_error);
  w.member("model", s.model);
  w.member("provider", s.provider);
  w.member("baseUrl", s.base_url);
  w.member("reasoningEffort", s.reasoning_effort);
  w.member("personality", s.personality);
  w.member("approvalPolicy", s.approval_policy);
  w.member("sandboxMode", s.sandbox_mode);
  w.member("disableResponseStorage", s.disable_response_storage);
  w.member("goalMode", s.goal_mode);
  w.key("providers");
  // Providers and servers keep the order of their vectors. Each helper writes one complete object
  // without a key, as an array item needs.
  w.begin_array();
  for (const auto& p : s.providers) write_provider(w, p);
  w.end_array();
  w.key("mcpServers");
  w.begin_array();
  for (const auto& server : s.mcp_servers) write_mcp_server(w, server);
  w.end_array();
  w.member("backupAvailable", s.backup_available);
  // Reports only whether a key is set. The snapshot has no separate member for the key itself, and
  // the same goes for the image generation flag below.
  w.member("apiKeyConfigured", s.api_key_configured);
  w.member("authError", s.auth_error);
  w.member("codexRunning", s.codex_running);
  w.member("imageGenerationCompatibility", s.image_generation_compatibility);
  w.member("imageGenerationApiKeyConfigured", s.image_generation_api_key_configured);
  w.member("imageGenerationModel", s.image_generation_model);
  w.member("imageGenerationBaseUrl", s.image_generation_base_url);
  w.member("relayApiBase", s.relay_api_base);
  w.end_object();
  return out;
}

// These keys use underscores, unlike the camel case of the other records here. The API key is
// written in full, so the returned text is as confidential as the key.
std::string write_image_relay_config_text(const ImageRelayConfig& config) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.member("api_key", config.api_key);
  w.member("base_url", config.base_url);
  w.member("model", config.model);
  w.end_object();
  return out;
}

// `valid` and `error` are written independently. Nothing here makes them agree; that is up to the
// code that fills the struct.
std::string write_config_validation(const ConfigValidation& v) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.member("valid", v.valid);
  w.member("error", v.error);
  w.end_object();
  return out;
}

// Takes a parsed value, so syntax errors in the JSON were dealt with earlier and an error from
// here is about the shape of the record.
std::expected<CodexBasicConfigInput, RecordReadError> read_codex_basic_config_input_value(
    const nlohmann::json& value) {
  return read_record_value<CodexBasicConfigInput>(value);
}

std::expected<CodexMcpServerInput, RecordReadError> read_codex_mcp_server_input_value(const nlohmann::json& value) {
  return read_record_value<CodexMcpServerInput>(value);
}

// Parses and reads in one step, so text that isn't JSON and JSON of the wrong shape both come back
// through the same error type.
std::expected<ModelsResponse, RecordReadError> read_models_response_text(std::string_view text) {
  return read_record_text<ModelsResponse>(text);
}

}  // namespace tvq::records
