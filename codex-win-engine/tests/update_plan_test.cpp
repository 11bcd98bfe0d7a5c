// The update plan from its inputs, one row per rule.

#include <gtest/gtest.h>

#include "codex-win-engine/src/update_plan.h"

namespace {

namespace we = tvq::win_engine;
namespace rec = tvq::records;

// One row of the table: the inputs of build_update_plan and the plan fields that depend on them.
// The defaults describe an MSIX install with no extra warnings, so a row sets only what its rule
// is about. expected_sha256 is separate from sha256 because the digest may change on its way into
// the plan.
struct PlanCase {
  const char* name;
  std::optional<std::string> installed;  // the installed Codex's version; none: nothing installed
  std::string offered = "1.2.9";
  std::string package_version = "1.2.9.0";
  std::string sha256 = "ab12";
  rec::InstallRecommendation recommendation = rec::InstallRecommendation::msix_preferred;
  bool portable_ready = true;
  bool up_to_date = false;
  std::vector<std::string> warnings = {"probe note"};
  std::string expected_sha256 = "ab12";
};

class UpdatePlan : public ::testing::TestWithParam<PlanCase> {};

// Builds the inputs from the row and compares whole plans, so a field that a rule should leave
// alone is checked in each row too.
TEST_P(UpdatePlan, FollowsItsRules) {
  const PlanCase& c = GetParam();
  rec::WindowsReleaseInfo entry;
  entry.version = c.offered;
  entry.package_version = c.package_version;
  entry.package_moniker = "OpenAI.Codex_1.2.9.0_x64__abc";
  entry.content_length = 123456789;
  std::optional<rec::InstalledWindowsCodex> installed;
  if (c.installed) {
    installed.emplace();
    installed->version = *c.installed;
    installed->path = "C:\\Codex";
    installed->source = "portable";
  }
  rec::CapabilityReport capabilities;
  capabilities.recommendation = c.recommendation;
  // The same text as the default of PlanCase::warnings: the notes of the capability report must
  // come out as the plan's warnings.
  capabilities.notes = {"probe note"};

  const auto plan = we::build_update_plan(entry, c.sha256, "https://mirror.example/codex.msix", installed,
                                          capabilities, c.portable_ready);
  rec::WinUpdatePlan expected;
  expected.up_to_date = c.up_to_date;
  expected.current_version = c.installed;
  expected.latest_version = c.offered;
  expected.package_moniker = "OpenAI.Codex_1.2.9.0_x64__abc";
  expected.package_url = "https://mirror.example/codex.msix";
  expected.download_size = 123456789;
  expected.sha256 = c.expected_sha256;
  // Only a portable_fallback recommendation changes the route; the default msix_preferred leads to
  // msix_sideload.
  expected.route = c.recommendation == rec::InstallRecommendation::portable_fallback
                       ? rec::WinInstallRoute::portable_fallback
                       : rec::WinInstallRoute::msix_sideload;
  expected.portable_fallback_ready = c.portable_ready;
  expected.warnings = c.warnings;
  EXPECT_EQ(plan, expected);
}

PlanCase row(const char* name, std::optional<std::string> installed, std::string offered, bool up_to_date) {
  PlanCase c{name, std::move(installed)};
  c.offered = std::move(offered);
  c.up_to_date = up_to_date;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Table, UpdatePlan,
    ::testing::Values(
        // Numbers, not text: 10 > 9.
        row("NumericNewer", "1.2.10", "1.2.9", true), row("NumericOlder", "1.2.9", "1.2.10", false),
        row("MissingPartsAreZero", "1.2", "1.2.0.0", true), row("Equal", "1.2.9", "1.2.9", true),
        // Five parts are no dotted version: compared as text.
        row("FivePartsAsText", "1.2.3.4.5", "1.2.3", true), row("TextPrefixIsSmaller", "1.2", "1.2-beta", false),
        // "b" sorts after "1".
        row("WordAsText", "beta", "1.0", true),
        [] {
          // Against the offered 1.3.0 this version is older, so only its match with the package
          // version, "-RC" against "-rc", can make it up to date.
          PlanCase c = row("PackageVersionInAnyCase", "1.2.9.0-RC", "1.3.0", true);
          c.package_version = "1.2.9.0-rc";
          return c;
        }(),
        row("HistoricalHasNoCurrent", std::nullopt, "1.2.9", false),
        [] {
          PlanCase c = row("DigestLowerCased", "1.0", "1.2.9", false);
          c.sha256 = "AB12CD";
          c.expected_sha256 = "ab12cd";
          return c;
        }(),
        [] {
          // The extra warning comes after the report's own notes, and the route stays
          // portable_fallback although that route is not ready.
          PlanCase c = row("PortableNotReady", "1.0", "1.2.9", false);
          c.recommendation = rec::InstallRecommendation::portable_fallback;
          c.portable_ready = false;
          c.warnings = {"probe note", "Portable fallback execution is unavailable in this context."};
          return c;
        }(),
        [] {
          // Differs from the row above in readiness alone, which shows that the extra warning
          // depends on it.
          PlanCase c = row("PortableReady", "1.0", "1.2.9", false);
          c.recommendation = rec::InstallRecommendation::portable_fallback;
          return c;
        }()),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
