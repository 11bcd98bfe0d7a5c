// The signature gate over real bundle trees: the stand-in codesign checks a
// seal holding a digest of the bundle's files, spctl answers from the seal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codex-mac-engine/src/codesign.h"
#include "codex-mac-engine/src/team_id.h"
#include "codex-mac-engine/tests/mac_host_fixture.h"
#include "logging/one_line.h"
#include "testing/log_capture.h"
#include "testing/non_utf8_path.h"

namespace {

namespace fs = std::filesystem;
namespace me = tvq::mac_engine;
using me::test::MacHost;
using me::test::text_of;
using tvq::testing::make_mac_bundle;
using tvq::testing::MacBundleSpec;
using tvq::testing::MacSeal;
using tvq::testing::seal_mac_bundle;

const std::string team(me::CODEX_PUBLISHER_TEAM_ID);

MacSeal genuine() { return MacSeal{.team = team}; }

TEST(MacCodesign, TeamIdentifierOfTheBuildIsTenCharacters) {
  EXPECT_EQ(team.size(), 10u);
  // Streaming the team prints the whole value when one character is out of range.
  for (const char c : team) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) << team;
}

TEST(MacCodesign, GenuineBundlePassesEveryCheckInOrder) {
  MacHost host;
  const fs::path bundle = make_mac_bundle(host.sandbox.root() / "Codex.app");
  seal_mac_bundle(bundle, genuine());
  tvq::testing::LogCapture log;
  ASSERT_TRUE(me::codesign_gatekeeper_gate(host.tools, bundle));
  const std::string path = text_of(bundle);
  // Comparing the full list fixes the order, the arguments and the number of calls. The identifier
  // is read between the two codesign runs, and each tool gets the full path although the log shows
  // only the file name.
  EXPECT_EQ(host.calls(), (std::vector<std::vector<std::string>>{
                              {"codesign", "--verify", "--deep", "--strict", path},
                              {"PlistBuddy", "-c", "Print :CFBundleIdentifier", path + "/Contents/Info.plist"},
                              {"codesign", "-dv", "--verbose=2", path},
                              {"spctl", "--assess", "--type", "execute", path},
                          }));
  // The whole log is compared, so an extra, missing or reordered record fails the test as well.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "codesign Gatekeeper gate start path=Codex.app",
                                "process file descriptor soft limit already sufficient for Gatekeeper",
                                "codesign Gatekeeper gate passed path=Codex.app team=" + team,
                            }));
}

// Each row breaks one check and leaves the earlier ones passing. The list of tools called then
// proves that nothing after the failing check was started.
TEST(MacCodesign, GateStopsAtTheFirstFailingCheck) {
  // This note belongs only to com.openai.chat; the row with another identifier expects the same
  // mismatch text without it.
  const std::string chat_note = " (this is ChatGPT Classic \u2014 a different product this tool never manages)";
  struct Case {
    const char* name;
    MacBundleSpec spec;
    // Without a value the bundle stays unsigned. That differs from a seal whose team is nullopt,
    // which verifies but yields no team line.
    std::optional<MacSeal> seal;
    // After sealing: a changed or an added file.
    std::optional<std::pair<std::string, std::string>> write_after_seal;
    std::string error;  // "{bundle}" stands for the bundle's path
    std::vector<std::string> tools_called;
    // The start of the expected log record; the loop adds the label and the escaped error text. A
    // failing spctl has its own head, apart from the codesign failures.
    std::string log_head;
  };
  MacBundleSpec chat;
  chat.identifier = "com.openai.chat";
  MacBundleSpec other;
  other.identifier = "com.example.editor";
  MacBundleSpec no_identifier;
  no_identifier.identifier = std::nullopt;
  std::string lower = team;
  // Adding 32 turns an ASCII capital into its small letter, 'A' (65) into 'a' (97), and digits
  // stay as they are.
  for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // Without this change a team of digits only would equal the genuine one, and its row would pass
  // the gate instead of failing.
  if (lower == team) lower.back() = 'a';  // a placeholder of digits only
  // codesign is listed twice because it first verifies the seal and later describes the signature.
  // A wrong team stops there, before spctl.
  const std::vector<std::string> through_team{"codesign", "PlistBuddy", "codesign"};
  const std::vector<std::string> all{"codesign", "PlistBuddy", "codesign", "spctl"};
  // The rows follow the order of the gate: seal, identifier, team, spctl. A missing team line and
  // an empty team give different errors, since an empty value still counts as found and then fails
  // the comparison. The teams one character longer and shorter would slip past a comparison by
  // prefix or suffix. An spctl answer about too many open files, here in mixed letter case, gets
  // its own advice in place of the plain rejection.
  const std::vector<Case> cases{
      {"unsigned", {}, std::nullopt, std::nullopt,
       "signature verification error: codesign verify failed: {bundle}: code object is not signed at all",
       {"codesign"}, "codesign gate failed"},
      {"file changed after sealing", {}, genuine(), std::pair{"Contents/Resources.txt", "patched"},
       "signature verification error: codesign verify failed: {bundle}: a sealed resource is missing or invalid",
       {"codesign"}, "codesign gate failed"},
      {"file added after sealing", {}, genuine(), std::pair{"Contents/MacOS/payload.dylib", "injected"},
       "signature verification error: codesign verify failed: {bundle}: a sealed resource is missing or invalid",
       {"codesign"}, "codesign gate failed"},
      {"ChatGPT Classic", chat, genuine(), std::nullopt,
       "signature verification error: CFBundleIdentifier mismatch: got com.openai.chat, expected com.openai.codex" +
           chat_note,
       {"codesign", "PlistBuddy"}, "bundle identity gate failed"},
      {"another identifier", other, genuine(), std::nullopt,
       "signature verification error: CFBundleIdentifier mismatch: got com.example.editor, expected com.openai.codex",
       {"codesign", "PlistBuddy"}, "bundle identity gate failed"},
      {"no identifier", no_identifier, genuine(), std::nullopt,
       "signature verification error: bundle has no readable CFBundleIdentifier", {"codesign", "PlistBuddy"},
       "bundle identity gate failed"},
      {"no team line", {}, MacSeal{.team = std::nullopt}, std::nullopt,
       "signature verification error: no TeamIdentifier in signature", through_team, "codesign gate failed"},
      {"ad-hoc signature", {}, MacSeal{.team = "not set"}, std::nullopt,
       "signature verification error: TeamIdentifier mismatch: got not set, expected " + team, through_team,
       "codesign gate failed"},
      {"team in other letter case", {}, MacSeal{.team = lower}, std::nullopt,
       "signature verification error: TeamIdentifier mismatch: got " + lower + ", expected " + team, through_team,
       "codesign gate failed"},
      {"team one longer", {}, MacSeal{.team = team + "X"}, std::nullopt,
       "signature verification error: TeamIdentifier mismatch: got " + team + "X, expected " + team, through_team,
       "codesign gate failed"},
      {"team one shorter", {}, MacSeal{.team = team.substr(1)}, std::nullopt,
       "signature verification error: TeamIdentifier mismatch: got " + team.substr(1) + ", expected " + team,
       through_team, "codesign gate failed"},
      {"empty team", {}, MacSeal{.team = ""}, std::nullopt,
       "signature verification error: TeamIdentifier mismatch: got , expected " + team, through_team,
       "codesign gate failed"},
      {"Gatekeeper refuses", {}, MacSeal{.team = team, .spctl_exit = 3, .spctl_stderr = "rejected\nsource=Unnotarized Developer ID"},
       std::nullopt, "signature verification error: Gatekeeper rejected bundle: {bundle}: rejected\nsource=Unnotarized Developer ID",
       all, "Gatekeeper gate failed"},
      {"Gatekeeper out of open files", {}, MacSeal{.team = team, .spctl_exit = 1, .spctl_stderr = "Too Many Open Files"},
       std::nullopt,
       "signature verification error: Gatekeeper assessment could not complete because macOS reported too many open "
       "files while checking {bundle}. No files were replaced; raise the macOS maxfiles limit or close file-heavy apps "
       "and retry. raw='{bundle}: Too Many Open Files'",
       all, "Gatekeeper gate failed"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // A host for each row keeps the recorded calls of one case out of the next.
    MacHost host;
    // The numbered parent folder lets each bundle keep the name Codex.app, so the expected log
    // label is the same in all rows.
    const fs::path bundle = make_mac_bundle(host.sandbox.root() / std::to_string(i) / "Codex.app", c.spec);
    if (c.seal) seal_mac_bundle(bundle, *c.seal);
    // This has to follow the sealing: written earlier, the file would be part of the digest and
    // the seal would hold.
    if (c.write_after_seal) tvq::testing::write_file(bundle / c.write_after_seal->first, c.write_after_seal->second);
    std::string expected = c.error;
    // The mark can occur more than once, as in the open-files row, so the search repeats until
    // none is left. 8 is the length of "{bundle}".
    for (std::size_t at; (at = expected.find("{bundle}")) != std::string::npos;) {
      expected.replace(at, 8, text_of(bundle));
    }
    tvq::testing::LogCapture log;
    const auto gate = me::codesign_gatekeeper_gate(host.tools, bundle);
    // Stops the test here if the gate passes, because the lines below read the error.
    ASSERT_FALSE(gate);
    // Refusals by spctl are of the Signature kind too, even when it only ran out of open files.
    EXPECT_EQ(gate.error().kind, me::MacEngineError::Kind::Signature);
    EXPECT_EQ(gate.error().display(), expected);
    EXPECT_EQ(host.called(), c.tools_called);
    // One record, a two-line tool answer included: its line break is written out.
    EXPECT_EQ(log.count(c.log_head + " path=Codex.app error=" + tvq::log::escaped_controls(expected)), 1u)
        << testing::PrintToString(log.messages());
    // A refused bundle must not leave a success record beside the failure.
    EXPECT_EQ(log.count("codesign Gatekeeper gate passed path=Codex.app team=" + team), 0u);
  }
}

TEST(MacCodesign, DescriptionLinesEndingInCrlfStillGiveTheTeam) {
  MacHost host;
  const fs::path bundle = make_mac_bundle(host.sandbox.root() / "Codex.app");
  // If the carriage return stayed on the value, a team of ten characters would be read as eleven
  // and the gate would refuse it.
  seal_mac_bundle(bundle, MacSeal{.team = team, .line_end = "\r\n"});
  EXPECT_EQ(me::codesign_describe(host.tools, bundle), team);
  EXPECT_TRUE(me::codesign_gatekeeper_gate(host.tools, bundle));
}

TEST(MacCodesign, DescriptionIsReadWhateverTheExitCode) {
  MacHost host;
  // The first TeamIdentifier line decides, even when its value is empty: the result is "" and not
  // SECOND0000. The exit code 1 does not turn it into an error.
  host.script(me::MacTool::Codesign,
              {{"stderr", "Executable=/x\nTeamIdentifier=\nTeamIdentifier=SECOND0000\n"}, {"exit", 1}});
  EXPECT_EQ(me::codesign_describe(host.tools, host.sandbox.root() / "Codex.app"), "");
  // This answer replaces the one before. Neither line counts: the first has the key in small
  // letters, the second lacks the equals sign.
  host.script(me::MacTool::Codesign, {{"stderr", "teamidentifier=ABCDE12345\nTeamIdentifier ABCDE12345\n"}});
  EXPECT_EQ(me::codesign_describe(host.tools, host.sandbox.root() / "Codex.app").error().display(),
            "signature verification error: no TeamIdentifier in signature");
}

// Equality alone is not enough: the pairs of 9, 11 and 0 characters are equal on both sides and
// still refused, so the length of ten is checked as well.
TEST(MacCodesign, TeamComparisonIsExact) {
  EXPECT_TRUE(me::team_identifier_matches("ABCDE12345", "ABCDE12345"));
  EXPECT_FALSE(me::team_identifier_matches("abcde12345", "ABCDE12345"));
  EXPECT_FALSE(me::team_identifier_matches("ABCDE1234", "ABCDE1234"));
  EXPECT_FALSE(me::team_identifier_matches("ABCDE123456", "ABCDE123456"));
  EXPECT_FALSE(me::team_identifier_matches("", ""));
}

TEST(MacCodesign, BundleNameThatIsNotUtf8IsLoggedAsCodexApp) {
  // The skip leaves the test at once, so what follows runs only where paths are made of single
  // bytes.
  if constexpr (sizeof(fs::path::value_type) != 1) {
    GTEST_SKIP() << "a UTF-16 name with a lone surrogate cannot reach a tool's argument unchanged";
  }
  MacHost host;
  const fs::path bundle = make_mac_bundle(tvq::testing::non_utf8_path(host.sandbox.root(), "Codex"));
  seal_mac_bundle(bundle, genuine());
  // A name that cannot be shown as UTF-8 is replaced by a fixed label, which keeps invalid bytes
  // out of the log.
  EXPECT_EQ(me::gate_label(bundle), "Codex.app");
  tvq::testing::LogCapture log;
  // The checks use the real path: the bundle passes.
  EXPECT_TRUE(me::codesign_gatekeeper_gate(host.tools, bundle));
  EXPECT_EQ(log.count("codesign Gatekeeper gate start path=Codex.app"), 1u);
  EXPECT_EQ(log.count("codesign Gatekeeper gate passed path=Codex.app team=" + team), 1u);
}

TEST(MacCodesign, LabelIsTheBundleFileName) {
  EXPECT_EQ(me::gate_label(fs::path("stage") / "Codex Beta.app"), "Codex Beta.app");
  // Appending an empty part leaves a trailing separator, for which filename() is empty; the label
  // must not become empty with it.
  EXPECT_EQ(me::gate_label(fs::path("stage") / "Codex.app" / ""), "Codex.app");
  EXPECT_EQ(me::gate_label(fs::path("/")), "Codex.app");
  // ".." is a file name to fs::path but names no bundle, so the fixed label is used, as for the
  // root.
  EXPECT_EQ(me::gate_label(fs::path("stage") / ".."), "Codex.app");
}

}  // namespace
