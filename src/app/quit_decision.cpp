/*
 * Renders a quit decision as one line of debug text for the log. The two verdicts without data
 * become bare words; a block prints its fields in order, with its phase turned into the
 * enumerator's name and its texts quoted by the records helpers.
 */
#include "src/app/quit_decision.h"

#include <fmt/format.h>

#include "records/debug_text.h"

namespace tvq::app {
namespace {

std::string_view phase_debug_name(OperationPhase phase) {
  switch (phase) {
    case OperationPhase::Idle: return "Idle";
    case OperationPhase::Preparing: return "Preparing";
    case OperationPhase::Downloading: return "Downloading";
    case OperationPhase::Verifying: return "Verifying";
    case OperationPhase::Applying: return "Applying";
    case OperationPhase::Committing: return "Committing";
    case OperationPhase::Finishing: return "Finishing";
  }
  return "Idle";
}

}  // namespace

std::string quit_kind_debug_text(const std::optional<std::string>& kind) {
  return records::debug_optional_quoted(kind);
}

std::string quit_decision_debug_text(const QuitDecision& decision) {
  if (std::holds_alternative<QuitAllow>(decision)) return "Allow";
  if (std::holds_alternative<QuitConfirm>(decision)) return "Confirm";
  // With the other two alternatives returned above, only QuitBlock can be held; std::get would
  // throw for an alternative added without its own branch.
  const auto& block = std::get<QuitBlock>(decision);
  return fmt::format("Block {{ phase: {}, reason_code: {}, reason: {}, kind: {} }}",
                     phase_debug_name(block.phase), records::debug_quoted(block.reason_code),
                     records::debug_quoted(block.reason), quit_kind_debug_text(block.kind));
}

}  // namespace tvq::app
