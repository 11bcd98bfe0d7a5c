/*
 * Turns small application records into compact JSON text, and reads two kinds of value from parsed
 * JSON. Each object writer binds a JsonWriter to its own string, emits the keys in a fixed order
 * and returns the string once the object is closed. Reading is driven by the schema
 * specialisations, which the generic reader looks up by type, so each schema has to stand above
 * the function that uses it. The diagnostics report nests the configuration health through the
 * same writer as the standalone form.
 */
#include "records/shell_records.h"

#include "records/record_reader.h"

namespace tvq::records {

// A text's position is its enumerator's value: Compact is 0 and gives "compact", Expanded is 1 and
// gives "expanded". A change to the order on one side has to be made on the other.
template <>
struct EnumSchema<WindowMode> {
  static constexpr std::array<std::string_view, 2> texts = {"compact", "expanded"};
};

template <>
struct RecordSchema<FrontendErrorPayload> {
  using S = FrontendErrorPayload;
  static constexpr std::string_view name = "struct FrontendErrorPayload";
  // Every entry must have the same type for `std::array` to be deduced, although the members are
  // both plain and optional strings. A report without `kind` or `message` is refused.
  static constexpr std::array fields = {
      field<&S::kind>("kind", ReadRule::required),
      field<&S::message>("message", ReadRule::required),
      field<&S::stack>("stack", ReadRule::optional),
      field<&S::component_stack>("componentStack", ReadRule::optional),
  };
};

QuitBlock quit_block(OperationPhase phase, std::optional<OperationKind> kind, std::string reason) {
  QuitBlock block;
  block.phase = phase;
  // The phase is tested before the kind, so a commit with no known kind still gives "committing",
  // and the block then carries no `kind`.
  block.reason_code = phase == OperationPhase::Committing ? "committing" : kind ? "finishing" : "other-process";
  block.reason = std::move(reason);
  if (kind) block.kind = std::string(operation_kind_text(*kind));
  return block;
}

std::string write_quit_decision(const QuitDecision& decision) {
  std::string out;
  out.reserve(128);
  JsonWriter w(out);
  w.begin_object();
  if (std::holds_alternative<QuitAllow>(decision)) {
    w.member("decision", "allow");
  } else if (std::holds_alternative<QuitConfirm>(decision)) {
    w.member("decision", "confirm");
  } else {
    // Only a block can be left here, so `std::get` does not throw. A further alternative in the
    // variant would also land in this branch and throw `std::bad_variant_access`.
    const auto& block = std::get<QuitBlock>(decision);
    w.member("decision", "block");
    w.member("phase", operation_phase_text(block.phase));
    w.member(quit_reason_code_key, block.reason_code);
    w.member("reason", block.reason);
    if (block.kind) w.member("kind", *block.kind);
  }
  w.end_object();
  return out;
}

std::optional<std::string> config_health_detail(const std::optional<std::string>& settings_notice,
                                                const std::optional<std::string>& provenance_notice) {
  // After the two early returns both notices are present, so the join may dereference them: "a"
  // and "b" give "a；b". With neither present, the first return hands back an empty optional.
  if (!settings_notice) return provenance_notice;
  if (!provenance_notice) return settings_notice;
  return *settings_notice + "；" + *provenance_notice;
}

bool config_health_ok(const ConfigHealth& health) {
  // A "recovered" file counts as unhealthy too; the detail and the backup flags have no say.
  return health.settings_status == "ok" && health.provenance_status == "ok" && !health.unknown_source;
}

// Writes only the object, so a caller that nests it must write the key just before.
void write_config_health(JsonWriter& w, const ConfigHealth& h) {
  w.begin_object();
  w.member("settingsStatus", h.settings_status);
  w.member("provenanceStatus", h.provenance_status);
  w.member("unknownSource", h.unknown_source);
  w.member("detail", h.detail);
  w.member("settingsBackupAvailable", h.settings_backup_available);
  w.member("provenanceBackupAvailable", h.provenance_backup_available);
  w.end_object();
}

std::string write_config_health(const ConfigHealth& health) {
  std::string out;
  out.reserve(160);
  JsonWriter w(out);
  write_config_health(w, health);
  return out;
}

std::string_view window_mode_text(WindowMode mode) { return enum_text(mode); }

std::expected<WindowMode, RecordReadError> read_window_mode_value(const nlohmann::json& value) {
  return read_value_as<WindowMode>(value);
}

std::expected<FrontendErrorPayload, RecordReadError> read_frontend_error_payload_value(
    const nlohmann::json& value) {
  return read_record_value<FrontendErrorPayload>(value);
}

std::string write_manager_update_check(const std::optional<ManagerUpdateInfo>& update) {
  if (!update) return "null";
  std::string out;
  // A capacity hint only: a body of 1000 bytes reserves 1128, and the string still grows if
  // escaping makes the text longer.
  out.reserve(128 + (update->body ? update->body->size() : 0));
  JsonWriter w(out);
  w.begin_object();
  w.member("version", update->version);
  w.member("currentVersion", update->current_version);
  w.member("body", update->body);
  w.end_object();
  return out;
}

// `logs_dir` is already text rather than a path, so there is no path conversion to fail and the
// result is a plain string.
std::string write_diagnostics(const Diagnostics& d) {
  std::string out;
  out.reserve(512 + d.log_tail.size());
  JsonWriter w(out);
  w.begin_object();
  w.member("appVersion", d.app_version);
  w.member("os", d.os);
  w.member("arch", d.arch);
  w.member("locale", d.locale);
  w.member("updateSource", d.update_source);
  w.member("customSourceHost", d.custom_source_host);
  w.member("windowsInstallMode", d.windows_install_mode);
  w.member("installStatus", d.install_status);
  w.key("configHealth");
  write_config_health(w, d.config_health);
  w.member("logsDir", d.logs_dir);
  w.key("recentErrors");
  w.begin_array();
  for (const auto& error : d.recent_errors) w.string_value(error);
  w.end_array();
  w.member("logTail", d.log_tail);
  w.member("generatedAtUnix", d.generated_at_unix);
  w.end_object();
  return out;
}

}  // namespace tvq::records
