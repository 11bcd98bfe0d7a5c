#pragma once
// What the operation lock tells the front end about an install, update,
// uninstall, install-root change or adoption: the snapshot of the running
// (or paused) operation and the completion record of a finished one. Both
// are only written; the operation kind and resume kind are also read from
// command arguments.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "records/json_writer.h"
#include "records/operation_argument_records.h"
#include "records/read_error.h"
#include "records/release_records.h"

namespace tvq::records {

enum class OperationKind : std::uint8_t { Install, Update, Uninstall, SetInstallRoot, Adopt };

// Ordered: from `Committing` on the operation must not be interrupted.
enum class OperationPhase : std::uint8_t {
  Idle,
  Preparing,
  Downloading,
  Verifying,
  Applying,
  Committing,
  Finishing,
};

enum class CompletionState : std::uint8_t { Succeeded, FailedBeforeCommit, RolledBack, OutcomeUnknown };

// Which command a resume repeats.
enum class OperationResumeKind : std::uint8_t { Install, Perform };

std::string_view operation_kind_text(OperationKind kind);                // "set-install-root", ...
std::string_view operation_phase_text(OperationPhase phase);             // "committing", ...
std::string_view completion_state_text(CompletionState state);           // "failed-before-commit", ...
std::string_view operation_resume_kind_text(OperationResumeKind kind);  // "install", "perform"

// Pause, cancel and quit are allowed only before the committing steps.
constexpr bool phase_interruptible(OperationPhase phase) { return phase < OperationPhase::Committing; }

// The `kind` argument of `begin_operation` / `arm_destructive` and the
// `resumeKind` argument of `win_perform_update`: the text, or the object
// with the text as its one key and null as its value.
std::expected<OperationKind, RecordReadError> read_operation_kind_value(const nlohmann::json& value);
std::expected<OperationResumeKind, RecordReadError> read_operation_resume_kind_value(const nlohmann::json& value);

// The last download progress; also the `DownloadProgress` event payload.
struct OperationProgress {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  std::string source;
  friend bool operator==(const OperationProgress&, const OperationProgress&) = default;
};

struct HistoricalSelection {
  std::string release_tag;
  std::string version;
  std::string asset_name;
  ReleaseArch architecture = ReleaseArch::X64;
  ReleaseFormat format = ReleaseFormat::Msix;
  std::optional<std::string> package_version;
  std::optional<std::string> local_path;       // only for a package picked on disk
  std::optional<std::string> local_file_name;
  friend bool operator==(const HistoricalSelection&, const HistoricalSelection&) = default;
};

struct HistoricalMacExpectation {
  std::optional<std::string> current_path;
  std::optional<std::uint64_t> current_build;
  friend bool operator==(const HistoricalMacExpectation&, const HistoricalMacExpectation&) = default;
};

// Written with the tag `platform` first: "macos" or "windows".
using HistoricalExpectation = std::variant<HistoricalMacExpectation, HistoricalWinExpectation>;

struct HistoricalOperation {
  HistoricalSelection selection;
  bool block_updates = false;
  HistoricalExpectation expectation;
  std::optional<std::string> install_root;
  friend bool operator==(const HistoricalOperation&, const HistoricalOperation&) = default;
};

struct WinResumeExpectation {
  std::optional<std::string> current_version;
  std::string target_version;
  std::string package_moniker;
  std::string route;
  friend bool operator==(const WinResumeExpectation&, const WinResumeExpectation&) = default;
};

// The Windows resume state from the perform command's argument: its latest
// version is the target.
WinResumeExpectation win_resume_expectation(const WinPerformExpectation& expected);

struct MacResumeExpectation {
  std::optional<std::uint64_t> current_build;
  std::uint64_t target_build = 0;
  std::optional<std::string> install_path;
  std::optional<std::string> current_version;
  std::string target_version;
  friend bool operator==(const MacResumeExpectation&, const MacResumeExpectation&) = default;
};

// Written with the tag `platform` first: "windows" or "macos".
using ResumeExpectation = std::variant<WinResumeExpectation, MacResumeExpectation>;

struct OperationResume {
  OperationResumeKind kind = OperationResumeKind::Perform;
  std::optional<std::string> install_root;
  ResumeExpectation expectation;
  friend bool operator==(const OperationResume&, const OperationResume&) = default;
};

struct OperationSnapshot {
  std::string id;  // the operation token
  OperationKind kind = OperationKind::Install;
  OperationPhase phase = OperationPhase::Idle;
  std::optional<OperationProgress> progress;  // none until the first report
  bool paused = false;
  std::optional<HistoricalOperation> historical;
  std::optional<OperationResume> resume;
  // Both equal phase_interruptible(phase) when the lock builds the snapshot.
  bool cancellable = true;
  bool interruptible = true;
  friend bool operator==(const OperationSnapshot&, const OperationSnapshot&) = default;
};

struct OperationCompletion {
  std::string id;
  OperationKind kind = OperationKind::Install;
  OperationPhase phase = OperationPhase::Idle;  // where the operation ended
  CompletionState state = CompletionState::Succeeded;
  friend bool operator==(const OperationCompletion&, const OperationCompletion&) = default;
};

// Compact; `null` when there is none.
std::string write_operation_snapshot(const std::optional<OperationSnapshot>& snapshot);
std::string write_operation_completion(const std::optional<OperationCompletion>& completion);
void write_operation_snapshot(JsonWriter& writer, const OperationSnapshot& snapshot);
void write_operation_progress(JsonWriter& writer, const OperationProgress& progress);

}  // namespace tvq::records
