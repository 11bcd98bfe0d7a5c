#pragma once
// Answers of the scripts the skin runtime runs inside the Codex renderer,
// read from the value that DevTools hands back (object or array form).

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "records/read_error.h"

namespace tvq::records {

// One entry of the DevTools target list (`/json/list` on the loopback
// debugging port). Every field defaults to the empty text; the address in
// `webSocketDebuggerUrl` is checked before anything connects to it.
struct TargetInfo {
  std::string id;
  std::string title;
  std::string url;
  std::string type;
  std::string web_socket_debugger_url;
  friend bool operator==(const TargetInfo&, const TargetInfo&) = default;
};

// The probe script's answer: is this page the Codex window?
struct ProbeResult {
  std::string title;
  std::string href;
  bool codex = false;
  friend bool operator==(const ProbeResult&, const ProbeResult&) = default;
};

// The answer of the scripts that read or write Codex's appearance settings.
struct JsOutcome {
  bool ok = false;
  std::optional<std::string> error;
  std::optional<nlohmann::json::object_t> values;  // setting key -> value as returned
  std::optional<std::string> adapter;
  std::optional<std::string> url;
  friend bool operator==(const JsOutcome&, const JsOutcome&) = default;
};

std::expected<ProbeResult, RecordReadError> read_probe_result(const nlohmann::json& value);
std::expected<JsOutcome, RecordReadError> read_js_outcome(const nlohmann::json& value);

}  // namespace tvq::records
