/*
 * Checks a package's Authenticode signature by running a PowerShell script and judging the JSON it
 * prints. The package path is composed into the script, the child runs under a deadline, and its
 * output is decoded, parsed and copied into a report. Two separate verdicts are then worked out
 * from the report's text: whether the status is valid, and whether signer and issuer are the
 * expected ones. An error is returned only when no answer could be obtained; a bad signature is
 * still a report.
 */
#include "codex-win-engine/src/authenticode.h"

#include <chrono>

#include <fmt/format.h>

#include "codex-win-engine/src/answers.h"
#include "codex-win-engine/src/powershell.h"
#include "codex-win-engine/src/process.h"
#include "codex-win-engine/src/publisher_id.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "platform/path_text.h"

namespace tvq::win_engine {

namespace {

constexpr std::string_view log_target = "codex_win_engine::authenticode";
// Bounds the whole child process, including PowerShell's start and the module import.
constexpr std::chrono::seconds check_deadline{45};

// Both parts are in lower case because the issuer's pieces are lowered before they are compared
// with them.
constexpr std::string_view marketplace_ca_part = "cn=microsoft marketplace ca";
constexpr std::string_view organisation_part = "o=microsoft corporation";

// The module is imported by its full path so that a module of the same name
// earlier on PSModulePath cannot answer in its place.
constexpr std::string_view check_body = R"(
$ErrorActionPreference = 'Stop'
$securityModule = Join-Path $env:WINDIR 'System32\WindowsPowerShell\v1.0\Modules\Microsoft.PowerShell.Security\Microsoft.PowerShell.Security.psd1'
Import-Module $securityModule -ErrorAction Stop
$sig = Get-AuthenticodeSignature -LiteralPath {}

@{
  status = [string]$sig.Status
  statusMessage = [string]$sig.StatusMessage
  subject = if ($sig.SignerCertificate) { [string]$sig.SignerCertificate.Subject } else { '' }
  issuer = if ($sig.SignerCertificate) { [string]$sig.SignerCertificate.Issuer } else { '' }
  thumbprint = if ($sig.SignerCertificate) { [string]$sig.SignerCertificate.Thumbprint } else { '' }
} | ConvertTo-Json -Compress
)";

// Decoding replaces malformed bytes instead of failing, so stray console output still gives a
// readable message, or a JSON error from the parser.
std::string lossy_trimmed(std::string_view bytes) { return std::string(common::trim_unicode(common::utf8_lossy(bytes))); }

// A text value of the answer; anything else (absent, null, a number) is "".
std::string text_of(const nlohmann::json& answer, std::string_view key) {
  if (!answer.is_object()) return {};
  const auto it = answer.find(std::string(key));
  if (it == answer.end()) return {};
  // get_ptr gives null when the value is not a string, where a plain get would throw.
  const auto* text = it->get_ptr<const std::string*>();
  return text != nullptr ? *text : std::string();
}

}  // namespace

// The path goes in as a QuotedLiteral, not as raw text, so characters such as spaces or quotes
// stay part of the path.
std::string authenticode_script(const std::filesystem::path& package) {
  const ScriptValue values[] = {QuotedLiteral(platform::path_to_utf8(package))};
  return compose_script(check_body, values);
}

// Case is ignored but nothing is trimmed: "VALID" passes, while "Valid " and "NotSigned" do not.
bool authenticode_status_trusted(std::string_view status) {
  return status.size() == 5 && common::ascii_lower(status) == "valid";
}

bool authenticode_signer_is_publisher(std::string_view subject, std::string_view issuer,
                                      std::string_view expected_subject) {
  // The expected subject is compared as given, so callers must pass it in lower case and already
  // trimmed. The whole subject has to match, not a part of it.
  if (common::ascii_lower(common::trim_unicode(subject)) != expected_subject) return false;
  bool marketplace = false;
  bool organisation = false;
  std::size_t start = 0;
  while (start <= issuer.size()) {
    const std::size_t comma = issuer.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? issuer.size() : comma;
    const std::string part = common::ascii_lower(common::trim_unicode(issuer.substr(start, end - start)));
    // The common name is matched by its beginning, so a suffix is allowed, while the organisation
    // must match in full. "CN=Microsoft Marketplace CA 1, O=Microsoft Corporation, C=US" satisfies
    // both; "O=Microsoft Corporation Ltd" does not. The pieces may come in any order.
    if (part.starts_with(marketplace_ca_part)) marketplace = true;
    if (part == organisation_part) organisation = true;
    // After the last piece this is one past the issuer's length, which ends the loop.
    start = end + 1;
  }
  return marketplace && organisation;
}

std::expected<records::AuthenticodeReport, WinEngineError> verify_authenticode(const std::filesystem::path& package) {
  TVQ_INFO(log_target, "Authenticode verification start");
  auto run = run_with_deadline(powershell_command(authenticode_script(package)), {std::nullopt, check_deadline});
  if (!run) {
    return std::unexpected(
        WinEngineError::authenticode(fmt::format("Get-AuthenticodeSignature: {}", child_error_text(run.error()))));
  }
  // The script stops on its first error, so a failed import or signature query is expected to
  // surface here, with stderr as the reason.
  if (run->exit_code != 0) {
    auto error = WinEngineError::authenticode(
        fmt::format("Get-AuthenticodeSignature failed: {}", lossy_trimmed(run->stderr_bytes)));
    TVQ_ERROR(log_target, "Authenticode verification failed error={}", error.display());
    return std::unexpected(std::move(error));
  }
  const auto answer = parse_json_value(lossy_trimmed(run->stdout_bytes));
  if (!answer) {
    return std::unexpected(WinEngineError::authenticode(fmt::format("PowerShell JSON: {}", answer.error().message)));
  }
  records::AuthenticodeReport report;
  // Absent or non-text values become empty strings, and an empty status or subject cannot pass the
  // checks below, so an incomplete answer counts as a failed verification.
  report.status = text_of(*answer, "status");
  report.subject = text_of(*answer, "subject");
  report.issuer = text_of(*answer, "issuer");
  report.status_message = text_of(*answer, "statusMessage");
  report.thumbprint = text_of(*answer, "thumbprint");
  report.trusted = authenticode_status_trusted(report.status);
  report.publisher_is_openai = authenticode_signer_is_publisher(report.subject, report.issuer, codex_publisher_subject);
  if (report.trusted && report.publisher_is_openai) {
    TVQ_INFO(log_target, "Authenticode verification passed signer={}", report.subject);
  } else {
    TVQ_ERROR(log_target, "Authenticode verification failed error=status={} subject={}", report.status, report.subject);
  }
  // The report is returned even when verification failed, so callers must look at both trusted and
  // publisher_is_openai; having a value does not mean the package passed.
  return report;
}

}  // namespace tvq::win_engine
