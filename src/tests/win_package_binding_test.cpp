// The binding of the feed's package URL to the release manifest and the
// checksum list: pure, so it runs in both builds.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/url_parse.h"
#include "records/win_engine_records.h"
#include "src/app/windows/win_update_plan.h"
#include "testing/log_capture.h"

namespace {

using tvq::records::WindowsReleaseInfo;

// The two digests differ so that a result shows which checksum line it came from. No case expects
// digest_b, so getting it back means the wrong line was picked.
constexpr std::string_view digest_a = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::string_view digest_b = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";
// A logged refusal is this prefix followed by the error's own text, so the expected error string
// serves for both the return value and the log check.
constexpr std::string_view binding_log = "Windows manifest checksums binding mismatch error=update engine error: ";

// Changes ASCII letters only, by the fixed distance of 32 between the cases ('a' 97 becomes 'A'
// 65). Digits pass through, so a hex digest keeps its value.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return out;
}

// The version stays 26.1.3 while the cases' monikers say 26.1.0, 26.1.1 or 26.1.9. A binding that
// searched the list by version instead of moniker would find no line.
WindowsReleaseInfo release(std::string moniker, std::optional<std::string> identity = "OpenAI.Codex") {
  WindowsReleaseInfo info;
  info.version = "26.1.3";
  info.package_version = "26.1.0.0";
  info.package_moniker = std::move(moniker);
  info.package_identity = std::move(identity);
  return info;
}

TEST(WindowsPackageBinding, BindsTheUrlTheManifestAndOneChecksumLine) {
  // Codex-26.1.1 is listed too, behind a folder name. The case that pairs that moniker with a
  // 26.1.0 artifact must therefore fail on the URL comparison, not for want of a checksum line.
  // Codex-26.1.9 is in neither line.
  const std::string list = fmt::format("{}  Codex-26.1.0.msix\n{}  other/Codex-26.1.1.msix\n", digest_a, digest_b);
  const std::string upper_list = fmt::format("{}  Codex-26.1.0.msix\n", upper(digest_a));
  struct Case {
    const char* name;
    WindowsReleaseInfo release;
    std::string url;
    std::string checksums;
    std::string expected;  // the digest, or the error text
    // True where the manifest or checksum list disagrees with the rest. It is false on success,
    // and also for an address that does not parse or has no file name: those fail without the
    // mismatch line.
    bool logged;
  } cases[] = {
      {"the feed's usual address", release("Codex-26.1.0"), "https://m.example/codex/latest/win-x64", list,
       std::string(digest_a), false},
      {"a digest listed in capitals comes back in small letters", release("Codex-26.1.0"),
       "https://m.example/codex/latest/win", upper_list, std::string(digest_a), false},
      {"a trailing slash: the artifact is the segment before it", release("Codex-26.1.0"),
       "https://m.example/codex/latest/win-x64/", list, std::string(digest_a), false},
      {"an .MSIX artifact naming the moniker in another case", release("codex-26.1.0"),
       "https://m.example/Codex-26.1.0.MSIX", list, std::string(digest_a), false},
      {"an .msix artifact naming another moniker", release("Codex-26.1.1"), "https://m.example/Codex-26.1.0.MSIX",
       list, "Windows manifest package moniker Codex-26.1.1 does not match URL artifact Codex-26.1.0.MSIX", true},
      {"an artifact that is only the suffix", release("Codex-26.1.0"), "https://m.example/a/.msix", list,
       "Windows manifest package moniker Codex-26.1.0 does not match URL artifact .msix", true},
      {"an identity in small letters", release("Codex-26.1.0", "openai.codex"), "https://m.example/latest/win", list,
       "Windows manifest package identity openai.codex does not match OpenAI.Codex", true},
      {"no identity named", release("Codex-26.1.0", std::nullopt), "https://m.example/latest/win", list,
       std::string(digest_a), false},
      {"two matching checksum lines", release("Codex-26.1.0"), "https://m.example/latest/win",
       fmt::format("{}  Codex-26.1.0.msix\n{}  dist/codex-26.1.0.MSIX\n", digest_a, digest_b),
       "failed to parse checksums: checksums has multiple .msix entries matching moniker Codex-26.1.0", true},
      {"no matching checksum line", release("Codex-26.1.9"), "https://m.example/latest/win", list,
       "failed to parse checksums: checksums has no .msix entry matching moniker Codex-26.1.9", true},
      {"an address that does not parse", release("Codex-26.1.0"), "latest/win", list,
       "invalid Windows package URL: relative URL without a base", false},
      {"an address without a path", release("Codex-26.1.0"), "https://m.example//", list,
       "Windows package URL has no file name", false},
  };
  // The capture is created inside the loop so that each case counts its own messages.
  for (const auto& c : cases) {
    tvq::testing::LogCapture logs;
    const auto bound = tvq::app::bind_windows_package(c.release, c.url, c.checksums);
    // Folding digest and error into one string lets one comparison cover both outcomes, and an
    // unexpected error shows its text in the failure.
    const std::string got = bound ? *bound : bound.error().text;
    EXPECT_EQ(got, c.expected) << c.name;
    if (!bound) {
      EXPECT_EQ(bound.error().kind, tvq::errors::ManagerError::Kind::Engine) << c.name;
    }
    std::size_t binding_lines = 0;
    // Counting by prefix also catches a mismatch line with the wrong ending. With the full-text
    // count below, a logged case must produce one line, and exactly the expected one.
    for (const auto& message : logs.messages()) binding_lines += message.starts_with(binding_log) ? 1 : 0;
    EXPECT_EQ(binding_lines, c.logged ? 1u : 0u) << c.name;
    if (c.logged) {
      EXPECT_EQ(logs.count(fmt::format("{}{}", binding_log, c.expected)), 1u) << c.name;
    }
  }
}

// The segment comes back as written in the URL: %20 stays encoded and the query is dropped.
// Trailing slashes are skipped however many there are, and a URL with no segment gives nullopt
// rather than an empty string.
TEST(WindowsPackageBinding, TheArtifactIsTheLastNonEmptySegment) {
  struct Case {
    const char* url;
    std::optional<std::string> artifact;
  } cases[] = {
      {"https://m.example/codex/latest/win-x64", "win-x64"},
      {"https://m.example/codex/latest/win-x64///", "win-x64"},
      {"https://m.example/Codex%201.msix?x=1", "Codex%201.msix"},
      {"https://m.example/", std::nullopt},
      {"https://m.example", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto url = tvq::common::parse_url(c.url);
    // Must be an ASSERT, because the next line dereferences the parsed URL.
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(tvq::app::url_artifact(*url), c.artifact) << c.url;
  }
}

}  // namespace
