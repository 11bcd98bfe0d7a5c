/*
 * Writes operation snapshots, completions and progress as JSON, and ties the operation enums to
 * their texts; two of these enums are also read back from arguments. A snapshot is written from
 * the outside in: its function opens the object, then nested writers each add one complete value
 * right after its key. They share one JsonWriter, so the order of the calls is the order of the
 * keys in the output.
 */
#include "records/operation_records.h"

#include "records/record_reader.h"

namespace tvq::records {

template <>
struct EnumSchema<OperationKind> {
  // The texts stand in enumerator order: SetInstallRoot has the value 3 and "set-install-root" is
  // at index 3. Keep both lists in step when adding a kind. The size is spelled out, so one text
  // too many fails to compile, while one too few leaves an empty text at the end.
  static constexpr std::array<std::string_view, 5> texts = {"install", "update", "uninstall",
                                                            "set-install-root", "adopt"};
};
template <>
struct EnumSchema<OperationPhase> {
  static constexpr std::array<std::string_view, 7> texts = {
      "idle", "preparing", "downloading", "verifying", "applying", "committing", "finishing"};
};
template <>
struct EnumSchema<CompletionState> {
  static constexpr std::array<std::string_view, 4> texts = {"succeeded", "failed-before-commit",
                                                            "rolled-back", "outcome-unknown"};
};
template <>
struct EnumSchema<OperationResumeKind> {
  static constexpr std::array<std::string_view, 2> texts = {"install", "perform"};
};

std::string_view operation_kind_text(OperationKind kind) { return enum_text(kind); }
std::string_view operation_phase_text(OperationPhase phase) { return enum_text(phase); }
std::string_view completion_state_text(CompletionState state) { return enum_text(state); }
std::string_view operation_resume_kind_text(OperationResumeKind kind) { return enum_text(kind); }

std::expected<OperationKind, RecordReadError> read_operation_kind_value(const nlohmann::json& value) {
  return read_value_as<OperationKind>(value);
}

std::expected<OperationResumeKind, RecordReadError> read_operation_resume_kind_value(
    const nlohmann::json& value) {
  return read_value_as<OperationResumeKind>(value);
}

// The struct is filled by position, and the last three members are all strings, so swapping two of
// them would still compile. The second place turns `latest_version` into `target_version`.
WinResumeExpectation win_resume_expectation(const WinPerformExpectation& expected) {
  return WinResumeExpectation{expected.current_version, expected.latest_version, expected.package_moniker,
                              expected.route};
}

namespace {

void write_selection(JsonWriter& w, const HistoricalSelection& s) {
  w.begin_object();
  w.member("releaseTag", s.release_tag);
  w.member("version", s.version);
  w.member("assetName", s.asset_name);
  w.member("architecture", release_arch_text(s.architecture));
  w.member("format", release_format_text(s.format));
  w.member("packageVersion", s.package_version);
  w.member("localPath", s.local_path);
  w.member("localFileName", s.local_file_name);
  w.end_object();
}

// The variant has two alternatives, so not being macOS means Windows; with a third one, `std::get`
// would throw for it until it got its own branch. A default-made expectation holds the first
// alternative and is therefore written as "macos".
void write_historical_expectation(JsonWriter& w, const HistoricalExpectation& expectation) {
  w.begin_object();
  if (const auto* mac = std::get_if<HistoricalMacExpectation>(&expectation)) {
    w.member("platform", "macos");
    w.member("currentPath", mac->current_path);
    w.member("currentBuild", mac->current_build);
  } else {
    const auto& win = std::get<HistoricalWinExpectation>(expectation);
    w.member("platform", "windows");
    w.member("currentPath", win.current_path);
    w.member("currentVersion", win.current_version);
    w.member("currentSource", win.current_source);
  }
  w.end_object();
}

void write_historical(JsonWriter& w, const HistoricalOperation& h) {
  w.begin_object();
  w.key("selection");
  write_selection(w, h.selection);
  w.member("blockUpdates", h.block_updates);
  w.key("expectation");
  write_historical_expectation(w, h.expectation);
  w.member("installRoot", h.install_root);
  w.end_object();
}

// Here Windows is the first alternative, the reverse of the historical variant, so a default-made
// resume expectation is written as "windows". The branches also differ in keys: a reader has to
// look at `platform` before it looks for `targetBuild` or `route`.
void write_resume_expectation(JsonWriter& w, const ResumeExpectation& expectation) {
  w.begin_object();
  if (const auto* win = std::get_if<WinResumeExpectation>(&expectation)) {
    w.member("platform", "windows");
    w.member("currentVersion", win->current_version);
    w.member("targetVersion", win->target_version);
    w.member("packageMoniker", win->package_moniker);
    w.member("route", win->route);
  } else {
    const auto& mac = std::get<MacResumeExpectation>(expectation);
    w.member("platform", "macos");
    w.member("currentBuild", mac.current_build);
    w.member("targetBuild", mac.target_build);
    w.member("installPath", mac.install_path);
    w.member("currentVersion", mac.current_version);
    w.member("targetVersion", mac.target_version);
  }
  w.end_object();
}

void write_resume(JsonWriter& w, const OperationResume& resume) {
  w.begin_object();
  w.member("kind", operation_resume_kind_text(resume.kind));
  w.member("installRoot", resume.install_root);
  w.key("expectation");
  write_resume_expectation(w, resume.expectation);
  w.end_object();
}

}  // namespace

void write_operation_progress(JsonWriter& w, const OperationProgress& progress) {
  w.begin_object();
  w.member("downloaded", progress.downloaded);
  w.member("total", progress.total);
  w.member("source", progress.source);
  w.end_object();
}

void write_operation_snapshot(JsonWriter& w, const OperationSnapshot& s) {
  w.begin_object();
  w.member("id", s.id);
  w.member("kind", operation_kind_text(s.kind));
  w.member("phase", operation_phase_text(s.phase));
  w.key("progress");
  // The key is already out at this point, so exactly one value must follow; the null branch keeps
  // the object valid and the key present when there is no progress. The same holds for
  // `historical` and `resume` below.
  s.progress ? write_operation_progress(w, *s.progress) : w.null_value();
  w.member("paused", s.paused);
  w.key("historical");
  s.historical ? write_historical(w, *s.historical) : w.null_value();
  w.key("resume");
  s.resume ? write_resume(w, *s.resume) : w.null_value();
  // Both flags are written as stored, not worked out from `phase`. Whoever fills the snapshot must
  // set them to match: for Applying (4), which is below Committing (5), both are true, and from
  // Committing on both are false.
  w.member("cancellable", s.cancellable);
  w.member("interruptible", s.interruptible);
  w.end_object();
}

// The reserved size is only a starting capacity, and longer output makes the string grow. The
// string is declared before the writer because the writer works on it by reference.
std::string write_operation_snapshot(const std::optional<OperationSnapshot>& snapshot) {
  if (!snapshot) return "null";
  std::string out;
  out.reserve(256);
  JsonWriter w(out);
  write_operation_snapshot(w, *snapshot);
  return out;
}

// A finished update with the id "t1" gives
// {"id":"t1","kind":"update","phase":"finishing","state":"succeeded"}.
std::string write_operation_completion(const std::optional<OperationCompletion>& completion) {
  if (!completion) return "null";
  std::string out;
  out.reserve(128);
  JsonWriter w(out);
  w.begin_object();
  w.member("id", completion->id);
  w.member("kind", operation_kind_text(completion->kind));
  w.member("phase", operation_phase_text(completion->phase));
  w.member("state", completion_state_text(completion->state));
  w.end_object();
  return out;
}

}  // namespace tvq::records
