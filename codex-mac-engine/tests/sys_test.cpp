// Bundle questions answered by the stand-in PlistBuddy and lipo over real
// bundle trees, and the engine's pure pieces.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codex-mac-engine/src/sys.h"
#include "codex-mac-engine/tests/mac_host_fixture.h"
#include "records/debug_text.h"
#include "testing/log_capture.h"

namespace {

namespace fs = std::filesystem;
namespace me = tvq::mac_engine;
using me::test::MacHost;
using me::test::text_of;
using tvq::testing::make_mac_bundle;
using tvq::testing::MacBundleSpec;

// These tests check how the engine finds and reads Codex installs, then its pattern escaping, curl
// arguments and download cancelling. Those about bundles build real trees from a spec, ask one
// question of them and, where it matters which tool ran, compare the recorded calls. The candidate
// search reads HOME, so tests of it set or clear that variable in the sandbox first. The cancel
// flags are shared by the whole process, and the test that raises them lowers them again.
MacBundleSpec with_version(std::string version) {
  MacBundleSpec spec;
  spec.version = std::move(version);
  return spec;
}

TEST(MacSys, CandidatesFollowTheSystemFolderThenHomeAndWarnWhenSeveral) {
  MacHost host;
  // The two builds differ, 42 here and 7 in the home folder, so a result shows which bundle was
  // read.
  make_mac_bundle(host.applications / "Codex.app", with_version("42"));
  const fs::path home = host.sandbox.root() / "user";
  make_mac_bundle(home / "Applications" / "Codex.app", with_version("7"));
  // The expected paths are joined as text with "/", because fs::path would join them with the
  // platform's own separator.
  const std::string system_codex = host.tools.applications_folder + "/Codex.app";
  const std::string home_codex = text_of(home) + "/Applications/Codex.app";
  // A home whose Applications is the system folder lists that bundle again.
  const std::string root_codex = text_of(host.sandbox.root()) + "/Applications/Codex.app";

  struct Case {
    const char* name;
    std::optional<std::string> home;
    std::vector<me::MacCodexCandidate> expected;
  };
  // In the last row both folders lead to one bundle. It is still listed twice, both times with
  // build 42, and so it also causes the warning.
  std::vector<Case> cases{
      {"HOME unset", std::nullopt, {{system_codex, 42}}},
      {"HOME set", text_of(home), {{system_codex, 42}, {home_codex, 7}}},
      {"HOME's Applications is the system folder", text_of(host.sandbox.root()), {{system_codex, 42}, {root_codex, 42}}},
  };
  if constexpr (sizeof(fs::path::value_type) == 1) {
    // The byte 0xff never occurs in UTF-8, so the home folder is left out while the system folder
    // is still searched.
    cases.push_back({"HOME not UTF-8", text_of(home) + "\xff", {{system_codex, 42}}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host.sandbox.set_env("HOME", c.home);
    EXPECT_EQ(me::macos_codex_candidates(host.tools), c.expected);
    // The capture starts after the first search, so the log holds only what choosing the preferred
    // install writes; that call searches again by itself.
    tvq::testing::LogCapture log;
    const auto preferred = me::prefer_canonical_codex_install(host.tools);
    ASSERT_TRUE(preferred);
    // The preferred install is the first of the list, so the order of the search decides it.
    EXPECT_EQ(*preferred, c.expected.front());
    const std::string warning = "multiple Codex-lineage installs detected, preferring canonical path candidates=";
    if (c.expected.size() > 1) {
      // Each path quoted as a debugging print shows it (backslashes doubled).
      EXPECT_EQ(log.count(warning + "[" + tvq::records::debug_quoted(c.expected[0].path) + ", " +
                          tvq::records::debug_quoted(c.expected[1].path) + "]"),
                1u)
          << testing::PrintToString(log.messages());
    } else {
      EXPECT_TRUE(log.messages().empty()) << testing::PrintToString(log.messages());
    }
  }
}

TEST(MacSys, NoCandidateGivesNoPreference) {
  MacHost host;
  // With HOME cleared, an install in the home folder of whoever runs the tests cannot turn up
  // here.
  host.sandbox.set_env("HOME", std::nullopt);
  EXPECT_TRUE(me::macos_codex_candidates(host.tools).empty());
  EXPECT_FALSE(me::prefer_canonical_codex_install(host.tools));
}

TEST(MacSys, ChatGptBundleCountsOnlyWithCodexIdentifier) {
  struct Case {
    std::optional<std::string> identifier;
    bool candidate;
  };
  // Only the exact identifier counts: a longer one, one in capitals and a missing one all leave
  // the bundle out.
  for (const Case& c : {Case{"com.openai.codex", true}, Case{"com.openai.chat", false}, Case{"com.openai.codex2", false},
                        Case{"COM.OPENAI.CODEX", false}, Case{std::nullopt, false}}) {
    SCOPED_TRACE(c.identifier.value_or("(none)"));
    // The bundle has the same path in each case, so a new host keeps an earlier one from being
    // found.
    MacHost host;
    host.sandbox.set_env("HOME", std::nullopt);
    MacBundleSpec spec;
    spec.identifier = c.identifier;
    make_mac_bundle(host.applications / "ChatGPT.app", spec);
    const auto candidates = me::macos_codex_candidates(host.tools);
    if (c.candidate) {
      // 42 is the build a bundle gets when its spec sets no version.
      EXPECT_EQ(candidates, (std::vector<me::MacCodexCandidate>{{host.tools.applications_folder + "/ChatGPT.app", 42}}));
    } else {
      EXPECT_TRUE(candidates.empty());
    }
  }
}

TEST(MacSys, BuildNumbersAreUnsigned64BitDecimals) {
  struct Case {
    std::string version;
    std::optional<std::uint64_t> build;
  };
  // One leading plus is accepted if digits follow. 18446744073709551615 is the largest 64-bit
  // value; one more must give no build at all, not wrap round to 0.
  const std::vector<Case> cases{
      {"+42", 42},
      {"1.2", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
  };
  MacHost host;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].version);
    // The cases share one host, so each bundle gets its own folder: b0, b1 and so on.
    const fs::path bundle = make_mac_bundle(host.sandbox.root() / ("b" + std::to_string(i)) / "Codex.app",
                                            with_version(cases[i].version));
    const auto candidate = me::codex_bundle_candidate(host.tools, text_of(bundle));
    // A version that is not a valid build number drops the whole candidate, not just its number.
    EXPECT_EQ(candidate ? std::optional(candidate->build) : std::nullopt, cases[i].build);
    if (candidate) {
      EXPECT_EQ(candidate->path, text_of(bundle));
    }
  }
}

TEST(MacSys, PlistValuesComeFromTheTopLevelOfTheRealFile) {
  MacHost host;
  MacBundleSpec spec;
  // The ampersand and the spaces must come back exactly as they were set.
  spec.short_version = "26.1 & more";
  spec.version = std::nullopt;  // only the nested dictionary holds it
  const fs::path bundle = make_mac_bundle(host.sandbox.root() / "Codex.app", spec);
  EXPECT_EQ(me::plist_value(host.tools, text_of(bundle), "CFBundleExecutable"), "Codex");
  EXPECT_EQ(me::plist_value(host.tools, text_of(bundle), "CFBundleShortVersionString"), "26.1 & more");
  // The version inside the nested dictionary must not be taken for the bundle's own.
  EXPECT_EQ(me::plist_value(host.tools, text_of(bundle), "CFBundleVersion"), std::nullopt);
  // The last recorded call shows that PlistBuddy was asked, so the missing value came from its
  // answer and not from a skipped question.
  EXPECT_EQ(host.calls().back(),
            (std::vector<std::string>{"PlistBuddy", "-c", "Print :CFBundleVersion", text_of(bundle) + "/Contents/Info.plist"}));
}

TEST(MacSys, MissingPropertyFileRunsNoTool) {
  MacHost host;
  const fs::path bundle = host.sandbox.root() / "Empty.app";
  // The Contents folder exists but holds no Info.plist, so the check has to be for the file
  // itself.
  fs::create_directories(bundle / "Contents");
  EXPECT_EQ(me::plist_value(host.tools, text_of(bundle), "CFBundleIdentifier"), std::nullopt);
  EXPECT_EQ(me::codex_bundle_candidate(host.tools, text_of(bundle)), std::nullopt);
  // This has to stand before the architecture question, which does start a tool.
  EXPECT_TRUE(host.called().empty());
  // The architecture asks PlistBuddy without looking first.
  EXPECT_EQ(me::app_architecture(host.tools, text_of(bundle)), std::nullopt);
  // The list ends with PlistBuddy: without the name of the executable there is nothing to ask lipo
  // about.
  EXPECT_EQ(host.called(), std::vector<std::string>{"PlistBuddy"});
}

TEST(MacSys, ArchitecturePrefersIntelOtherwiseTheFirstListed) {
  struct Case {
    std::optional<std::string> recorded;
    std::optional<std::string> expected;
  };
  // x86_64 is chosen wherever it stands in the list. The row with U+3000, a wide space outside
  // ASCII, shows that names are split at Unicode blanks too; otherwise both names would come back
  // as one.
  const std::vector<Case> cases{
      {"arm64", "arm64"},
      {"x86_64 arm64", "x86_64"},
      {"arm64 x86_64", "x86_64"},
      {"arm64e\u3000arm64", "arm64e"},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},  // lipo finds no record: empty output
  };
  MacHost host;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].recorded.value_or("(no record)"));
    MacBundleSpec spec;
    spec.architectures = cases[i].recorded;
    const fs::path bundle = make_mac_bundle(host.sandbox.root() / ("a" + std::to_string(i)) / "Codex.app", spec);
    EXPECT_EQ(me::app_architecture(host.tools, text_of(bundle)), cases[i].expected);
  }
  MacBundleSpec no_executable;
  no_executable.executable = "Missing";
  const fs::path bundle = make_mac_bundle(host.sandbox.root() / "m" / "Codex.app", no_executable);
  // The property file still names this program, but the file itself is gone.
  fs::remove(bundle / "Contents" / "MacOS" / "Missing");
  EXPECT_EQ(me::app_architecture(host.tools, text_of(bundle)), std::nullopt);
  // lipo is asked all the same, with the path built from the executable's recorded name and not
  // from the bundle's name.
  EXPECT_EQ(host.calls().back(),
            (std::vector<std::string>{"lipo", "-archs", text_of(bundle) + "/Contents/MacOS/Missing"}));
}

TEST(MacSys, EscapePatternMarksExactlyFourteenCharacters) {
  // Each of these has a meaning in a regular expression and must get exactly one backslash, the
  // backslash itself included.
  for (const char c : std::string_view("$()*+.?[]\\^{}|")) {
    EXPECT_EQ(me::escape_pattern(std::string(1, c)), std::string("\\") + c) << c;
  }
  // Characters outside the fourteen pass unchanged, and so do the bytes of the two non-ASCII
  // letters at the end.
  const std::string plain = "-#&~ /_:;,'\"<>=!@%`\xc3\xa9\xe4\xb8\xad";
  EXPECT_EQ(me::escape_pattern(plain), plain);
  // Unescaped, the brackets of "(1)" would form a group and the path would no longer match itself.
  EXPECT_EQ(me::escape_pattern("/Apps/Codex (1).app/Contents/MacOS/Codex"),
            "/Apps/Codex \\(1\\)\\.app/Contents/MacOS/Codex");
  EXPECT_EQ(me::escape_pattern(""), "");
}

// The system mode adds nothing, which leaves curl to its proxy variables. The direct mode excludes
// every host from proxying. A custom proxy comes with an empty exclusion list, so a NO_PROXY
// variable cannot route hosts around it.
TEST(MacSys, CurlProxyArgumentsPerMode) {
  EXPECT_EQ(me::mac_curl_proxy_args(me::MacDownloadProxy::system()), std::vector<std::string>{});
  EXPECT_EQ(me::mac_curl_proxy_args(me::MacDownloadProxy::direct()),
            (std::vector<std::string>{"--proxy", "", "--noproxy", "*"}));
  EXPECT_EQ(me::mac_curl_proxy_args(me::MacDownloadProxy::custom("http://127.0.0.1:8080")),
            (std::vector<std::string>{"--proxy", "http://127.0.0.1:8080", "--noproxy", ""}));
}

TEST(MacSys, TextFetchRefusesWhatIsNotHttpsBeforeCurlRuns) {
  MacHost host;
  // The scripted curl would succeed, so a URL that slipped through would show both as a fetched
  // text and as a recorded call.
  host.script(me::MacTool::Curl, {{"stdout", "fetched"}});
  for (const std::string url : {"http://127.0.0.1/x", "-o/tmp/owned", "--config=/tmp/x", "file:///etc/passwd",
                                "HTTPS://127.0.0.1/x", " https://127.0.0.1/x", ""}) {
    const auto text = me::fetch_mac_text(host.tools, url, me::MacDownloadProxy::system());
    ASSERT_FALSE(text) << url;
    EXPECT_EQ(text.error().kind, me::MacEngineError::Kind::Io);
    EXPECT_TRUE(text.error().display().starts_with("io error: refusing to fetch a URL that is not https: \""))
        << text.error().display();
  }
  EXPECT_TRUE(host.called().empty());
  // The arguments curl gets, in order.
  ASSERT_TRUE(me::fetch_mac_text(host.tools, "https://127.0.0.1/feed", me::MacDownloadProxy::direct()));
  // The proxy arguments come first and the URL last. The protocol limit is given twice, for the
  // first request and for redirects. 8388608 is 8 * 1024 * 1024 bytes, the cap on the text.
  EXPECT_EQ(host.calls().back(),
            (std::vector<std::string>{"curl", "--proxy", "", "--noproxy", "*", "-fsSL", "--proto", "=https",
                                      "--proto-redir", "=https", "--connect-timeout", "20", "--max-time", "60",
                                      "--max-filesize", "8388608", "https://127.0.0.1/feed"}));
}

TEST(MacSys, DownloadCancelAnswersOnlyForARunningEngineDownload) {
  // The rest only means something if no download is marked as active, so the test stops here
  // otherwise.
  ASSERT_FALSE(me::MAC_ENGINE_DOWNLOAD_ACTIVE.load());
  EXPECT_FALSE(me::request_mac_download_cancel());
  // A refused request must leave both flags down, since nothing is running that would act on them.
  EXPECT_FALSE(me::MAC_ENGINE_DISCARD_PARTIAL.load());
  EXPECT_FALSE(me::MAC_ENGINE_STOP_REQUESTED.load());
  me::MAC_ENGINE_DOWNLOAD_ACTIVE.store(true);
  EXPECT_TRUE(me::request_mac_download_cancel());
  EXPECT_TRUE(me::MAC_ENGINE_DISCARD_PARTIAL.load());
  EXPECT_TRUE(me::MAC_ENGINE_STOP_REQUESTED.load());
  // The flags outlive this test, so they are lowered for whatever runs next in the process. The
  // checks after the first store are EXPECT, which lets a failing one still reach this loop.
  for (auto* flag : {&me::MAC_ENGINE_DOWNLOAD_ACTIVE, &me::MAC_ENGINE_DISCARD_PARTIAL, &me::MAC_ENGINE_STOP_REQUESTED}) {
    flag->store(false);
  }
}

}  // namespace
