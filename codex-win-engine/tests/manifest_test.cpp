/*
 * Checks how a Windows release is read from a manifest's JSON text and how the architecture that
 * picks its entry is found. The table tests wrap a Windows fragment with doc(), parse the result,
 * and compare either the error text from fault() or the whole release record. Expected error
 * columns depend on the spacing and key order that doc() and top_source produce, so editing either
 * shifts them. Later tests cover log lines, architecture aliases and the host lookup. PrintTo sits
 * in the record's own namespace because gtest finds it there by argument-dependent lookup.
 */
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <optional>
#include <string>

#include "codex-win-engine/src/manifest.h"
#include "testing/log_capture.h"

namespace tvq::records {
// Readable failures: the record's own text and the chosen entry.
inline void PrintTo(const WindowsReleaseInfo& info, std::ostream* out) {
  *out << write_windows_release_info(info) << " selected=" << info.selected_architecture.value_or("-");
}
}  // namespace tvq::records

namespace {

namespace we = tvq::win_engine;
using tvq::records::WindowsReleaseInfo;

// Doubled braces are fmt escapes for literal ones; only the two single pairs are filled, first
// with top and then with windows. With the default top the Windows value starts at column 59,
// which is where the bare 7 below is reported. The macos value looks nothing like a Windows
// source, and manifests carrying it must still parse.
std::string doc(std::string_view windows, std::string_view top = R"("schemaVersion":2)") {
  return fmt::format(R"({{{},"sources":{{"macos":{{"x":[1]}},"windows":{}}}}})", top, windows);
}

// The error text, or "" on success.
std::string fault(std::string_view text, std::optional<std::string> arch) {
  const auto read = we::parse_windows_manifest(text, arch);
  return read ? std::string() : read.error().display();
}

// Holds members without the outer braces, so a case can append more before closing the object. The
// text is 184 characters long: after the opening brace at column 59, adding the 17 characters of
// ,"architectures": and the 4 of null gives 59 + 184 + 17 + 4 = 264, the column one case expects.
// The etag's value includes its own quotation marks, hence the escapes.
constexpr std::string_view top_source =
    R"("version":"26.1.0.0","appVersion":"26.1","packageMoniker":"OpenAI.Codex_26.1.0.0_x64__abc",)"
    R"("architecture":"x64","contentLength":100,"lastModified":"Mon","etag":"\"t\"","productId":"9P")";

// An empty expected text means the parse must succeed, since fault() returns "" then.
TEST(WindowsManifest, FailuresAsATable) {
  struct Case {
    std::string text;
    std::optional<std::string> arch;
    std::string expected;
  };
  // The two hosts are not treated alike. An x64 request against arm_only falls back to the
  // top-level description and succeeds, while an arm64 request against x64_only is an error.
  const std::string arm_only = doc(fmt::format(R"({{{},"architectures":{{"arm64":{{}}}}}})", top_source));
  const std::string x64_only = doc(fmt::format(R"({{{},"architectures":{{"x64":{{}}}}}})", top_source));
  // Versions 0 and 1 are refused but 3 is accepted, so 2 is a lower bound and not an exact match.
  // Type errors point at the last character of the value: "2" with its quotes fills columns 18 to
  // 20, -2 ends at 19. A missing version is reported before a missing moniker. An amd64 entry with
  // downloadable false makes x64 unavailable even beside a usable x64 entry, whereas downloadable
  // null does not block the entry.
  const Case cases[] = {
      {doc(fmt::format("{{{}}}", top_source), R"("schemaVersion":1)"), "x64",
       "failed to parse manifest: unsupported schemaVersion 1"},
      {doc(fmt::format("{{{}}}", top_source), R"("schemaVersion":0)"), "x64",
       "failed to parse manifest: unsupported schemaVersion 0"},
      {doc(fmt::format("{{{}}}", top_source), R"("schemaVersion":3)"), "x64", ""},
      {doc(fmt::format("{{{}}}", top_source), R"("schemaVersion":"2")"), "x64",
       R"(failed to parse manifest: json: invalid type: string "2", expected u64 at line 1 column 20)"},
      {doc(fmt::format("{{{}}}", top_source), R"("schemaVersion":2.0)"), "x64",
       "failed to parse manifest: json: invalid type: floating point `2.0`, expected u64 at line 1 column 20"},
      {doc(fmt::format("{{{}}}", top_source), R"("schemaVersion":-2)"), "x64",
       "failed to parse manifest: json: invalid value: integer `-2`, expected u64 at line 1 column 19"},
      {doc(fmt::format(R"({{{},"architectures":null}})", top_source)), "x64",
       "failed to parse manifest: json: invalid type: null, expected a map at line 1 column 264"},
      {doc("7"), "x64", "failed to parse manifest: json: invalid type: integer `7`, expected struct WindowsSource "
                        "at line 1 column 59"},
      {R"({"schemaVersion":2,"sources":[]})", "x64",
       "failed to parse manifest: json: invalid length 0, expected struct Sources with 1 element at line 1 column 31"},
      {R"({"schemaVersion":2})", "x64", "failed to parse manifest: json: missing field `sources` at line 1 column 19"},
      {arm_only, "arm64", ""},
      {arm_only, "x64", ""},
      {x64_only, "arm64", "failed to parse manifest: Windows arm64 package is not available in the current mirror manifest"},
      {doc(R"({"packageMoniker":"M"})"), "x64", "failed to parse manifest: missing Windows version"},
      {doc(R"({})"), "x64", "failed to parse manifest: missing Windows version"},
      {doc(R"({"version":"1"})"), "x64", "failed to parse manifest: missing Windows packageMoniker"},
      {doc(R"({"version":"1","packageMoniker":"M","architectures":{"amd64":{"downloadable":false},"x64":{}}})"), "x64",
       "failed to parse manifest: Windows x64 package is not available in the current mirror manifest"},
      {doc(R"({"version":"1","packageMoniker":"M","architectures":{"x64":{"downloadable":null}}})"), "x64", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fault(c.text, c.arch), c.expected) << c.text;
}

TEST(WindowsManifest, FallbacksOfTheRelease) {
  // The expected record lists, in order, app version, package version, date, moniker,
  // architecture, length, etag, product id, package identity and the chosen entry. The last is
  // nullopt when the top-level description was used.
  struct Case {
    std::string windows;
    std::string top;
    std::optional<std::string> arch;
    WindowsReleaseInfo expected;
  };
  const std::string source = fmt::format("{{{}}}", top_source);
  // Supplies a product id that must win over the top-level one: 9NT is expected although
  // top_source says 9P.
  const std::string full_update =
      R"("updateManifest":{"storeProductId":"9NT","packageIdentity":"OpenAI.Codex"})";
  // Entry keys are matched after trimming and case folding, so " AMD64 " serves a request without
  // an architecture, which means x64. Its missing length and etag stay empty instead of borrowing
  // 100 and "t". An empty appVersion counts as present and yields "", not the codexVersion 9.
  // lastModified is preferred to publishedAt, so Mon beats Sun. A source may also be an array of
  // nine values in member order.
  const Case cases[] = {
      // No entries: the top-level description, for an arm64 host too.
      {source, R"("schemaVersion":2)", "arm64",
       {"26.1", "26.1.0.0", "Mon", "OpenAI.Codex_26.1.0.0_x64__abc", "x64", 100, "\"t\"", "9P", std::nullopt,
        std::nullopt}},
      {fmt::format(R"({{{},"architectures":{{}}}})", top_source), R"("schemaVersion":2)", "arm64",
       {"26.1", "26.1.0.0", "Mon", "OpenAI.Codex_26.1.0.0_x64__abc", "x64", 100, "\"t\"", "9P", std::nullopt,
        std::nullopt}},
      // An entry takes only its own length and etag, and the requested name.
      {fmt::format(R"({{{},{},"architectures":{{" AMD64 ":{{"version":"26.2.0.0"}}}}}})", top_source, full_update),
       R"("schemaVersion":2,"codexVersion":"9","publishedAt":"Sun")", std::nullopt,
       {"26.1", "26.2.0.0", "Mon", "OpenAI.Codex_26.1.0.0_x64__abc", "x64", std::nullopt, std::nullopt, "9NT",
        "OpenAI.Codex", "x64"}},
      {R"({"version":"1","packageMoniker":"M","architectures":{"x86":{"version":"bad"},"X64":{"architecture":"amd64","appVersion":"","contentLength":5}}})",
       R"("schemaVersion":2,"codexVersion":"9","publishedAt":"Sun")", "x86_64",
       {"", "1", "Sun", "M", "amd64", 5, std::nullopt, std::nullopt, std::nullopt, "x64"}},
      // Nothing but versions: the version falls back to codexVersion, then the package version.
      {R"({"version":"1","packageMoniker":"M","updateManifest":null})", R"("schemaVersion":2,"codexVersion":"9")",
       "x64", {"9", "1", std::nullopt, "M", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
               std::nullopt}},
      {R"(["1",null,"M",null,null,null,null,null,null])", R"("schemaVersion":2)", "unknown",
       {"1", "1", std::nullopt, "M", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        std::nullopt}},
      // An x64 host with an arm64 entry only takes the top-level description.
      {R"({"version":"1","packageMoniker":"M","architectures":{"aarch64":{"version":"2"}}})", R"("schemaVersion":2)",
       "x64", {"1", "1", std::nullopt, "M", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
               std::nullopt}},
      {R"({"version":"1","packageMoniker":"M","architectures":{"aarch64":{"version":"2","packageMoniker":"A"}}})",
       R"("schemaVersion":2)", "ARM64",
       {"2", "2", std::nullopt, "A", "arm64", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "arm64"}},
  };
  for (const auto& c : cases) {
    const auto read = we::parse_windows_manifest(doc(c.windows, c.top), c.arch);
    // Must be fatal, because the next line dereferences the result.
    ASSERT_TRUE(read) << read.error().display() << "\n" << c.windows;
    EXPECT_EQ(*read, c.expected) << c.windows;
  }
}

TEST(WindowsManifest, LogLines) {
  tvq::testing::LogCapture logs;
  // Neither the source nor an entry names an architecture here, so the log says unknown.
  ASSERT_TRUE(we::parse_windows_manifest(doc(R"({"version":"1","packageMoniker":"M"})"), "x64"));
  EXPECT_TRUE(logs.has(tvq::log::Level::Debug,
                       "parse Windows manifest succeeded version=1 package_version=1 package_moniker=M arch=unknown"));
  // The input is one character long, which ties this call to the len=1 start line counted at the
  // end; the other two manifests are longer.
  ASSERT_FALSE(we::parse_windows_manifest("{", "x64"));
  EXPECT_TRUE(logs.has(tvq::log::Level::Warn, "parse Windows manifest failed error=EOF while parsing an object at line 1 column 1"));
  ASSERT_FALSE(we::parse_windows_manifest(doc("{}", R"("schemaVersion":1)"), "x64"));
  EXPECT_TRUE(logs.has(tvq::log::Level::Warn,
                       "parse Windows manifest failed error=failed to parse manifest: unsupported schemaVersion 1"));
  EXPECT_EQ(logs.count("parse Windows manifest start len=1"), 1u);
}

TEST(WindowsManifest, ArchitectureNames) {
  // Surrounding white space is trimmed, the ideographic space U+3000 included, and ASCII case is
  // ignored. Whole names are compared, so arm is not taken for arm64, and a non-ASCII letter in
  // front of md64 does not pass for an a.
  const std::map<std::string, std::optional<std::string>> names = {
      {"x64", "x64"},     {"AMD64", "x64"},       {"\u3000x86_64\t", "x64"}, {"arm64", "arm64"},
      {"AArch64", "arm64"}, {"x86", std::nullopt}, {"", std::nullopt},         {"arm", std::nullopt},
      {"\xC3\xA1md64", std::nullopt},
  };
  for (const auto& [text, expected] : names) EXPECT_EQ(we::normalize_arch(text), expected) << text;
}

TEST(WindowsManifest, HostArchitecture) {
  using M = we::NativeMachine;
  struct Case {
    M machine;
    std::map<std::string, std::string> env;
    std::string expected;
  };
  // A known native machine decides alone, even against both variables. Otherwise
  // PROCESSOR_ARCHITEW6432 is asked before PROCESSOR_ARCHITECTURE. A readable but unsupported
  // value such as IA64 ends the search with x64, while the invalid UTF-8 byte counts as unset and
  // lets the second variable answer. With nothing usable the result is x64.
  const Case cases[] = {
      {M::Amd64, {{"PROCESSOR_ARCHITEW6432", "ARM64"}, {"PROCESSOR_ARCHITECTURE", "ARM64"}}, "x64"},
      {M::Arm64, {}, "arm64"},
      {M::Other, {{"PROCESSOR_ARCHITEW6432", "ARM64"}}, "arm64"},
      {M::QueryFailed, {{"PROCESSOR_ARCHITECTURE", " aarch64 "}}, "arm64"},
      {M::Other, {{"PROCESSOR_ARCHITEW6432", "IA64"}, {"PROCESSOR_ARCHITECTURE", "ARM64"}}, "x64"},
      {M::Other, {{"PROCESSOR_ARCHITEW6432", "\xff"}, {"PROCESSOR_ARCHITECTURE", "ARM64"}}, "arm64"},
      {M::QueryFailed, {{"PROCESSOR_ARCHITECTURE", "x86"}}, "x64"},
      {M::QueryFailed, {}, "x64"},
  };
  for (const auto& c : cases) {
    const auto env = [&c](std::string_view name) -> std::optional<std::string> {
      const auto found = c.env.find(std::string(name));
      return found == c.env.end() ? std::nullopt : std::optional(found->second);
    };
    EXPECT_EQ(we::detect_host_architecture(c.machine, env), c.expected);
  }
  // Each entry has its own moniker, so the result shows which one was picked.
  const std::string both = doc(R"({"version":"1","packageMoniker":"M","architectures":{"x64":{"packageMoniker":"X"},"arm64":{"packageMoniker":"A"}}})");
  const auto arm = we::parse_windows_manifest_for_host(both, M::Other, [](std::string_view name) {
    return name == "PROCESSOR_ARCHITEW6432" ? std::optional<std::string>("ARM64") : std::nullopt;
  });
  ASSERT_TRUE(arm);
  EXPECT_EQ(arm->package_moniker, "A");
  // The program's own answer on this machine.
  ASSERT_TRUE(we::parse_windows_manifest_for_host(both));
}

}  // namespace
