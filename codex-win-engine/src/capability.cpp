/*
 * Gathers what Windows can say about installing MSIX packages through one PowerShell script and
 * turns the JSON answer into a verdict for each check. The probe's output, or its failure, goes
 * through one reader that yields either real checks or a set of unknown ones. Both ways end in the
 * same recommendation step, which alone weighs the checks against each other and adds the closing
 * notes. No state is kept between probes, so a new report reflects only its own answer.
 */
#include "codex-win-engine/src/capability.h"

#include <cstdint>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "codex-win-engine/src/answers.h"
#include "codex-win-engine/src/powershell.h"
#include "common/utf8.h"
#include "logging/log.h"

namespace tvq::win_engine {

namespace {

using records::CapabilityCheck;
using records::CapabilityReport;
using records::CapabilityState;

constexpr std::string_view capability_log = "codex_win_engine::capability";

// A probe that fails keeps its default instead of ending the script, so the closing table is still
// written. The two "Known" flags separate "no" from "could not ask": both WinRT probes are skipped
// in ConstrainedLanguage and leave theirs false. A PackageManager that throws is a known failure,
// with its HRESULT in the text. The first policy key that holds a value wins. The key names in the
// closing table must match the ones checks_from asks for.
constexpr std::string_view probe_body = R"(
$ErrorActionPreference = 'SilentlyContinue'
$languageMode = [string]$ExecutionContext.SessionState.LanguageMode
$constrained = $languageMode -eq 'ConstrainedLanguage'
$addAppx = Get-Command Add-AppxPackage -ErrorAction SilentlyContinue
$svc = Get-Service AppXSvc -ErrorAction SilentlyContinue
$appInstaller = Get-AppxPackage -Name Microsoft.DesktopAppInstaller -ErrorAction SilentlyContinue | Select-Object -First 1
$policy = $null
$policySource = ''
foreach ($key in @('HKLM:\SOFTWARE\Policies\Microsoft\Windows\Appx', 'HKLM:\SOFTWARE\Microsoft\Windows\CurrentVersion\AppModelUnlock')) {
  try {
    $policy = [int64]((Get-ItemProperty -LiteralPath $key -Name AllowAllTrustedApps -ErrorAction Stop).AllowAllTrustedApps)
    $policySource = $key
    break
  } catch { }
}
$meteredKnown = $false
$metered = $null
$networkCostType = ''
if (-not $constrained) {
  try {
    $connection = [Windows.Networking.Connectivity.NetworkInformation,Windows.Networking.Connectivity,ContentType=WindowsRuntime]::GetInternetConnectionProfile()
    if ($null -ne $connection) {
      $cost = $connection.GetConnectionCost()
      $meteredKnown = $true
      $networkCostType = [string]$cost.NetworkCostType
      $metered = ($networkCostType -ne 'Unrestricted') -or [bool]$cost.Roaming -or [bool]$cost.OverDataLimit
    }
  } catch {
    $meteredKnown = $false
  }
}
$deploymentKnown = $false
$deploymentOk = $false
$deploymentError = ''
if ($constrained) {
  $deploymentError = 'PackageManager probe skipped in ConstrainedLanguage'
} else {
  try {
    $manager = New-Object -TypeName Windows.Management.Deployment.PackageManager -ErrorAction Stop
    $deploymentKnown = $true
    $deploymentOk = $null -ne $manager
  } catch {
    $deploymentKnown = $true
    $deploymentOk = $false
    $hresult = 0
    try { $hresult = [int]$_.Exception.HResult } catch { $hresult = 0 }
    if ($hresult -ne 0) {
      $deploymentError = '{0} (HRESULT=0x{1:X8})' -f $_.Exception.Message, $hresult
    } else {
      $deploymentError = [string]$_.Exception.Message
    }
  }
}
@{
  languageMode = $languageMode
  addAppxPackage = $null -ne $addAppx
  appxSvcExists = $null -ne $svc
  appxSvcStatus = if ($svc) { [string]$svc.Status } else { '' }
  appxSvcStartType = if ($svc) { [string]$svc.StartType } else { '' }
  appInstallerInstalled = $null -ne $appInstaller
  appInstallerVersion = if ($appInstaller) { [string]$appInstaller.Version } else { '' }
  allowAllTrustedApps = $policy
  allowAllTrustedAppsSource = $policySource
  meteredKnown = $meteredKnown
  metered = $metered
  networkCostType = $networkCostType
  msixDeploymentKnown = $deploymentKnown
  msixDeploymentOk = $deploymentOk
  msixDeploymentError = $deploymentError
} | ConvertTo-Json -Compress
)";

// The answer's keys, each read for its one JSON type only: anything else
// counts as absent, so a changed script cannot make a wrong verdict.
class ProbeAnswer {
 public:
  // Keeps a reference, not a copy, so the parsed JSON must outlive this reader.
  explicit ProbeAnswer(const nlohmann::json& value) : value_(value) {}

  // Only a JSON true counts; null, 1, "true" and a missing key all read as false. A caller that
  // must tell "no" from "not known" has to ask a second flag first.
  bool flag(std::string_view key) const {
    const nlohmann::json* v = find(key);
    return v != nullptr && v->is_boolean() && *v == true;
  }
  // A missing key or a value that is not a string gives empty text, which then simply leaves a gap
  // in the detail sentence.
  std::string text(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (v == nullptr) return {};
    const auto* s = v->get_ptr<const std::string*>();
    return s != nullptr ? *s : std::string();
  }
  // The script sends null when neither policy key is set, and that comes out as no value, as do
  // strings and fractions.
  std::optional<std::int64_t> integer(std::string_view key) const {
    const nlohmann::json* v = find(key);
    if (v == nullptr) return std::nullopt;
    // Ask for the unsigned form first: nlohmann hands out its signed
    // pointer for unsigned values too, which would read 2^63 as -2^63.
    if (v->is_number_unsigned()) {
      const std::uint64_t u = *v->get_ptr<const std::uint64_t*>();
      // 9223372036854775807 still fits and is returned; one more is treated as absent, so the cast
      // below cannot change the number.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
      return static_cast<std::int64_t>(u);
    }
    // Numbers stored as unsigned have returned by now, so this serves signed ones such as -1.
    if (v->is_number_integer()) return *v->get_ptr<const std::int64_t*>();
    return std::nullopt;
  }

 private:
  // An answer whose root is not an object has no keys, so each read falls back to its default. The
  // pointer leads into value_ and is good only while that value lives.
  const nlohmann::json* find(std::string_view key) const {
    if (!value_.is_object()) return nullptr;
    const auto it = value_.find(std::string(key));
    return it == value_.end() ? nullptr : &*it;
  }
  const nlohmann::json& value_;
};

CapabilityCheck check(CapabilityState state, std::string detail) { return {state, std::move(detail)}; }

// Absent facts do not all weigh the same. Without addAppxPackage or appxSvcExists the check
// becomes unavailable, which later blocks MSIX; without the policy, network or deployment facts it
// becomes unknown, which does not.
CapabilityReport checks_from(const ProbeAnswer& a) {
  CapabilityReport r;
  r.add_appx_package = a.flag("addAppxPackage")
                           ? check(CapabilityState::available, "Add-AppxPackage command is present")
                           : check(CapabilityState::unavailable, "Add-AppxPackage command is not present");

  // Existence comes first because a missing service has an empty start type, which would pass the
  // "disabled" test below and count as available.
  if (!a.flag("appxSvcExists")) {
    r.appx_service = check(CapabilityState::unavailable, "AppXSvc service is missing");
  } else if (common::ascii_lower(a.text("appxSvcStartType")) == "disabled") {
    r.appx_service = check(CapabilityState::unavailable, "AppXSvc service is disabled");
  } else {
    // The running status goes only into the text: a service that is Stopped with start type Manual
    // is still available.
    r.appx_service = check(CapabilityState::available,
                           fmt::format("AppXSvc is {}, start type {}", a.text("appxSvcStatus"), a.text("appxSvcStartType")));
  }

  const auto policy = a.integer("allowAllTrustedApps");
  const std::string source = a.text("allowAllTrustedAppsSource");
  if (!policy) {
    r.sideload_policy = check(CapabilityState::unknown, "AllowAllTrustedApps is not explicitly set");
  } else {
    // 1 allows sideloading and 0 forbids it. Another number, such as 2, is unknown, but the detail
    // still shows the value and the key it came from.
    const CapabilityState state = *policy == 1   ? CapabilityState::available
                                  : *policy == 0 ? CapabilityState::unavailable
                                                 : CapabilityState::unknown;
    r.sideload_policy = check(state, fmt::format("AllowAllTrustedApps={} at {}", *policy, source));
  }

  // Not finding the installer is no proof that installing fails, so it is unknown rather than
  // unavailable. The recommendation does not look at this check.
  r.app_installer = a.flag("appInstallerInstalled")
                        ? check(CapabilityState::available,
                                fmt::format("Desktop App Installer {}", a.text("appInstallerVersion")))
                        : check(CapabilityState::unknown, "Desktop App Installer package was not detected");

  // Must be asked before "metered": without a connection profile that value is null, which flag()
  // would read as "not metered".
  if (!a.flag("meteredKnown")) {
    r.metered_network = check(CapabilityState::unknown, "WinRT network cost could not be read");
  } else if (a.flag("metered")) {
    // Unavailable here only describes the connection; a metered network does not steer the
    // recommendation away from MSIX.
    r.metered_network =
        check(CapabilityState::unavailable, fmt::format("current connection is metered ({})", a.text("networkCostType")));
  } else {
    r.metered_network = check(CapabilityState::available,
                              fmt::format("current connection is not metered ({})", a.text("networkCostType")));
  }

  // A skipped probe ends here as unknown. Testing msixDeploymentOk first would report it as a
  // broken PackageManager and block MSIX.
  if (!a.flag("msixDeploymentKnown")) {
    r.msix_deployment = check(CapabilityState::unknown, "MSIX deployment (PackageManager) could not be probed");
  } else if (a.flag("msixDeploymentOk")) {
    r.msix_deployment = check(CapabilityState::available, "PackageManager (MSIX deployment runtime) activates");
  } else {
    r.msix_deployment =
        check(CapabilityState::unavailable,
              fmt::format("PackageManager (MSIX deployment runtime) cannot activate: {}", a.text("msixDeploymentError")));
  }

  r.notes.emplace_back("Certificate trust is verified after the MSIX is staged.");
  if (a.text("languageMode") == "ConstrainedLanguage") {
    r.notes.emplace_back("PowerShell is running in ConstrainedLanguage; restricted WinRT probes remain unknown.");
  }
  return r;
}

// With all six checks unknown nothing counts as unavailable, so a failed probe leads to
// msix_preferred: only a definite "no" chooses the portable build.
CapabilityReport failed_probe() {
  const CapabilityCheck unknown = check(CapabilityState::unknown, "PowerShell capability probe failed");
  CapabilityReport r;
  r.add_appx_package = r.appx_service = r.sideload_policy = r.app_installer = r.msix_deployment =
      r.metered_network = unknown;
  r.notes.emplace_back("Could not complete Windows capability probe.");
  return r;
}

}  // namespace

std::string capability_probe_script() { return compose_script(probe_body, {}); }

// One unavailable check among these four is enough to block. With AllowAllTrustedApps=0 and the
// rest available the result is portable_fallback; with a metered network as the only "no" it is
// msix_preferred.
CapabilityReport capability_recommendation(CapabilityReport report) {
  const auto unavailable = [](const CapabilityCheck& c) { return c.state == CapabilityState::unavailable; };
  const bool blocked = unavailable(report.add_appx_package) || unavailable(report.appx_service) ||
                       unavailable(report.sideload_policy) || unavailable(report.msix_deployment);
  if (blocked) {
    // If several checks block at once, a deployment failure decides the wording; the other causes
    // stay visible in their own checks.
    report.notes.emplace_back(
        unavailable(report.msix_deployment)
            ? "MSIX deployment is broken on this machine (the PackageManager COM class is not registered, e.g. "
              "0x80040154); using the portable build."
            : "MSIX sideloading appears blocked; use the portable fallback when available.");
    report.recommendation = records::InstallRecommendation::portable_fallback;
  } else {
    // Reached only when nothing blocks, so this note softens an msix_preferred verdict and does
    // not appear beside portable_fallback.
    if (report.sideload_policy.state == CapabilityState::unknown) {
      report.notes.emplace_back(
          "Sideload policy is not explicitly enabled; installation may still succeed on modern Windows and will fall "
          "back if it fails.");
    }
    report.recommendation = records::InstallRecommendation::msix_preferred;
  }
  using records::enum_text;
  TVQ_INFO(capability_log,
           "Windows capability probe result add_appx={} appx_service={} sideload_policy={} msix_deployment={} "
           "developer_mode={} metered={}",
           enum_text(report.add_appx_package.state), enum_text(report.appx_service.state),
           enum_text(report.sideload_policy.state), enum_text(report.msix_deployment.state), "unknown",
           enum_text(report.metered_network.state));
  if (blocked) {
    // The blocking note was appended last, so back() is the reason. A note added after it would be
    // logged in its place.
    TVQ_WARN(capability_log, "MSIX sideload blocked; recommending portable fallback reason={}",
             report.notes.empty() ? std::string("MSIX sideload blocked") : report.notes.back());
  }
  return report;
}

// A capture that failed and output that does not parse are treated alike, so callers get a full
// report in both cases and no error to handle.
CapabilityReport capability_report_from_answer(const std::expected<std::string, WinEngineError>& answer) {
  if (!answer) return capability_recommendation(failed_probe());
  const auto value = parse_json_value(common::trim_unicode(*answer));
  if (!value) return capability_recommendation(failed_probe());
  // The reader refers to the parsed value, which stays alive until this statement has built its
  // report.
  return capability_recommendation(checks_from(ProbeAnswer(*value)));
}

CapabilityReport probe_windows_capability() {
  return capability_report_from_answer(run_powershell_capture(capability_probe_script()));
}

}  // namespace tvq::win_engine
