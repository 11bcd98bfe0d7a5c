/*
 * Builds PowerShell scripts, runs them and reads their answers from standard output. A script body
 * is fixed text whose "{}" holes are filled in one pass by fill_holes; run_powershell then runs
 * the result under a deadline and returns the trimmed output, which the package operations parse
 * as JSON. A run that fails is an error here, while a script that ran and reports its own failure
 * comes back as a normal value.
 */
#include "codex-win-engine/src/powershell.h"

#include <fmt/format.h>

#include "codex-win-engine/src/answers.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "platform/environment.h"
#include "platform/path_text.h"

namespace tvq::win_engine {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view powershell_log = "codex_win_engine::sys";

fs::path powershell_under(const fs::path& windows_folder_system32) {
  return windows_folder_system32 / "WindowsPowerShell" / "v1.0" / "powershell.exe";
}

// The error_code overload makes a path that cannot be examined count as no file instead of
// throwing.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::string trimmed(std::string_view bytes) { return std::string(common::trim_unicode(common::utf8_lossy(bytes))); }

// Of several registrations the highest version is answered. A missing package prints the bare word
// null, and a found one prints its name as a JSON string, quotes included, so the reader can tell
// the two apart.
constexpr std::string_view full_name_body = R"(
$p = Get-AppxPackage -Name {} -ErrorAction SilentlyContinue |
  Sort-Object -Property Version -Descending |
  Select-Object -First 1
if ($null -eq $p) {
  'null'
} else {
  [string]$p.PackageFullName | ConvertTo-Json -Compress
}
)";

// The three holes are, in order, the all-users query, the provisioned-package comparison and the
// current user's query. 'Stop' turns cmdlet errors into exceptions, so the outer catch can still
// print a JSON answer with success false. The residual queries catch their own errors and only add
// a note, so they cannot turn a finished removal into a failure.
constexpr std::string_view remove_body = R"(
$ErrorActionPreference = 'Stop'
$script:notes = @()
function Add-ResidualNotes {
  try {
    $others = @(Get-AppxPackage -AllUsers -Name {} -ErrorAction SilentlyContinue)
    if ($others.Count -gt 0) {
      $script:notes += 'MSIX package still exists for another user or elevated context: ' + (($others | ForEach-Object { $_.PackageFullName }) -join ', ')
    }
  } catch {
    $script:notes += 'Could not query all-user MSIX registrations: ' + $_.Exception.Message
  }
  try {
    $provisioned = @(Get-AppxProvisionedPackage -Online -ErrorAction SilentlyContinue | Where-Object { $_.DisplayName -eq {} })
    if ($provisioned.Count -gt 0) {
      $script:notes += 'Provisioned MSIX package remains and may be reinstalled for new users; remove it from an elevated shell with Remove-AppxProvisionedPackage if desired.'
    }
  } catch {
    $script:notes += 'Could not query provisioned MSIX packages: ' + $_.Exception.Message
  }
}
try {
  $packages = @(Get-AppxPackage -Name {})
  if ($packages.Count -eq 0) {
    Add-ResidualNotes
    @{ success = $true; message = 'MSIX package was not installed'; rawError = $null; notes = @($script:notes) } | ConvertTo-Json -Compress
  } else {
    foreach ($p in $packages) {
      Remove-AppxPackage -Package $p.PackageFullName -ErrorAction Stop
    }
    Add-ResidualNotes
    @{ success = $true; message = 'Remove-AppxPackage succeeded'; rawError = $null; notes = @($script:notes) } | ConvertTo-Json -Compress
  }
} catch {
  @{ success = $false; message = $_.Exception.Message; rawError = ($_ | Out-String); notes = @($script:notes) } | ConvertTo-Json -Compress
}
)";

}  // namespace

std::string powershell_quote(std::string_view text) {
  // Not `"'" + ...`: GCC 12 at -O3 takes that form for an overlapping copy
  // (a false -Wrestrict alarm).
  return fmt::format("'{}'", double_single_quotes(text));
}

namespace {

// Only the body is scanned, not the inserted text, so a value that itself contains "{}" cannot
// take the next value's place. When the values run out, further holes are copied as they stand: "a
// {} b {}" with the single value 7 gives "a 7 b {}".
void fill_holes(std::string& out, std::string_view body, std::span<const ScriptValue> values) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body.substr(i, 2) == "{}" && next < values.size()) {
      const ScriptValue& value = values[next++];
      if (const auto* quoted = std::get_if<QuotedLiteral>(&value)) {
        out += quoted->literal();
      } else if (const auto* fragment = std::get_if<ScriptFragment>(&value)) {
        out += fragment->text();
      } else {
        out += std::to_string(std::get<std::int64_t>(value));
      }
      // Steps onto the closing brace; the loop's own increment then passes it.
      ++i;
      continue;
    }
    out += body[i];
  }
}

}  // namespace

std::string compose_script(std::string_view body, std::span<const ScriptValue> values) {
  std::string out(script_preamble);
  // Raw-string bodies begin with a line feed and the preamble already ends with one, so the first
  // is dropped to avoid a blank line.
  if (body.starts_with('\n')) body.remove_prefix(1);
  fill_holes(out, body, values);
  return out;
}

ScriptFragment compose_fragment(std::string_view body, std::span<const ScriptValue> values) {
  std::string out;
  fill_holes(out, body, values);
  return ScriptFragment(std::move(out));
}

// No parts give an empty fragment, and one part comes back without a separator.
ScriptFragment join_fragments(std::span<const ScriptFragment> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i].text();
  }
  return ScriptFragment(std::move(out));
}

// Even constants go through compose_fragment, because the fragment's constructor is private.
ScriptFragment script_null() { return compose_fragment("$null", {}); }
ScriptFragment script_bool(bool value) { return compose_fragment(value ? "$true" : "$false", {}); }

fs::path powershell_path() {
  if (const auto windir = platform::env_var("WINDIR"); windir && !windir->empty()) {
    const fs::path candidate = powershell_under(platform::path_from_utf8(*windir) / "System32");
    if (is_file(candidate)) return candidate;
  }
  // This path is returned without looking for the file, so a missing powershell.exe shows only
  // when the command is run.
  if (const auto system = platform::system_program_folder()) return powershell_under(*system);
  return "powershell.exe";
}

Command powershell_command(std::string_view script) {
  Command command;
  command.program = powershell_path();
  // No profile is loaded, so a user's startup script cannot add text to the output that is parsed
  // later. Non-interactive mode makes a prompt fail instead of waiting for an answer in a hidden
  // window.
  command.args = {"-NoProfile", "-NonInteractive", "-Command", std::string(script)};
  command.creation_flags = create_no_window;
  return command;
}

// Fails in three ways: a passed deadline, kept as its own kind; another child error; and a nonzero
// exit code, whose message is the standard error text. Standard output is dropped in the last
// case, so a script that wants its JSON read has to exit with zero.
std::expected<std::string, PowerShellRunError> run_powershell(std::string_view script,
                                                              std::chrono::nanoseconds total) {
  auto run = run_with_deadline(powershell_command(script), {std::nullopt, total});
  if (!run) {
    if (run.error().kind == ChildError::Kind::Deadline) {
      return std::unexpected(PowerShellRunError::timed_out(run.error().deadline));
    }
    return std::unexpected(PowerShellRunError::failed(fmt::format("powershell: {}", child_error_text(run.error()))));
  }
  if (run->exit_code != 0) {
    return std::unexpected(
        PowerShellRunError::failed(fmt::format("powershell failed: {}", trimmed(run->stderr_bytes))));
  }
  return trimmed(run->stdout_bytes);
}

std::expected<std::string, WinEngineError> run_powershell_capture(std::string_view script) {
  auto output = run_powershell(script, PowerShellDeadlines::capture);
  if (!output) return std::unexpected(WinEngineError::capability(powershell_failure_text(output.error())));
  return std::move(*output);
}

std::string registered_full_name_script() {
  const ScriptValue values[] = {QuotedLiteral(codex_package_name)};
  return compose_script(full_name_body, values);
}

// The same literal is given three times because holes are filled by position; a hole added to or
// taken from remove_body needs the same change here.
std::string remove_package_script() {
  const QuotedLiteral name(codex_package_name);
  const ScriptValue values[] = {name, name, name};
  return compose_script(remove_body, values);
}

// Nothing is returned for empty output, for the word null and for a name that is blank after
// parsing. The null test comes before the parse because a JSON null is not a string. An answer of
// "Pkg_1_x64" with its quotes parses to the bare Pkg_1_x64.
std::expected<std::optional<std::string>, WinEngineError> query_registered_msix_full_name() {
  auto output = run_powershell_capture(registered_full_name_script());
  if (!output) return std::unexpected(std::move(output.error()));
  const std::string_view text = common::trim_unicode(*output);
  if (text.empty() || text == "null") return std::optional<std::string>();
  auto name = parse_engine_answer<std::string>(text);
  if (!name) {
    return std::unexpected(
        WinEngineError::io(fmt::format("parse registered MSIX package full name: {}", name.error().message)));
  }
  const std::string_view clean = common::trim_unicode(*name);
  if (clean.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(clean));
}

// An error means the script could not be run or its answer not read. A removal that Windows
// refused is returned as a report with success false, so callers have to check that field too.
std::expected<records::MsixRemoveReport, WinEngineError> remove_msix_package() {
  TVQ_INFO(powershell_log, "remove MSIX package package={}", codex_package_name);
  auto output = run_powershell(remove_package_script(), PowerShellDeadlines::remove_package);
  if (!output) {
    return std::unexpected(
        WinEngineError::install(fmt::format("run Remove-AppxPackage: {}", powershell_failure_text(output.error()))));
  }
  auto report = parse_engine_answer<records::MsixRemoveReport>(*output);
  if (!report) {
    return std::unexpected(
        WinEngineError::install(fmt::format("parse Remove-AppxPackage result: {}", report.error().message)));
  }
  if (report->success) {
    TVQ_INFO(powershell_log, "remove MSIX package completed package={}", codex_package_name);
  } else {
    TVQ_ERROR(powershell_log, "remove MSIX package failed package={} error={}", codex_package_name, report->message);
  }
  return std::move(*report);
}

}  // namespace tvq::win_engine
