#pragma once
// settings.json in the data folder. Never cached: every use loads the file
// afresh, every change is saved at once. A load never fails and never
// writes; it falls back to the ".bak" copy, then to the defaults, and says
// so through its status and notice.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "records/settings_records.h"
#include "src/app/core/host.h"
#include "src/app/core/store_status.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

inline constexpr std::string_view settings_file_name = "settings.json";
// Several notices of one load are joined with a full-width semicolon.
inline constexpr std::string_view notice_separator = "\xEF\xBC\x9B";

struct SettingsLoad {
  records::AppSettings settings;              // normalised
  std::optional<std::string> unknown_source;  // the file's source text when it was none of the four
  std::optional<std::string> notice;          // for the user, Chinese
  bool backup_available = false;              // the ".bak" copy existed when the load began
  StoreStatus status = StoreStatus::Ok;
};

// `data_dir` absent means the data folder could not be found; `host` gives
// the default install root and the rule for absolute install roots.
SettingsLoad load_settings(const std::optional<std::filesystem::path>& data_dir, const HostInfo& host);
// manager_data_dir() on the running host.
SettingsLoad load_settings();
records::AppSettings current_settings();

// Writes the settings as given (normalising is the caller's job) through
// atomic_write. Errors are internal: "no data directory" or
// "write settings: <error>".
std::expected<void, errors::ManagerError> save_settings(
    const records::AppSettings& settings, const std::optional<std::filesystem::path>& data_dir);
std::expected<void, errors::ManagerError> save_settings(const records::AppSettings& settings);

records::AppSettings default_settings(const HostInfo& host);

// Idempotent; see the rules in the definition.
void normalize_settings(records::AppSettings& settings, const HostInfo& host);

// Trimmed and ASCII-lower-cased before matching; a miss returns the text
// unchanged as the error.
std::expected<records::UpdateSource, std::string> parse_update_source(std::string_view text);
std::expected<records::ProxyMode, std::string> parse_proxy_mode(std::string_view text);

void append_settings_notice(std::optional<std::string>& notice, std::string_view text);

}  // namespace tvq::app
