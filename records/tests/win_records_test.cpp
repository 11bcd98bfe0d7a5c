/*
 * Checks the JSON text of the Windows engine and update records against literals. Short records
 * are compared whole; for the large nested ones the tests look at the start, the end or one
 * stretch in the middle, and print the full text on most failures. Records are mostly filled by
 * position, so the order of values here must follow the order of the struct fields. A shared
 * up-to-date stage and a shared empty outcome text keep the nested expectations in one place.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "records/win_engine_records.h"
#include "records/win_update_records.h"

namespace {

using namespace tvq::records;

// Takes the detail by value and moves it into the result, so the report below can list its six
// checks as plain arguments in field order.
CapabilityCheck check(CapabilityState state, std::string detail) { return {state, std::move(detail)}; }

TEST(WinEngineRecords, CapabilityReportUnderARestrictedLanguageMode) {
  // Six checks in field order, then the recommendation and an empty list of notes. The fifth has
  // an empty detail and the sixth has quotes inside, which covers both the empty text and the
  // escaping.
  const CapabilityReport report{
      check(CapabilityState::available, "Add-AppxPackage found"),
      check(CapabilityState::unknown, "ConstrainedLanguage"),
      check(CapabilityState::unknown, "ConstrainedLanguage"),
      check(CapabilityState::unavailable, "not installed"),
      check(CapabilityState::unknown, ""),
      check(CapabilityState::unknown, "cost \"unknown\""),
      InstallRecommendation::portable_fallback,
      {},
  };
  // An empty detail is written as "" and not as null, and the enum values appear as their table
  // texts, so portable_fallback becomes portable-fallback.
  EXPECT_EQ(write_capability_report(report),
            R"({"addAppxPackage":{"state":"available","detail":"Add-AppxPackage found"},)"
            R"("appxService":{"state":"unknown","detail":"ConstrainedLanguage"},)"
            R"("sideloadPolicy":{"state":"unknown","detail":"ConstrainedLanguage"},)"
            R"("appInstaller":{"state":"unavailable","detail":"not installed"},)"
            R"("msixDeployment":{"state":"unknown","detail":""},)"
            R"("meteredNetwork":{"state":"unknown","detail":"cost \"unknown\""},)"
            R"("recommendation":"portable-fallback","notes":[]})");
}

// Covers the three shapes of an installed record: nothing at all, a record with its optional
// fields empty, and one with all of them set. Nothing at all is the bare word null, not an object
// full of nulls.
TEST(WinEngineRecords, InstalledCodexAndTheNullOfNoChoice) {
  EXPECT_EQ(write_installed_windows_codex(std::nullopt), "null");
  // The path has one backslash per separator in memory and two in the JSON text, which the raw
  // literal shows as they are written.
  EXPECT_EQ(write_installed_windows_codex(InstalledWindowsCodex{"D:\\Apps\\Codex", "26.1.2", std::nullopt, "portable",
                                                                std::nullopt, std::nullopt}),
            R"({"path":"D:\\Apps\\Codex","version":"26.1.2","arch":null,"source":"portable",)"
            R"("packageFamilyName":null,"installedAt":null})");
  // The install time is expected as a bare number, without quotes, while the empty one above is
  // null rather than 0.
  EXPECT_EQ(write_installed_windows_codex(InstalledWindowsCodex{"C:\\Program Files\\WindowsApps\\x", "26.1.2", "x64",
                                                                "msix", "OpenAI.Codex_abc", 1767225600}),
            R"({"path":"C:\\Program Files\\WindowsApps\\x","version":"26.1.2","arch":"x64","source":"msix",)"
            R"("packageFamilyName":"OpenAI.Codex_abc","installedAt":1767225600})");
}

TEST(WinEngineRecords, ReleaseInfoLeavesTheSelectedArchitectureOut) {
  // The fifth value is the architecture and the tenth the selected architecture. Both are x64, but
  // the expected text has nine keys and x64 as a value once, so a writer that added the tenth
  // field would fail here.
  WindowsReleaseInfo release{"26.1", "26.1.0.0", std::nullopt, "OpenAI.Codex_26.1.0.0_x64__abc", "x64",
                             std::nullopt, std::nullopt, std::nullopt, std::nullopt, "x64"};
  EXPECT_EQ(write_windows_release_info(release),
            R"({"version":"26.1","packageVersion":"26.1.0.0","releasedAt":null,)"
            R"("packageMoniker":"OpenAI.Codex_26.1.0.0_x64__abc","architecture":"x64","contentLength":null,)"
            R"("etag":null,"storeProductId":null,"packageIdentity":null})");
}

TEST(WinEngineRecords, HealthyHealthReport) {
  // By position: three flags, the status text, two flags, the missing dependencies, the activation
  // flag, then the failure kind and the reason. The last two are empty texts and stay in the
  // output as "".
  MsixHealthReport healthy{true, true, true, "Ok", true, true, {}, true, "", ""};
  EXPECT_EQ(write_msix_health_report(healthy),
            R"({"healthy":true,"verified":true,"packageRegistered":true,"status":"Ok","statusOk":true,)"
            R"("aumidResolved":true,"missingDependencies":[],"activationOk":true,"failureKind":"","reason":""})");
}

// A stage where nothing had to be downloaded. What isn't set here keeps its default, which the
// next test expects as size 0, null for the path and both nested reports, and false for the flags.
WinStagedUpdate up_to_date_stage() {
  WinStagedUpdate stage;
  stage.up_to_date = true;
  stage.route = "portable-fallback";
  stage.latest_version = "26.1";
  stage.package_moniker = "OpenAI.Codex_26.1.0.0_x64__abc";
  // Only the length matters: 64 characters, as many as a SHA-256 digest has in hexadecimal.
  stage.sha256 = std::string(64, 'a');
  stage.notes = {"Codex is already current"};
  return stage;
}

TEST(WinUpdateRecords, UpToDateStage) {
  EXPECT_EQ(write_win_staged_update(up_to_date_stage()),
            R"({"upToDate":true,"route":"portable-fallback","latestVersion":"26.1",)"
            R"("packageMoniker":"OpenAI.Codex_26.1.0.0_x64__abc","downloadSize":0,"stagedPath":null,)"
            R"("sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","hashVerified":false,)"
            R"("authenticode":null,"identity":null,"identityVerified":false,"installReady":false,)"
            R"("portableFallbackReady":false,"notes":["Codex is already current"]})");
}

TEST(WinUpdateRecords, StagedPackageWithItsChecks) {
  // Starts from the up-to-date stage and overrides it, so version, moniker and hash carry over
  // unchanged into the expected text.
  WinStagedUpdate stage = up_to_date_stage();
  stage.up_to_date = false;
  stage.route = "msix-sideload";
  // This is 2^31, one more than a signed 32-bit integer can hold, so a writer that narrowed the
  // size would print a different number.
  stage.download_size = 2147483648;
  stage.staged_path = "C:\\Users\\u\\stage\\pkg.msix";
  stage.hash_verified = stage.identity_verified = stage.install_ready = true;
  stage.authenticode = AuthenticodeReport{true, true, "Valid", "Signature verified.", "CN=Pub", "CN=CA", "AB12"};
  // The resource id is left empty to show that null also works one level down, inside the nested
  // identity object.
  stage.identity = PackageIdentity{"OpenAI.Codex", "CN=Pub", "26.1.0.0", "x64", std::nullopt};
  // The copied note says that nothing was needed, which no longer fits this stage; clearing it
  // also covers the empty list.
  stage.notes.clear();
  EXPECT_EQ(write_win_staged_update(stage),
            R"({"upToDate":false,"route":"msix-sideload","latestVersion":"26.1",)"
            R"("packageMoniker":"OpenAI.Codex_26.1.0.0_x64__abc","downloadSize":2147483648,)"
            R"("stagedPath":"C:\\Users\\u\\stage\\pkg.msix",)"
            R"("sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","hashVerified":true,)"
            R"("authenticode":{"trusted":true,"publisherIsOpenai":true,"status":"Valid",)"
            R"("statusMessage":"Signature verified.","subject":"CN=Pub","issuer":"CN=CA","thumbprint":"AB12"},)"
            R"("identity":{"name":"OpenAI.Codex","publisher":"CN=Pub","version":"26.1.0.0",)"
            R"("processorArchitecture":"x64","resourceId":null},)"
            R"("identityVerified":true,"installReady":true,"portableFallbackReady":false,"notes":[]})");
}

// The whole text would be long, so three places are checked: the beginning up to the release
// version, the point where installed meets capabilities, and the plan at the end.
TEST(WinUpdateRecords, PlanWithNothingInstalled) {
  WinUpdateReport report;
  report.manifest_url = "https://m/latest/manifest";
  report.checksums_url = "https://m/latest/checksums";
  report.package_url = "https://m/latest/win-x64";
  report.release = {"26.1", "26.1.0.0", "2026-01-01", "M", std::nullopt, std::nullopt,
                    "\"e\"", "9P", "OpenAI.Codex", std::nullopt};
  // By position: up to date, current version, latest version, moniker, package address, size,
  // hash, route, fallback flag, warnings. The current version and the size are empty and must come
  // out as null.
  report.plan = {false, std::nullopt, "26.1", "M", "https://m/latest/win-x64", std::nullopt, "ab",
                 WinInstallRoute::portable_fallback, true, {"metered"}};
  const std::string text = write_win_update_report(report);
  EXPECT_TRUE(text.starts_with(R"({"manifestUrl":"https://m/latest/manifest","checksumsUrl":"https://m/latest/checksums",)"
                               R"("packageUrl":"https://m/latest/win-x64","release":{"version":"26.1",)"))
      << text;
  // The capabilities were never set, so their first check shows the defaults: state unknown with
  // an empty detail. Matching both keys in one string also fixes their order.
  EXPECT_NE(text.find(R"("installed":null,"capabilities":{"addAppxPackage":{"state":"unknown","detail":""},)"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with(R"("plan":{"upToDate":false,"currentVersion":null,"latestVersion":"26.1",)"
                             R"("packageMoniker":"M","packageUrl":"https://m/latest/win-x64","downloadSize":null,)"
                             R"("sha256":"ab","route":"portable-fallback","portableFallbackReady":true,)"
                             R"("warnings":["metered"]}})"))
      << text;
}

// The text of an outcome that was never filled in, with its own key but without a surrounding
// object, so it can be placed as the last member of any report below.
constexpr std::string_view empty_outcome =
    R"("outcome":{"primaryOk":false,"appState":"","installClass":null,"path":null,)"
    R"("provenance":{"state":"","detail":null},"cleanup":{"state":"","detail":null},)"
    R"("warnings":[],"recoveryActions":[]})";

TEST(WinUpdateRecords, PerformThatFindsCodexCurrent) {
  WinPerformReport report;
  report.success = true;
  report.message = "already current";
  report.stage = up_to_date_stage();
  report.fallback_available = false;
  const std::string text = write_win_perform_report(report);
  // The action was not set, so none here is the default of the report.
  EXPECT_TRUE(text.starts_with(R"({"success":true,"action":"none","message":"already current","stage":{"upToDate":true,)"))
      << text;
  // In an fmt format string a doubled brace prints one brace, and the single pair is where the
  // outcome goes. The outcome text is an argument, so its own braces need no doubling.
  EXPECT_TRUE(text.ends_with(fmt::format(R"("notes":["Codex is already current"]}},"sideload":null,"portable":null,)"
                                         R"("msixHealth":null,"installed":null,"fallbackAvailable":false,)"
                                         R"("fallbackAttempted":false,"notes":[],{}}})",
                                         empty_outcome)))
      << text;
  // The same report is written a second time with another action, to check the longest enum text
  // without repeating the rest.
  report.action = WinInstallAction::portable_fallback_after_msix_unhealthy;
  EXPECT_NE(write_win_perform_report(report).find(R"("action":"portable-fallback-after-msix-unhealthy")"),
            std::string::npos);
}

TEST(WinUpdateRecords, StatusWithoutCodex) {
  EXPECT_EQ(write_win_install_status({std::nullopt, "none", false}),
            R"({"installed":null,"status":"none","running":false})");
}

// Success is never set, so the refusal relies on its default of false. The installed record is
// still reported, while both removal reports are null because neither removal took place.
TEST(WinUpdateRecords, RefusedUninstallOfAnUnmanagedInstall) {
  WinUninstallReport report;
  report.action = "external-not-managed";
  report.message = "not managed";
  report.installed_before =
      InstalledWindowsCodex{"D:\\Codex", "26.1", std::nullopt, "portable", std::nullopt, std::nullopt};
  EXPECT_EQ(write_win_uninstall_report(report),
            fmt::format(R"({{"success":false,"action":"external-not-managed","message":"not managed",)"
                        R"("installedBefore":{{"path":"D:\\Codex","version":"26.1","arch":null,"source":"portable",)"
                        R"("packageFamilyName":null,"installedAt":null}},"msix":null,"portable":null,)"
                        R"("purgedUserData":false,"notes":[],{}}})",
                        empty_outcome));
}

TEST(WinUpdateRecords, RemovalReportsNested) {
  WinUninstallReport report;
  report.success = true;
  report.action = "remove-msix";
  report.msix = MsixRemoveReport{true, "Remove-AppxPackage succeeded", std::nullopt, {"note 1"}};
  // By position: success, partial, install root, removed files, removed shortcut, removed
  // uninstall entry, purged data, message, notes. The shortcut and the uninstall entry differ, so
  // swapping those two in the writer would show.
  report.portable = PortableUninstallReport{true, false, "D:\\C", true, true, false, false, "ok", {}};
  const std::string text = write_win_uninstall_report(report);
  // One string spans both reports, which checks that msix comes directly before portable with
  // nothing between them.
  EXPECT_NE(text.find(R"("msix":{"success":true,"message":"Remove-AppxPackage succeeded","rawError":null,)"
                      R"("notes":["note 1"]},"portable":{"success":true,"partial":false,"installRoot":"D:\\C",)"
                      R"("removedFiles":true,"removedShortcut":true,"removedUninstallEntry":false,)"
                      R"("purgedUserData":false,"message":"ok","notes":[]})"),
            std::string::npos)
      << text;
}

TEST(WinUpdateRecords, AutoStageAndPortableInstall) {
  // A skipped run: enabled and attempted are false, allow-metered and skipped are true. With no
  // stage and no capabilities, both keys must still be there as null.
  WinAutoStageReport skipped{false, true, false, true, "disabled", std::nullopt, std::nullopt, {"off"}};
  EXPECT_EQ(write_win_auto_stage_report(skipped),
            R"({"enabled":false,"allowMetered":true,"attempted":false,"skipped":true,"reason":"disabled",)"
            R"("stage":null,"capabilities":null,"notes":["off"]})");
  WinPerformReport report;
  // The three flags after the backup path alternate true, false, true, so mixing up neighbours in
  // the writer changes the expected text. The executable path is empty while the backup path is
  // set.
  report.portable = PortableInstallReport{true, "D:\\C", std::nullopt, "26.1", "D:\\C.bak", true, false, true,
                                          "installed", {}};
  EXPECT_NE(write_win_perform_report(report).find(
                R"("portable":{"success":true,"installRoot":"D:\\C","executablePath":null,"version":"26.1",)"
                R"("backupPath":"D:\\C.bak","shortcutCreated":true,"uninstallEntryCreated":false,"relaunched":true,)"
                R"("message":"installed","notes":[]})"),
            std::string::npos);
}

}  // namespace
