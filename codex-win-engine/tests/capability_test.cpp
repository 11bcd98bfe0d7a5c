// The capability probe: recorded answers of the script to exact reports.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "codex-win-engine/src/capability.h"
#include "codex-win-engine/tests/stand_in_powershell.h"
#include "records/win_engine_records.h"
#include "testing/log_capture.h"

namespace {

namespace we = tvq::win_engine;
namespace rec = tvq::records;
using nlohmann::json;
using rec::CapabilityState;
using tvq::log::Level;

// The script's answer on a machine where each check passes. The cases change single keys of it,
// and the script test goes through its keys, so a key added here must also be printed by the
// script.
const json healthy = {
    {"languageMode", "FullLanguage"},
    {"addAppxPackage", true},
    {"appxSvcExists", true},
    {"appxSvcStatus", "Running"},
    {"appxSvcStartType", "Manual"},
    {"appInstallerInstalled", true},
    {"appInstallerVersion", "1.21.3482.0"},
    {"allowAllTrustedApps", 1},
    {"allowAllTrustedAppsSource", "HKLM:\\SOFTWARE\\Policies\\Microsoft\\Windows\\Appx"},
    {"meteredKnown", true},
    {"metered", false},
    {"networkCostType", "Unrestricted"},
    {"msixDeploymentKnown", true},
    {"msixDeploymentOk", true},
    {"msixDeploymentError", ""},
};

// Works on a copy, so healthy stays as it is for the next case. A key is replaced or added but not
// removed; nullptr stores a JSON null.
json with(json base, const json& changes) {
  for (const auto& [key, value] : changes.items()) base[key] = value;
  return base;
}

// Comes first in the notes of each expected report below that was read from valid JSON; the failed
// probe does not have it.
const std::string certificate_note = "Certificate trust is verified after the MSIX is staged.";
// Goes with the portable fallback when the cause is a policy of 0, a disabled service or a missing
// Add-AppxPackage.
const std::string blocked_note = "MSIX sideloading appears blocked; use the portable fallback when available.";
// Takes the place of blocked_note when the PackageManager itself cannot be activated; the two do
// not appear together.
const std::string broken_note =
    "MSIX deployment is broken on this machine (the PackageManager COM class is not registered, e.g. 0x80040154); "
    "using the portable build.";
// Added when the policy is unknown and no blocked note is given.
// ValidJsonThatIsNotAnObjectHasNoKeys has an unknown policy too, but there the blocked note stands
// alone.
const std::string policy_note =
    "Sideload policy is not explicitly enabled; installation may still succeed on modern Windows and will fall back "
    "if it fails.";
const std::string constrained_note =
    "PowerShell is running in ConstrainedLanguage; restricted WinRT probes remain unknown.";

// The report expected for healthy, and the starting point that the cases change. The comparison
// covers the whole report, so a field not set here is expected at its default.
rec::CapabilityReport healthy_report() {
  rec::CapabilityReport r;
  r.add_appx_package = {CapabilityState::available, "Add-AppxPackage command is present"};
  r.appx_service = {CapabilityState::available, "AppXSvc is Running, start type Manual"};
  r.sideload_policy = {CapabilityState::available,
                       "AllowAllTrustedApps=1 at HKLM:\\SOFTWARE\\Policies\\Microsoft\\Windows\\Appx"};
  r.app_installer = {CapabilityState::available, "Desktop App Installer 1.21.3482.0"};
  r.msix_deployment = {CapabilityState::available, "PackageManager (MSIX deployment runtime) activates"};
  // The state tells whether an unmetered connection is available, so "available" means not metered
  // and a metered one is "unavailable".
  r.metered_network = {CapabilityState::available, "current connection is not metered (Unrestricted)"};
  r.recommendation = rec::InstallRecommendation::msix_preferred;
  r.notes = {certificate_note};
  return r;
}

// Expected whenever there is no usable answer. The recommendation is left at its default: a failed
// probe does not by itself choose the portable build.
rec::CapabilityReport failed_report() {
  rec::CapabilityReport r;
  const rec::CapabilityCheck unknown{CapabilityState::unknown, "PowerShell capability probe failed"};
  r.add_appx_package = r.appx_service = r.sideload_policy = r.app_installer = r.msix_deployment = r.metered_network =
      unknown;
  r.notes = {"Could not complete Windows capability probe.", policy_note};
  return r;
}

// One row of the table: an answer, or the error that came instead of it, and how the report should
// differ from its base. The name becomes part of the test's name, so it must be unique and made of
// letters and digits.
struct ProbeCase {
  const char* name;
  std::expected<std::string, we::WinEngineError> answer;
  std::function<void(rec::CapabilityReport&)> change;  // applied to the healthy report
  bool from_failed = false;                          // start from the failed-probe report instead
};

std::string text(const json& value) { return value.dump(); }

class CapabilityAnswers : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(CapabilityAnswers, GiveTheExactReport) {
  const ProbeCase& c = GetParam();
  rec::CapabilityReport expected = c.from_failed ? failed_report() : healthy_report();
  // An empty change means the base report is expected as it is; calling an empty std::function
  // would throw.
  if (c.change) c.change(expected);
  const auto report = we::capability_report_from_answer(c.answer);
  EXPECT_EQ(report, expected) << rec::write_capability_report(report);
}

// Each row changes as little as it can, so a difference points to one rule. Notes are compared in
// order, which is why the changes append them after the certificate note. The last two rows, an
// error and text that is not JSON, must give the same failed report.
INSTANTIATE_TEST_SUITE_P(
    Table, CapabilityAnswers,
    ::testing::Values(
        ProbeCase{"AllHealthy", text(healthy), nullptr},
        ProbeCase{"PolicyZero", text(with(healthy, {{"allowAllTrustedApps", 0}})),
                  [](auto& r) {
                    // A policy of 0 is an explicit refusal, so this one key is enough to turn the
                    // recommendation to the portable build.
                    r.sideload_policy = {CapabilityState::unavailable,
                                         "AllowAllTrustedApps=0 at HKLM:\\SOFTWARE\\Policies\\Microsoft\\Windows\\Appx"};
                    r.recommendation = rec::InstallRecommendation::portable_fallback;
                    r.notes.push_back(blocked_note);
                  }},
        ProbeCase{"PolicyOtherNumber", text(with(healthy, {{"allowAllTrustedApps", -5}})),
                  [](auto& r) {
                    // A number other than 0 and 1 is shown as it is but decides nothing: the state
                    // is unknown and the MSIX recommendation stays.
                    r.sideload_policy = {CapabilityState::unknown,
                                         "AllowAllTrustedApps=-5 at HKLM:\\SOFTWARE\\Policies\\Microsoft\\Windows\\Appx"};
                    r.notes.push_back(policy_note);
                  }},
        ProbeCase{"PolicyNull",
                  text(with(healthy, {{"allowAllTrustedApps", nullptr}, {"allowAllTrustedAppsSource", ""}})),
                  [](auto& r) {
                    // Without a value the detail has a fixed text and names no registry key.
                    r.sideload_policy = {CapabilityState::unknown, "AllowAllTrustedApps is not explicitly set"};
                    r.notes.push_back(policy_note);
                  }},
        ProbeCase{"PackageManagerBrokenAndServiceMissing",
                  text(with(healthy, {{"msixDeploymentOk", false},
                                      {"msixDeploymentError", "Class not registered (HRESULT=0x80040154)"},
                                      {"appxSvcExists", false},
                                      {"appxSvcStatus", ""},
                                      {"appxSvcStartType", ""}})),
                  [](auto& r) {
                    // Two faults at once: both checks are unavailable, but a single note is given,
                    // the one about the broken deployment.
                    r.appx_service = {CapabilityState::unavailable, "AppXSvc service is missing"};
                    // The script's error text is appended unchanged after the fixed words.
                    r.msix_deployment = {CapabilityState::unavailable,
                                         "PackageManager (MSIX deployment runtime) cannot activate: Class not "
                                         "registered (HRESULT=0x80040154)"};
                    r.recommendation = rec::InstallRecommendation::portable_fallback;
                    r.notes.push_back(broken_note);
                  }},
        ProbeCase{"StartTypeDisabled", text(with(healthy, {{"appxSvcStatus", "Stopped"}, {"appxSvcStartType", "Disabled"}})),
                  [](auto& r) {
                    // The start type decides here. A service that is merely stopped is not what
                    // makes it unavailable, and the detail leaves the status out.
                    r.appx_service = {CapabilityState::unavailable, "AppXSvc service is disabled"};
                    r.recommendation = rec::InstallRecommendation::portable_fallback;
                    r.notes.push_back(blocked_note);
                  }},
        ProbeCase{"ConstrainedLanguage",
                  text(with(healthy, {{"languageMode", "ConstrainedLanguage"},
                                      {"meteredKnown", false},
                                      {"metered", nullptr},
                                      {"networkCostType", ""},
                                      {"msixDeploymentKnown", false},
                                      {"msixDeploymentOk", false},
                                      {"msixDeploymentError", "PackageManager probe skipped in ConstrainedLanguage"},
                                      {"allowAllTrustedApps", nullptr}})),
                  [](auto& r) {
                    // With meteredKnown false, the values beside it are not looked at.
                    r.metered_network = {CapabilityState::unknown, "WinRT network cost could not be read"};
                    // msixDeploymentOk is false here as well, but msixDeploymentKnown is too, so
                    // the state is unknown instead of unavailable. That keeps a skipped probe from
                    // forcing the portable build.
                    r.msix_deployment = {CapabilityState::unknown,
                                         "MSIX deployment (PackageManager) could not be probed"};
                    // The source key is still filled in from healthy, yet a null value alone makes
                    // the policy count as not set.
                    r.sideload_policy = {CapabilityState::unknown, "AllowAllTrustedApps is not explicitly set"};
                    // The order is fixed: the note on the language mode comes before the one on
                    // the policy.
                    r.notes.push_back(constrained_note);
                    r.notes.push_back(policy_note);
                  }},
        ProbeCase{"MeteredConnection", text(with(healthy, {{"metered", true}, {"networkCostType", "Fixed"}})),
                  [](auto& r) {
                    // A metered connection is reported but changes neither the recommendation nor
                    // the notes.
                    r.metered_network = {CapabilityState::unavailable, "current connection is metered (Fixed)"};
                  }},
        // Only JSON true counts; only JSON strings give text.
        ProbeCase{"WrongTypes",
                  text(with(healthy, {{"addAppxPackage", "true"},
                                      {"appxSvcStatus", 4},
                                      {"appInstallerInstalled", 1},
                                      {"languageMode", nullptr}})),
                  [](auto& r) {
                    // The string "true" does not count as true, so the command is taken as absent,
                    // and that alone leads to the portable fallback.
                    r.add_appx_package = {CapabilityState::unavailable, "Add-AppxPackage command is not present"};
                    // The number 4 is read as empty text, which leaves the gap before the comma.
                    // The service still counts as available, since it exists and is not disabled.
                    r.appx_service = {CapabilityState::available, "AppXSvc is , start type Manual"};
                    // An installer that was not detected is unknown, not unavailable, so it does
                    // not block MSIX.
                    r.app_installer = {CapabilityState::unknown, "Desktop App Installer package was not detected"};
                    r.recommendation = rec::InstallRecommendation::portable_fallback;
                    r.notes.push_back(blocked_note);
                  }},
        ProbeCase{"CaptureTimedOut",
                  std::unexpected(we::WinEngineError::capability("powershell: process exceeded total deadline")),
                  nullptr, true},
        ProbeCase{"Garbage", "Add-AppxPackage : The term is not recognized", nullptr, true}),
    [](const auto& info) { return std::string(info.param.name); });

// An array or a string parses, so this is not the failed probe: each key is simply missing. The
// checks then split into unavailable for the command and the service, and unknown for the rest.
TEST(CapabilityAnswersExtra, ValidJsonThatIsNotAnObjectHasNoKeys) {
  rec::CapabilityReport expected;
  expected.add_appx_package = {CapabilityState::unavailable, "Add-AppxPackage command is not present"};
  expected.appx_service = {CapabilityState::unavailable, "AppXSvc service is missing"};
  expected.sideload_policy = {CapabilityState::unknown, "AllowAllTrustedApps is not explicitly set"};
  expected.app_installer = {CapabilityState::unknown, "Desktop App Installer package was not detected"};
  expected.msix_deployment = {CapabilityState::unknown, "MSIX deployment (PackageManager) could not be probed"};
  expected.metered_network = {CapabilityState::unknown, "WinRT network cost could not be read"};
  expected.recommendation = rec::InstallRecommendation::portable_fallback;
  // The policy is unknown, but the blocked note caused by the missing command keeps the policy
  // note away.
  expected.notes = {certificate_note, blocked_note};
  EXPECT_EQ(we::capability_report_from_answer("[1,2]"), expected);
  EXPECT_EQ(we::capability_report_from_answer("\"text\""), expected);
}

TEST(CapabilityAnswersExtra, PolicyMustBeAnIntegerThatFitsI64) {
  // None of these is read as a number: 1.0 is a floating-point value although it equals 1,
  // 9223372036854775808 is one more than a signed 64-bit integer holds, and the others are a
  // string and a boolean.
  for (const json& policy : {json(1.0), json(9223372036854775808ULL), json("1"), json(true)}) {
    const auto report = we::capability_report_from_answer(text(with(healthy, {{"allowAllTrustedApps", policy}})));
    EXPECT_EQ(report.sideload_policy,
              (rec::CapabilityCheck{CapabilityState::unknown, "AllowAllTrustedApps is not explicitly set"}))
        << policy.dump();
  }
  // The largest signed 64-bit value is still accepted and printed in full, so the limit lies
  // exactly between this number and the one refused above.
  const auto largest = we::capability_report_from_answer(
      text(with(healthy, {{"allowAllTrustedApps", 9223372036854775807LL}, {"allowAllTrustedAppsSource", "K"}})));
  EXPECT_EQ(largest.sideload_policy.detail, "AllowAllTrustedApps=9223372036854775807 at K");
}

TEST(CapabilityLog, ResultAndBlockedLines) {
  tvq::testing::LogCapture log;
  // The report is dropped because the log lines are what is tested. The policy of 0 brings the
  // warning, and meteredKnown false turns metered into unknown although its value is still there.
  we::capability_report_from_answer(text(with(healthy, {{"allowAllTrustedApps", 0}, {"meteredKnown", false}})));
  EXPECT_TRUE(log.has(Level::Info,
                      "Windows capability probe result add_appx=available appx_service=available "
                      "sideload_policy=unavailable msix_deployment=available developer_mode=unknown metered=unknown"));
  // The reason in the warning is the note itself, so a change to that text shows up here too.
  EXPECT_TRUE(log.has(Level::Warn, "MSIX sideload blocked; recommending portable fallback reason=" + blocked_note));
  for (const auto& entry : log.entries()) EXPECT_EQ(entry.target, "codex_win_engine::capability");
}

using tvq::win_engine::test_support::StandInPowerShell;

TEST_F(StandInPowerShell, ProbeRunsTheScriptAndReadsItsAnswer) {
  // The first answer ends in a line break, as PowerShell's output does, which must not disturb the
  // parsing. The second is a script that failed.
  answers(json::array({{{"stdout", text(healthy) + "\r\n"}}, {{"stderr", "boom"}, {"exit", 1}}}));
  EXPECT_EQ(we::probe_windows_capability(), healthy_report());
  // A failed run gives a report and not an error, unlike verify_authenticode, so callers get
  // something to act on either way.
  EXPECT_EQ(we::probe_windows_capability(), failed_report());
  // ASSERT stops the test before calls()[0] is read from a list that might be empty.
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0], (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                                  we::capability_probe_script()}));
}

TEST(CapabilityScript, Golden) {
  const std::string script = we::capability_probe_script();
  // Errors are silenced here, where the signature script stops on them: a missing command or
  // service is a finding to report and must not end the probe.
  EXPECT_TRUE(script.starts_with("\n[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding $false\n"
                                 "$ErrorActionPreference = 'SilentlyContinue'\n"
                                 "$languageMode = [string]$ExecutionContext.SessionState.LanguageMode\n"
                                 "$constrained = $languageMode -eq 'ConstrainedLanguage'\n"
                                 "$addAppx = Get-Command Add-AppxPackage -ErrorAction SilentlyContinue\n"
                                 "$svc = Get-Service AppXSvc -ErrorAction SilentlyContinue\n"));
  // These lines are looked for one by one, so the text between them may change without breaking
  // the test. They cover both policy keys, the WinRT and PackageManager probes, and the error
  // format that yields texts such as HRESULT=0x80040154.
  for (const std::string_view line :
       {"foreach ($key in @('HKLM:\\SOFTWARE\\Policies\\Microsoft\\Windows\\Appx', "
        "'HKLM:\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\AppModelUnlock')) {",
        "[Windows.Networking.Connectivity.NetworkInformation,Windows.Networking.Connectivity,ContentType="
        "WindowsRuntime]::GetInternetConnectionProfile()",
        "$deploymentError = 'PackageManager probe skipped in ConstrainedLanguage'",
        "New-Object -TypeName Windows.Management.Deployment.PackageManager -ErrorAction Stop",
        "$deploymentError = '{0} (HRESULT=0x{1:X8})' -f $_.Exception.Message, $hresult"}) {
    EXPECT_NE(script.find(line), std::string::npos) << line;
  }
  EXPECT_TRUE(script.ends_with("} | ConvertTo-Json -Compress\n"));
  // Each of the fifteen keys is printed.
  for (const auto& [key, value] : healthy.items()) {
    // The line break and indent before the key and the " = " after it make the match exact;
    // otherwise "metered" would also be found in "meteredKnown".
    EXPECT_NE(script.find("\n  " + key + " = "), std::string::npos) << key;
  }
}

}  // namespace
