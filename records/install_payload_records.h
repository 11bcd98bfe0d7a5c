#pragma once
// The install payload: the JSON text inside the relay's sealed bundle, naming
// the providers to set up as routes and the relay account they belong to.
// Read only; what the providers become is the routing manager's business.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/account_summary_records.h"
#include "records/read_error.h"

namespace tvq::records {

struct CodexInstallProvider {
  std::string platform;  // the model family: "openai", "anthropic", "grok", ...
  std::string provider;  // the id of the route it becomes
  std::string api_key;   // a credential: never logged
  std::string adapter;
  std::string base_url;
  std::vector<std::string> models;
  std::string recommended_model;
  friend bool operator==(const CodexInstallProvider&, const CodexInstallProvider&) = default;
};

struct CodexInstallPayload {
  std::vector<CodexInstallProvider> providers;  // in the relay's order
  std::optional<QuorixAccountSummary> account;
  friend bool operator==(const CodexInstallPayload&, const CodexInstallPayload&) = default;
};

// The whole decrypted text; the first refusal anywhere refuses it all.
std::expected<CodexInstallPayload, RecordReadError> read_codex_install_payload_text(std::string_view text);

}  // namespace tvq::records
