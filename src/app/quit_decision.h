#pragma once
// The quit gate's verdict. Its JSON text comes from the records writer, which
// callers hand in as a function so the shell does not depend on the writer.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tvq::app {

enum class OperationPhase {
  Idle,
  Preparing,
  Downloading,
  Verifying,
  Applying,
  Committing,
  Finishing,
};

// "idle", "preparing", ...
std::string_view operation_phase_text(OperationPhase phase);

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

// Compact JSON of a decision ({"decision":"block","phase":...}).
using QuitDecisionWriter = std::function<std::string(const QuitDecision&)>;

// The form used in log lines: "Allow", "Confirm", or
// Block { phase: Committing, reason_code: "committing", reason: "...", kind: Some("update") }
std::string quit_decision_debug_text(const QuitDecision& decision);

// The kind as the debug text writes it: None or Some("...").
std::string quit_kind_debug_text(const std::optional<std::string>& kind);

}  // namespace tvq::app
