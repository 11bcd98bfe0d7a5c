#pragma once
// Windows PowerShell runs of the engine: a hidden powershell.exe under a
// deadline, scripts composed only from fixed text, quoted literals and
// numbers, and the package operations that need one script each. Log target
// codex_win_engine::sys.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "codex-win-engine/src/codex_package.h"
#include "codex-win-engine/src/error.h"
#include "codex-win-engine/src/powershell_text.h"
#include "codex-win-engine/src/process.h"
#include "records/win_engine_records.h"

namespace tvq::win_engine {

// Total deadlines of the PowerShell runs, in one place.
struct PowerShellDeadlines {
  static constexpr std::chrono::seconds capture{45};
  static constexpr std::chrono::seconds remove_package{180};
  static constexpr std::chrono::seconds install_location{45};
  static constexpr std::chrono::seconds activation_lookup{45};
  static constexpr std::chrono::seconds health{123};
  static constexpr std::chrono::seconds conflict_probe{45};
  static constexpr std::chrono::seconds elevated_recovery{300};
  static constexpr std::chrono::seconds add_package{180};
};

// A text as a PowerShell single-quoted literal: every character PowerShell
// reads as a single quote (U+0027, U+2018..U+201B) doubled.
std::string powershell_quote(std::string_view text);

// A value that may fill a hole of a script.
class QuotedLiteral {
 public:
  explicit QuotedLiteral(std::string_view text) : literal_(powershell_quote(text)) {}
  const std::string& literal() const { return literal_; }

 private:
  std::string literal_;
};

// Fixed text of this program whose holes were filled the same way: a piece
// (a shared function, a list of literals) that fills a hole of a larger
// script. Only the functions below make one, so a fragment can never carry
// an unquoted outside value.
class ScriptFragment;
using ScriptValue = std::variant<QuotedLiteral, std::int64_t, ScriptFragment>;

class ScriptFragment {
 public:
  const std::string& text() const { return text_; }

 private:
  explicit ScriptFragment(std::string text) : text_(std::move(text)) {}
  std::string text_;
  friend ScriptFragment compose_fragment(std::string_view body, std::span<const ScriptValue> values);
  friend ScriptFragment join_fragments(std::span<const ScriptFragment> parts, std::string_view separator);
};

// `body` with each "{}" filled in order, without the preamble.
ScriptFragment compose_fragment(std::string_view body, std::span<const ScriptValue> values);
// The parts with the fixed `separator` between them.
ScriptFragment join_fragments(std::span<const ScriptFragment> parts, std::string_view separator);
// "$null", "$true", "$false".
ScriptFragment script_null();
ScriptFragment script_bool(bool value);

// The first line of every script: PowerShell 5.1 writes redirected output in
// the OEM code page unless told otherwise; no BOM (our readers refuse one).
inline constexpr std::string_view script_preamble =
    "\n[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false\n";

// The preamble, then `body` with each "{}" filled in order. The body is
// fixed text of this program; values come only through `values`.
std::string compose_script(std::string_view body, std::span<const ScriptValue> values);

// `WINDIR`\System32\WindowsPowerShell\v1.0\powershell.exe when that file
// exists, else the same under the system folder, else (only where there is
// no system folder) the bare name.
std::filesystem::path powershell_path();

// The command of one script run.
Command powershell_command(std::string_view script);

// Runs a script; its trimmed standard output, or the failure.
std::expected<std::string, PowerShellRunError> run_powershell(std::string_view script,
                                                              std::chrono::nanoseconds total);
// With the 45 s deadline; failures as Capability errors.
std::expected<std::string, WinEngineError> run_powershell_capture(std::string_view script);

// The scripts, for the operations below and for tests.
std::string registered_full_name_script();
std::string remove_package_script();

// The registered package's full name, or nothing.
std::expected<std::optional<std::string>, WinEngineError> query_registered_msix_full_name();

// Removes every registration of the current user; the report either way.
std::expected<records::MsixRemoveReport, WinEngineError> remove_msix_package();

}  // namespace tvq::win_engine
