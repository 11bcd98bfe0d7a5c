/*
 * Turns one run of the PowerShell health script into a health report. check_msix_health starts the
 * script, msix_health_from_run sorts out timeouts and unreadable output, and
 * msix_health_from_answer judges an answer that parsed. When no answer could be read, the
 * package's processes are closed before the report is returned, and a failed close is logged
 * without changing the report.
 */
#include "codex-win-engine/src/msix_health.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "codex-win-engine/src/answers.h"
#include "codex-win-engine/src/launch.h"
#include "codex-win-engine/src/msix_scripts.h"
#include "codex-win-engine/src/powershell.h"
#include "logging/log.h"

namespace tvq::win_engine {
namespace {

constexpr std::string_view msix_health_log = "codex_win_engine::sys";

bool flag(const nlohmann::json& answer, const char* key) {
  const auto it = answer.find(key);
  // Only a JSON boolean true counts; a missing key, null, the number 1 or the string "true" reads
  // as false.
  return it != answer.end() && it->is_boolean() && *it == true;
}

std::string text(const nlohmann::json& answer, const char* key) {
  const auto it = answer.find(key);
  return it != answer.end() && it->is_string() ? it->get_ref<const std::string&>() : std::string();
}

// A probe that gave no answer may have left a started Codex holding the
// package files the portable fallback is about to need.
void close_after_failed_probe(const MsixProcessCloser& close) {
  // The caller's report is the same whether or not this succeeds, so the error ends here as a
  // warning.
  if (auto closed = close(); !closed) {
    TVQ_WARN(msix_health_log, "best-effort MSIX process cleanup after probe failed error={}", closed.error().display());
  }
}

MsixHealthReport unanswered(bool verified, std::string status, std::string reason) {
  MsixHealthReport report;
  report.verified = verified;
  report.package_registered = true;
  // The kind must be copied before the next line moves status away.
  report.failure_kind = status;
  report.status = std::move(status);
  report.reason = std::move(reason);
  return report;
}

}  // namespace

MsixHealthReport msix_health_from_answer(const nlohmann::json& answer) {
  // The conditional yields a temporary copy, which this reference keeps alive for the whole
  // function. An array or null becomes an empty object, so every flag reads false and the verdict
  // is not-registered.
  const nlohmann::json& object = answer.is_object() ? answer : nlohmann::json::object();
  MsixHealthReport report;
  report.verified = true;
  report.package_registered = flag(object, "packageRegistered");
  report.status = text(object, "status");
  report.status_ok = flag(object, "statusOk");
  report.aumid_resolved = flag(object, "aumidResolved");
  report.activation_ok = flag(object, "activationOk");
  report.missing_dependencies = split_answer_list(text(object, "missingDependencies"));
  const std::string detail = text(object, "activationDetail");
  const std::string kind = text(object, "failureKind");

  // The first failed condition decides the verdict. The script skips activation when an earlier
  // condition fails, so testing activationOk first would report activation-failed for, say, a
  // missing framework.
  if (!report.package_registered) {
    report.failure_kind = "not-registered";
    report.reason = "the package is not registered after install";
  } else if (!report.status_ok) {
    report.failure_kind = "status-bad";
    report.reason = fmt::format("package status is {}", report.status);
  } else if (!report.aumid_resolved) {
    report.failure_kind = "aumid-unresolved";
    report.reason = "could not resolve the app entry (AUMID)";
  } else if (!report.missing_dependencies.empty()) {
    report.failure_kind = "missing-dependencies";
    report.reason = fmt::format("missing framework dependencies: {}", fmt::join(report.missing_dependencies, ", "));
  } else if (report.activation_ok) {
    report.healthy = true;
  } else {
    // The script's own kind, such as policy or cleanup-failed, wins over the general one.
    report.failure_kind = kind.empty() ? "activation-failed" : kind;
    report.reason = detail.empty() ? "package failed real activation / liveness check"
                                   : fmt::format("package activation failed: {}", detail);
  }
  return report;
}

MsixHealthReport msix_health_from_run(const std::expected<std::string, PowerShellRunError>& run,
                                      const MsixProcessCloser& close) {
  // A timeout is reported as verified, unlike the other runs without an answer, so it has to be
  // told apart before the two error cases merge below.
  if (!run && run.error().kind == PowerShellRunError::Kind::TimedOut) {
    TVQ_INFO(msix_health_log, "MSIX health check result healthy=false status=timeout kind={}",
             deadline_kind_name(run.error().deadline));
    close_after_failed_probe(close);
    return unanswered(true, "timeout", "health probe timed out; routed to portable fallback");
  }
  // A failed run and output that is not JSON end in the same error state and share one report.
  const std::expected<nlohmann::json, AnswerReadError> answer =
      run ? parse_json_value(*run) : std::unexpected(AnswerReadError{});
  if (!answer) {
    TVQ_INFO(msix_health_log, "MSIX health check result healthy=false status=probe-failed");
    close_after_failed_probe(close);
    return unanswered(false, "probe-failed", "health probe could not run; routed to portable fallback");
  }
  MsixHealthReport report = msix_health_from_answer(*answer);
  TVQ_INFO(msix_health_log, "MSIX health check result healthy={} status={} failure_kind={}", report.healthy, report.status,
           report.failure_kind);
  return report;
}

MsixHealthReport check_msix_health(bool keep_running) {
  TVQ_INFO(msix_health_log, "MSIX health check start");
  // The closer is handed over as a callback because it runs only when the probe gave no answer;
  // after a readable answer, the script has done its own cleanup.
  return msix_health_from_run(run_powershell(msix_health_script(keep_running), PowerShellDeadlines::health),
                              [] { return close_msix_codex_processes(msix_health_close_grace); });
}

}  // namespace tvq::win_engine
