#pragma once
// The quit gate's verdict (a record of records/shell_records.h). Its JSON text
// comes from the records writer, which callers hand in as a function so the
// shell's tests can watch what is sent.

#include <functional>
#include <optional>
#include <string>

#include "records/shell_records.h"

namespace tvq::app {

using records::OperationKind;
using records::operation_kind_text;
using records::OperationPhase;
using records::operation_phase_text;
using records::QuitAllow;
using records::QuitBlock;
using records::QuitConfirm;
using records::QuitDecision;

// What runs while a quit is asked for: an operation of this process, or
// (phase finishing, no kind) another manager process holding the lock file.
struct RunningOperation {
  OperationPhase phase = OperationPhase::Idle;
  std::optional<OperationKind> kind;
};

// Committing and finishing block whatever `confirm_close` says; anything
// earlier is only confirmed (when the user asked for that) or allowed.
QuitDecision quit_decision(bool confirm_close, const std::optional<RunningOperation>& running);

// The user's text for quitting during `phase`; "operation" stands in for a
// missing kind.
std::string quit_warning_text(OperationPhase phase, const std::optional<OperationKind>& kind);

// The block given when the operation state cannot be read at all.
QuitBlock other_process_quit_block();

// Compact JSON of a decision ({"decision":"block","phase":...}).
using QuitDecisionWriter = std::function<std::string(const QuitDecision&)>;

// The form used in log lines: "Allow", "Confirm", or
// Block { phase: Committing, reason_code: "committing", reason: "...", kind: Some("update") }
std::string quit_decision_debug_text(const QuitDecision& decision);

// The kind as the debug text writes it: None or Some("...").
std::string quit_kind_debug_text(const std::optional<std::string>& kind);

}  // namespace tvq::app
