#include "src/app/quit_decision.h"

#include <fmt/format.h>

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

// A quoted text with quotes, backslashes and control characters (C0, DEL
// and C1) escaped; everything else, Chinese included, stays as it is.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string quit_kind_debug_text(const std::optional<std::string>& kind) {
  if (!kind) return "None";
  return fmt::format("Some({})", debug_quoted(*kind));
}

std::string quit_decision_debug_text(const QuitDecision& decision) {
  if (std::holds_alternative<QuitAllow>(decision)) return "Allow";
  if (std::holds_alternative<QuitConfirm>(decision)) return "Confirm";
  const auto& block = std::get<QuitBlock>(decision);
  return fmt::format("Block {{ phase: {}, reason_code: {}, reason: {}, kind: {} }}",
                     phase_debug_name(block.phase), debug_quoted(block.reason_code),
                     debug_quoted(block.reason), quit_kind_debug_text(block.kind));
}

}  // namespace tvq::app
