/*
 * Reads the debugging target list and the script answers into records, and writes the skin status
 * as compact JSON. The three schemas name the accepted keys and what a missing one means; the read
 * functions at the end select a schema by type alone. The status writer puts everything through
 * one JsonWriter and looks at its failure state once, after the last key.
 */
#include "records/skin_runtime_records.h"

#include "records/record_reader.h"

namespace tvq::records {

template <>
struct RecordSchema<TargetInfo> {
  using S = TargetInfo;
  static constexpr std::string_view name = "struct TargetInfo";
  static constexpr std::array fields = {
      field<&S::id>("id", ReadRule::default_value),
      field<&S::title>("title", ReadRule::default_value),
      field<&S::url>("url", ReadRule::default_value),
      field<&S::type>("type", ReadRule::default_value),
      field<&S::web_socket_debugger_url>("webSocketDebuggerUrl", ReadRule::default_value),
  };
};

template <>
struct RecordSchema<ProbeResult> {
  using S = ProbeResult;
  static constexpr std::string_view name = "struct ProbeResult";
  // The order counts as well as the names, because an answer in array form is read by position:
  // `["t","h",true]` fills title, href and codex.
  static constexpr std::array fields = {
      field<&S::title>("title", ReadRule::default_value),
      field<&S::href>("href", ReadRule::default_value),
      field<&S::codex>("codex", ReadRule::default_value),
  };
};

template <>
struct RecordSchema<JsOutcome> {
  using S = JsOutcome;
  static constexpr std::string_view name = "struct JsOutcome";
  // Only `ok` has to be present: `{"ok":false}` is a complete answer with the other four members
  // absent.
  static constexpr std::array fields = {
      field<&S::ok>("ok", ReadRule::required),
      field<&S::error>("error", ReadRule::optional_default_absent),
      field<&S::values>("values", ReadRule::optional_default_absent),
      field<&S::adapter>("adapter", ReadRule::optional_default_absent),
      field<&S::url>("url", ReadRule::optional_default_absent),
  };
};

namespace {

// `round_error` is left out here but still takes part in `==`, so two unequal statuses can give
// the same text.
void write_daemon_status(JsonWriter& w, const DaemonStatus& daemon) {
  w.begin_object();
  w.member("running", daemon.running);
  w.member("port", daemon.port);
  w.member("themeId", daemon.theme_id);
  w.member("stamp", daemon.stamp);
  w.member("connectedTargets", daemon.connected_targets);
  w.member("lastError", daemon.last_error);
  w.end_object();
}

}  // namespace

std::expected<std::string, RecordWriteError> write_theme_status(const ThemeStatus& status) {
  std::string out;
  JsonWriter w(out);
  w.begin_object();
  w.member("supported", status.supported);
  w.member("activeTheme", status.active_theme);
  w.key("daemon");
  // A key must be followed by one value, so an absent daemon is written as null.
  status.daemon ? write_daemon_status(w, *status.daemon) : w.null_value();
  w.member("cdpReady", status.cdp_ready);
  w.member("codexRunning", status.codex_running);
  w.member("nativeBackupPresent", status.native_backup_present);
  w.key("storeDir");
  status.store_dir ? w.path_value(*status.store_dir) : w.null_value();
  w.member("tryOnStash", status.try_on_stash);
  w.member("recoveryRequired", status.recovery_required);
  w.end_object();
  // A path that cannot be written does not interrupt the calls above; the writer remembers it. The
  // check therefore comes before `out` is returned, and the text built so far is dropped.
  if (w.failed()) return std::unexpected(RecordWriteError{std::string(invalid_path_message)});
  return out;
}

std::expected<std::vector<TargetInfo>, RecordReadError> read_target_list_text(std::string_view text) {
  // Takes the raw text and parses it, whereas the two readers below expect a value that is already
  // parsed.
  return read_text_as<std::vector<TargetInfo>>(text);
}

std::expected<ProbeResult, RecordReadError> read_probe_result(const nlohmann::json& value) {
  return read_record_value<ProbeResult>(value);
}

std::expected<JsOutcome, RecordReadError> read_js_outcome(const nlohmann::json& value) {
  return read_record_value<JsOutcome>(value);
}

}  // namespace tvq::records
