#pragma once
// The small records of the shell and the command machinery: the quit
// decision, the configuration health, the window mode, the front end's error
// report, the manager's update check and the diagnostics report.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "records/json_writer.h"
#include "records/operation_records.h"
#include "records/read_error.h"

namespace tvq::records {

// The quit decision's key for the reason code; the front end reads the same
// key (ui/src/quitDecision.ts), log lines keep their `reason_code=` wording.
inline constexpr std::string_view quit_reason_code_key = "reasonCode";

struct QuitAllow {
  bool operator==(const QuitAllow&) const = default;
};
struct QuitConfirm {
  bool operator==(const QuitConfirm&) const = default;
};
struct QuitBlock {
  OperationPhase phase = OperationPhase::Idle;
  std::string reason_code;          // "committing", "finishing" or "other-process"
  std::string reason;               // shown to the user
  std::optional<std::string> kind;  // operation kind text; none for another process
  bool operator==(const QuitBlock&) const = default;
};

using QuitDecision = std::variant<QuitAllow, QuitConfirm, QuitBlock>;

// A block with its reason code and kind text taken from the operation:
// "committing" in that phase, else "other-process" when the kind is unknown
// (another manager process holds the lock), else "finishing".
QuitBlock quit_block(OperationPhase phase, std::optional<OperationKind> kind, std::string reason);

// Compact, tag first; `kind` is left out when absent.
std::string write_quit_decision(const QuitDecision& decision);

// How settings.json and provenance.json were read at the last load.
struct ConfigHealth {
  std::string settings_status = "ok";  // "ok", "recovered" or "corrupt"
  std::string provenance_status = "ok";
  std::optional<std::string> unknown_source;
  std::optional<std::string> detail;  // the two loads' notices joined with "；"
  bool settings_backup_available = false;
  bool provenance_backup_available = false;
  friend bool operator==(const ConfigHealth&, const ConfigHealth&) = default;
};

// The `detail` of the two loads: the notices present, settings first,
// joined with "；"; none when neither load left one.
std::optional<std::string> config_health_detail(const std::optional<std::string>& settings_notice,
                                                const std::optional<std::string>& provenance_notice);
// Healthy: both files read as they are and the update source known.
bool config_health_ok(const ConfigHealth& health);

void write_config_health(JsonWriter& writer, const ConfigHealth& health);
std::string write_config_health(const ConfigHealth& health);

enum class WindowMode : std::uint8_t { Compact, Expanded };

std::string_view window_mode_text(WindowMode mode);  // "compact" / "expanded"
// The `mode` argument: the text, or the object with the text as its one key.
std::expected<WindowMode, RecordReadError> read_window_mode_value(const nlohmann::json& value);

// What the front end reports through `log_frontend_error`.
struct FrontendErrorPayload {
  std::string kind;
  std::string message;
  std::optional<std::string> stack;
  std::optional<std::string> component_stack;
  friend bool operator==(const FrontendErrorPayload&, const FrontendErrorPayload&) = default;
};

std::expected<FrontendErrorPayload, RecordReadError> read_frontend_error_payload_value(
    const nlohmann::json& value);

// An available update of the manager itself.
struct ManagerUpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> body;  // release notes, when the feed has them
  friend bool operator==(const ManagerUpdateInfo&, const ManagerUpdateInfo&) = default;
};

// The result of `manager_check_update`: `null` when no update is offered.
std::string write_manager_update_check(const std::optional<ManagerUpdateInfo>& update);

struct Diagnostics {
  std::string app_version;
  std::string os;
  std::string arch;
  std::optional<std::string> locale;
  std::string update_source;
  std::optional<std::string> custom_source_host;
  std::optional<std::string> windows_install_mode;
  std::string install_status;
  ConfigHealth config_health;
  std::optional<std::string> logs_dir;
  std::vector<std::string> recent_errors;
  std::string log_tail;
  std::uint64_t generated_at_unix = 0;
  friend bool operator==(const Diagnostics&, const Diagnostics&) = default;
};

std::string write_diagnostics(const Diagnostics& diagnostics);

}  // namespace tvq::records
