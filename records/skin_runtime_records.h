#pragma once
// Answers of the scripts the skin runtime runs inside the Codex renderer,
// read from the value that DevTools hands back (object or array form).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/json_writer.h"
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

// The skin daemon's published status. A fresh daemon is not running, polls
// port 0 and holds no connection until its first pass.
struct DaemonStatus {
  bool running = false;
  std::uint16_t port = 0;
  std::optional<std::string> theme_id;
  std::optional<std::string> stamp;
  std::uint64_t connected_targets = 0;
  std::optional<std::string> last_error;
  // The failure of the latest round alone; never written. An apply waits on
  // it: a slow target list while Codex starts, which a later round got past,
  // must not fail the apply that `last_error` keeps showing it to the user.
  std::optional<std::string> round_error{};
  friend bool operator==(const DaemonStatus&, const DaemonStatus&) = default;
};

// What every skin command answers. `daemon` stays absent until a daemon has
// been started in this run of the program.
struct ThemeStatus {
  bool supported = true;
  std::optional<std::string> active_theme;
  std::optional<DaemonStatus> daemon;
  bool cdp_ready = false;
  bool codex_running = false;
  bool native_backup_present = false;
  std::optional<std::filesystem::path> store_dir;
  bool try_on_stash = false;
  bool recovery_required = false;
  friend bool operator==(const ThemeStatus&, const ThemeStatus&) = default;
};

// Compact form; fails only when `store_dir` is not valid UTF-8.
std::expected<std::string, RecordWriteError> write_theme_status(const ThemeStatus& status);

// The whole body of `/json/list`: an array of entries, one refused entry
// refusing the list.
std::expected<std::vector<TargetInfo>, RecordReadError> read_target_list_text(std::string_view text);

std::expected<ProbeResult, RecordReadError> read_probe_result(const nlohmann::json& value);
std::expected<JsOutcome, RecordReadError> read_js_outcome(const nlohmann::json& value);

}  // namespace tvq::records
