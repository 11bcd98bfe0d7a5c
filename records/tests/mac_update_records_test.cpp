/*
 * Checks the exact JSON text written for the macOS update records: key names, key order, nulls and
 * number forms. Each test fills a plain struct and passes it to one write function, which returns
 * the whole text, and no test depends on another. Two shared samples supply the nested app and
 * plan. The expected text is in compact form, and an absent optional keeps its key with the value
 * null, so dropping or moving a key fails here.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "records/mac_update_records.h"

using namespace tvq::records;

namespace {

// The quotes in the path make each test that uses this sample check escaping as well. The values
// are positional, so they have to follow the order in which the struct declares its members.
const InstalledMacCodex installed_app{"/Applications/Codex \"beta\".app", 3511, "26.1.2", "arm64", 1760000000};

// Only the savings figure varies between callers. It is stored as given and not worked out from
// the sizes: 1048576 out of 104857600 would save 99 percent, yet tests pass 12.5 or NaN with the
// same sizes. Designated initializers must stay in the order of declaration.
MacUpdatePlan delta_plan(double savings) {
  return {.up_to_date = false,
          .current_build = 3511,
          .latest_build = 3600,
          .latest_short_version = "26.2.0",
          .strategy = MacDeltaStrategy{3511},
          .download_url = "https://updates.example.test/Codex-3600.delta",
          .download_size = 1048576,
          .ed_signature = "c2ln",
          .full_size = 104857600,
          .savings_pct = savings};
}

}  // namespace

// An absent app turns the whole record into null, while an absent install time only makes that one
// member null.
TEST(MacUpdateRecordsWrite, InstalledAppOrNull) {
  EXPECT_EQ(write_installed_mac_codex(installed_app),
            R"({"path":"/Applications/Codex \"beta\".app","build":3511,"shortVersion":"26.1.2","arch":"arm64",)"
            R"("installedAt":1760000000})");
  // The build is the largest unsigned 64-bit value, which a signed or double conversion on the way
  // out would spoil. An empty version stays an empty string and does not turn into null.
  EXPECT_EQ(write_installed_mac_codex(InstalledMacCodex{"/A.app", 18446744073709551615u, "", "x86_64", std::nullopt}),
            R"({"path":"/A.app","build":18446744073709551615,"shortVersion":"","arch":"x86_64","installedAt":null})");
  EXPECT_EQ(write_installed_mac_codex(std::nullopt), "null");
}

// The tag comes first and the payload after it. The payload key is spelled from_build, unlike the
// camelCase keys of the records around it, so making the spelling uniform would change the format.
TEST(MacUpdateRecordsWrite, StrategyIsTaggedKindFirst) {
  EXPECT_EQ(write_mac_update_strategy(MacDeltaStrategy{3511}), R"({"kind":"delta","from_build":3511})");
  EXPECT_EQ(write_mac_update_strategy(MacFullStrategy{}), R"({"kind":"full"})");
}

// The same figure goes through two writers, where it stands last in the plan but in the middle of
// the stage report. Non-finite values become null, so a reader of the text cannot tell NaN from an
// infinity.
TEST(MacUpdateRecordsWrite, SavingsPercentAsADouble) {
  struct Case {
    double value;
    std::string text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {99.0, "99.0"},
      {99.5, "99.5"},
      {-0.0, "-0.0"},
      {12.5, "12.5"},
      {1e-7, "1e-7"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    // Adjacent literals are joined before the plus sign applies, so the row's number lands
    // directly after the savingsPct key and the final brace closes the plan.
    EXPECT_EQ(write_mac_update_plan(delta_plan(c.value)),
              R"({"upToDate":false,"currentBuild":3511,"latestBuild":3600,"latestShortVersion":"26.2.0",)"
              R"("strategy":{"kind":"delta","from_build":3511},)"
              R"("downloadUrl":"https://updates.example.test/Codex-3600.delta","downloadSize":1048576,)"
              R"("edSignature":"c2ln","fullSize":104857600,"savingsPct":)" +
                  c.text + "}")
        << c.text;
    // The other members keep their defaults, so this comparison also fixes what an untouched
    // report looks like: false, zero, empty strings, and null for the staged path.
    MacStageReport stage;
    stage.savings_pct = c.value;
    EXPECT_EQ(write_mac_stage_report(stage),
              R"({"upToDate":false,"strategy":"","latestBuild":0,"latestShortVersion":"","downloadSize":0,)"
              R"("fullSize":0,"savingsPct":)" +
                  c.text + R"(,"stagedPath":null,"verified":false})")
        << c.text;
  }
}

TEST(MacUpdateRecordsWrite, UpdateReport) {
  MacUpdateReport report{.appcast_url = "https://updates.example.test/appcast.xml",
                         .installed = installed_app,
                         .simulated_build = 3400,
                         .plan = delta_plan(99.0),
                         .installed_pub_date = "Mon, 05 Jan 2026 10:00:00 +0000",
                         .latest_pub_date = std::nullopt};
  // Switching the sample plan to the full strategy leaves just the tag in the nested object; the
  // from_build of the delta must not linger. Clearing the signature shows null inside a nested
  // record.
  report.plan->strategy = MacFullStrategy{};
  report.plan->ed_signature = std::nullopt;
  EXPECT_EQ(write_mac_update_report(report),
            R"({"appcastUrl":"https://updates.example.test/appcast.xml","installed":)"
            R"({"path":"/Applications/Codex \"beta\".app","build":3511,"shortVersion":"26.1.2","arch":"arm64",)"
            R"("installedAt":1760000000},"simulatedBuild":3400,"plan":)"
            R"({"upToDate":false,"currentBuild":3511,"latestBuild":3600,"latestShortVersion":"26.2.0",)"
            R"("strategy":{"kind":"full"},"downloadUrl":"https://updates.example.test/Codex-3600.delta",)"
            R"("downloadSize":1048576,"edSignature":null,"fullSize":104857600,"savingsPct":99.0},)"
            R"("installedPubDate":"Mon, 05 Jan 2026 10:00:00 +0000","latestPubDate":null})");
  // With only the address set, the five other members are written as null instead of being left
  // out.
  MacUpdateReport bare;
  bare.appcast_url = "u";
  EXPECT_EQ(write_mac_update_report(bare),
            R"({"appcastUrl":"u","installed":null,"simulatedBuild":null,"plan":null,)"
            R"("installedPubDate":null,"latestPubDate":null})");
}

// Each record is written once with its members set, and the perform report a second time with
// almost nothing set.
TEST(MacUpdateRecordsWrite, StageAndPerformReports) {
  EXPECT_EQ(write_mac_stage_report({.up_to_date = false,
                                    .strategy = "delta",
                                    .latest_build = 3600,
                                    .latest_short_version = "26.2.0",
                                    .download_size = 10,
                                    .full_size = 100,
                                    .savings_pct = 90.0,
                                    .staged_path = "/Users/me/Library/Staged/Codex.app",
                                    .verified = true}),
            R"({"upToDate":false,"strategy":"delta","latestBuild":3600,"latestShortVersion":"26.2.0",)"
            R"("downloadSize":10,"fullSize":100,"savingsPct":90.0,)"
            R"("stagedPath":"/Users/me/Library/Staged/Codex.app","verified":true})");
  EXPECT_EQ(write_mac_perform_report({.up_to_date = false,
                                      .from_build = 3511,
                                      .to_build = 3600,
                                      .strategy = "full",
                                      .installed_path = "/Applications/Codex.app",
                                      .verified = true,
                                      .relaunched = false,
                                      .relaunch_failed = true,
                                      .rolled_back = false,
                                      .warning = "Codex 未能重新启动",
                                      .message = "已更新\n"}),
            R"({"upToDate":false,"fromBuild":3511,"toBuild":3600,"strategy":"full",)"
            R"("installedPath":"/Applications/Codex.app","verified":true,"relaunched":false,)"
            R"("relaunchFailed":true,"rolledBack":false,"warning":"Codex 未能重新启动","message":"已更新\n"})");
  // An up-to-date result still writes builds of 0 and empty strings for strategy and path. Only
  // the warning is optional and becomes null; the message is a plain string.
  MacPerformReport current;
  current.up_to_date = true;
  current.message = "m";
  EXPECT_EQ(write_mac_perform_report(current),
            R"({"upToDate":true,"fromBuild":0,"toBuild":0,"strategy":"","installedPath":"","verified":false,)"
            R"("relaunched":false,"relaunchFailed":false,"rolledBack":false,"warning":null,"message":"m"})");
}

TEST(MacUpdateRecordsWrite, InstallStatusAndUninstall) {
  // A status built from nothing says "none", which is the member's default and not an empty
  // string.
  EXPECT_EQ(write_mac_install_status({}),
            R"({"installed":null,"status":"none","running":false,"ambiguousPaths":null,"outcome":null})");

  OperationOutcome outcome;
  outcome.primary_ok = true;
  outcome.app_state = "present";
  outcome.install_class = "external";
  outcome.path = "/Applications/Codex.app";
  outcome.provenance = AncillaryStatus::skipped();
  outcome.cleanup = AncillaryStatus::skipped();
  // The nested outcome is rendered by its own writer and pasted into the expectations below. These
  // tests therefore check that it is embedded unchanged, not what its text looks like.
  const std::string outcome_text = write_operation_outcome(outcome);
  EXPECT_EQ(write_mac_install_status({.installed = installed_app,
                                      .status = "external",
                                      .running = true,
                                      .ambiguous_paths = std::vector<std::string>{"/Applications/Codex.app", "/Users/me/Applications/Codex.app"},
                                      .outcome = outcome}),
            R"({"installed":{"path":"/Applications/Codex \"beta\".app","build":3511,"shortVersion":"26.1.2",)"
            R"("arch":"arm64","installedAt":1760000000},"status":"external","running":true,)"
            R"("ambiguousPaths":["/Applications/Codex.app","/Users/me/Applications/Codex.app"],"outcome":)" +
                outcome_text + "}");
  // An empty list of ambiguous paths is written as [] and an absent one as null, so the two remain
  // distinct in the text.
  MacInstallStatus managed;
  managed.status = "managed";
  managed.ambiguous_paths = std::vector<std::string>{};
  EXPECT_EQ(write_mac_install_status(managed),
            R"({"installed":null,"status":"managed","running":false,"ambiguousPaths":[],"outcome":null})");

  EXPECT_EQ(write_mac_uninstall_report({.removed = true, .kept_codex_home = true, .message = "已卸载", .outcome = outcome}),
            R"({"removed":true,"keptCodexHome":true,"message":"已卸载","outcome":)" + outcome_text + "}");
}
