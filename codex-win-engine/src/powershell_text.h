#pragma once
// Texts around PowerShell runs: the failure of one run and the quoting of
// values pasted into a script.

#include <cstdint>
#include <string>
#include <string_view>

#include "codex-win-engine/src/process.h"

namespace tvq::win_engine {

// The failure of one PowerShell run.
struct PowerShellRunError {
  enum class Kind : std::uint8_t { Failed, TimedOut };
  Kind kind = Kind::Failed;
  std::string message;                          // Failed
  DeadlineKind deadline = DeadlineKind::Total;  // TimedOut

  static PowerShellRunError failed(std::string message) { return {Kind::Failed, std::move(message), {}}; }
  static PowerShellRunError timed_out(DeadlineKind which) { return {Kind::TimedOut, {}, which}; }
  friend bool operator==(const PowerShellRunError&, const PowerShellRunError&) = default;
};

// A Failed run's message unchanged; "powershell: process exceeded total
// deadline" or "powershell: process made no progress within stall timeout".
std::string powershell_failure_text(const PowerShellRunError& error);

// The text with every character PowerShell reads as a single quote doubled,
// so it can sit inside a single-quoted literal: U+0027 and the typographic
// U+2018, U+2019, U+201A, U+201B. Doubling only U+0027 would let a name
// holding ’ end the literal and run the rest as script.
std::string double_single_quotes(std::string_view text);

}  // namespace tvq::win_engine
