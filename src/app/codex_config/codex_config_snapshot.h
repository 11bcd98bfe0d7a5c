#pragma once
// The configuration record the front end shows: settings read from
// config.toml, auth.json and imagegen-relay.json, and config.toml's text
// twice, as stored and with every value that looks like a secret masked.
// The snapshot carries `raw`: it is never logged.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "records/codex_config_records.h"
#include "src/errors/manager_error.h"
#include "toml/document.h"

namespace tvq::app {

using errors::ManagerError;

inline constexpr std::string_view secret_mask = "********";

// The legacy rewrite first; only its failure and an unreadable existing
// config.toml stop the snapshot.
std::expected<records::CodexConfigSnapshot, ManagerError> config_snapshot(const std::filesystem::path& config_path,
                                                                          bool codex_running);

// A key that names a secret (quotes at its ends ignored, ASCII case too):
// it holds api_key, password or secret, is token or authorization, or ends
// in _token; a key ending in _env_var never does.
bool is_sensitive_key(std::string_view key);
// http_headers, headers or env (ASCII case ignored): every value below is secret.
bool is_header_set_key(std::string_view key);

// config.toml's text with secrets masked: through the document when it
// parses, else line by line.
std::string redact_config_text(std::string_view text);

// True when a key of the standard table, or of a standard table below it,
// is sensitive or a header set.
bool table_has_sensitive_keys(const toml::Item& table);

}  // namespace tvq::app
