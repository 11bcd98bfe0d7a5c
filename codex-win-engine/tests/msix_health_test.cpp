// The health check's verdicts: every decision row from a script answer, the
// two fixed reports of a probe without an answer, and the run itself through
// the stand-in PowerShell.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codex-win-engine/src/launch.h"
#include "codex-win-engine/src/msix_health.h"
#include "codex-win-engine/src/msix_scripts.h"
#include "codex-win-engine/tests/stand_in_powershell.h"
#include "testing/log_capture.h"

namespace msix_health_test {

namespace {

namespace we = tvq::win_engine;
using nlohmann::json;
using we::MsixHealthReport;

// The baseline in which every rule passes; the rows below change only the keys they are about.
// Each inner pair starts with a string, which is what makes nlohmann::json build an object here
// and not an array.
json good() {
  return {{"packageRegistered", true}, {"statusOk", true},           {"status", "Ok"},
          {"aumidResolved", true},     {"missingDependencies", ""}, {"activationOk", true},
          {"failureKind", ""},         {"activationDetail", ""}};
}

// Takes the answer by value, so the caller's copy is untouched. update() replaces the listed keys
// and keeps the others.
json with(json answer, const json& changes) {
  answer.update(changes);
  return answer;
}

// The order is registration, status, application id, dependencies, activation. Several rows break
// two things at once to prove it: with statusOk and aumidResolved both false, the verdict is
// status-bad.
TEST(MsixHealthDecision, FirstRuleThatAppliesDecides) {
  struct Case {
    const char* name;
    json answer;
    bool healthy;
    std::string kind;
    std::string reason;
  };
  // Only a JSON true counts as registered, so the string "true" fails. The dependency text is
  // split at commas, each part trimmed and empty parts dropped, then joined again with ", ". A
  // null failureKind becomes activation-failed, and an empty detail gives the general reason. An
  // answer that is no object is judged like one with no keys: not registered.
  const Case cases[] = {
      {"healthy", good(), true, "", ""},
      {"not registered", with(good(), {{"packageRegistered", false}, {"statusOk", false}}), false, "not-registered",
       "the package is not registered after install"},
      {"registered only when literally true", with(good(), {{"packageRegistered", "true"}}), false, "not-registered",
       "the package is not registered after install"},
      {"bad status", with(good(), {{"statusOk", false}, {"status", "Modified"}, {"aumidResolved", false}}), false,
       "status-bad", "package status is Modified"},
      {"no application id", with(good(), {{"aumidResolved", false}, {"missingDependencies", "x not installed"}}), false,
       "aumid-unresolved", "could not resolve the app entry (AUMID)"},
      {"missing dependencies",
       with(good(), {{"missingDependencies", " A not installed,,B >= 2.0 required (installed 1.0) "}}), false,
       "missing-dependencies", "missing framework dependencies: A not installed, B >= 2.0 required (installed 1.0)"},
      {"script's own kind and detail",
       with(good(), {{"activationOk", false}, {"failureKind", "immediate-exit"},
                     {"activationDetail", "package process started then exited during the liveness window"}}),
       false, "immediate-exit",
       "package activation failed: package process started then exited during the liveness window"},
      {"policy", with(good(), {{"activationOk", false}, {"failureKind", "policy"}, {"activationDetail", "0x80070005"}}),
       false, "policy", "package activation failed: 0x80070005"},
      {"no kind, no detail", with(good(), {{"activationOk", false}, {"failureKind", nullptr}, {"activationDetail", ""}}),
       false, "activation-failed", "package failed real activation / liveness check"},
      {"keys absent", json::object(), false, "not-registered", "the package is not registered after install"},
      {"not an object", json::array({1}), false, "not-registered", "the package is not registered after install"},
  };
  for (const auto& c : cases) {
    const MsixHealthReport report = we::msix_health_from_answer(c.answer);
    EXPECT_EQ(report.healthy, c.healthy) << c.name;
    // An unhealthy verdict is still a verified one, because the script did answer.
    EXPECT_TRUE(report.verified) << c.name;
    EXPECT_EQ(report.failure_kind, c.kind) << c.name;
    EXPECT_EQ(report.reason, c.reason) << c.name;
  }
  // Checks the split list itself, since the table sees it only joined into the reason.
  const auto split = we::msix_health_from_answer(with(good(), {{"missingDependencies", "A, B"}}));
  EXPECT_EQ(split.missing_dependencies, (std::vector<std::string>{"A", "B"}));
  // Compares the whole record, so a field the table does not look at cannot change unnoticed.
  EXPECT_EQ(we::msix_health_from_answer(good()),
            (MsixHealthReport{true, true, true, "Ok", true, true, {}, true, "", ""}));
}

TEST(MsixHealthDecision, AProbeWithoutAnAnswerClosesCodexAndReportsFixedValues) {
  // A timeout keeps the second flag true, while a probe that could not run has it false. Apart
  // from that flag, the two differ only in their texts.
  const MsixHealthReport timeout{false, true,  true, "timeout", false, false, {}, false, "timeout",
                                 "health probe timed out; routed to portable fallback"};
  const MsixHealthReport failed{false, false, true, "probe-failed", false, false, {}, false, "probe-failed",
                                "health probe could not run; routed to portable fallback"};
  struct Case {
    std::expected<std::string, we::PowerShellRunError> run;
    MsixHealthReport expected;
    std::string log;
  };
  // Both deadline kinds give the same report and differ only in the log line. A run that succeeds
  // but prints something other than JSON is treated like a run that failed.
  const Case cases[] = {
      {std::unexpected(we::PowerShellRunError::timed_out(we::DeadlineKind::Total)), timeout,
       "MSIX health check result healthy=false status=timeout kind=Total"},
      {std::unexpected(we::PowerShellRunError::timed_out(we::DeadlineKind::Stall)), timeout,
       "MSIX health check result healthy=false status=timeout kind=Stall"},
      {std::unexpected(we::PowerShellRunError::failed("powershell failed: blocked")), failed,
       "MSIX health check result healthy=false status=probe-failed"},
      {std::string("WARNING: Get-AppxPackage is not recognized"), failed,
       "MSIX health check result healthy=false status=probe-failed"},
  };
  // Each case runs with a working close and with a failing one. The failure may add a log line but
  // must not change the report.
  for (const bool close_fails : {false, true}) {
    for (const auto& c : cases) {
      // Created anew for each case, so the counts below start from zero.
      tvq::testing::LogCapture logs;
      int closes = 0;
      const auto report = we::msix_health_from_run(c.run, [&]() -> std::expected<void, we::WinEngineError> {
        ++closes;
        if (close_fails) return std::unexpected(we::WinEngineError::install("still running (pids=[7])"));
        return {};
      });
      EXPECT_EQ(report, c.expected) << c.log;
      EXPECT_EQ(closes, 1) << c.log;
      EXPECT_EQ(logs.count(c.log), 1u);
      EXPECT_EQ(logs.count("best-effort MSIX process cleanup after probe failed error=install error: still running "
                           "(pids=[7])"),
                close_fails ? 1u : 0u);
    }
  }
  // A run that did answer must leave the running app alone, so the callback is not called.
  int closes = 0;
  const auto answered = we::msix_health_from_run(good().dump(), [&]() -> std::expected<void, we::WinEngineError> {
    ++closes;
    return {};
  });
  EXPECT_TRUE(answered.healthy);
  EXPECT_EQ(closes, 0);
}

using MsixHealthRun = we::test_support::StandInPowerShell;

TEST_F(MsixHealthRun, RunsTheScriptAndClosesThroughThePackageLookup) {
  tvq::testing::LogCapture logs;
  // Answers are used up in call order: the healthy probe, the failing probe, then the package
  // lookup that the failure triggers. The empty output of the third means no package was found.
  answers(json::array({{{"stdout", good().dump()}}, {{"stderr", "blocked"}, {"exit", 1}}, {{"stdout", ""}}}));
  EXPECT_TRUE(we::check_msix_health(true).healthy);
  EXPECT_EQ(logs.count("MSIX health check result healthy=true status=Ok failure_kind="), 1u);
  const auto failed = we::check_msix_health(false);
  EXPECT_EQ(failed.status, "probe-failed");
  EXPECT_FALSE(failed.verified);
  const auto run = calls();
  // Exactly three calls also proves that the healthy check made no lookup. It must be fatal,
  // because the lines below index the list.
  ASSERT_EQ(run.size(), 3u);
  // The script text is the last argument of each call, and the flag given to the check reaches the
  // script unchanged.
  EXPECT_EQ(run[0].back(), we::msix_health_script(true));
  EXPECT_EQ(run[1].back(), we::msix_health_script(false));
  // The close asks where the package lives; no package, nothing to close.
  EXPECT_EQ(run[2].back(), we::msix_install_location_script());
  // Logged once for each check, so the lookup adds none.
  EXPECT_EQ(logs.count("MSIX health check start"), 2u);
}

}  // namespace

}  // namespace msix_health_test
