/*
 * Checks how AppX manifest text becomes a package identity, a dependency list and an entry
 * executable, and how an identity is then validated and turned into a package full name. The first
 * tests hand text straight to the parsers and compare values or error texts in tables of cases.
 * The fixture tests near the end put such text into zip files on disk and go through the read
 * functions, so opening, unpacking and decoding are covered too. Errors are compared in two forms:
 * text is the bare message, while display() puts the kind of failure in front of it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "codex-win-engine/src/msix.h"
#include "testing/log_capture.h"
#include "testing/sandbox.h"
#include "testing/zip_writer.h"

namespace {

namespace we = tvq::win_engine;
using we::MsixDependency;
using we::PackageIdentity;
using we::WinEngineError;

// Both arguments go in as raw XML with no escaping, so a case can pass broken or odd attributes on
// purpose. The Identity element closes itself, which makes `more` its sibling under Package, not
// its child.
std::string manifest(std::string_view identity_attributes, std::string_view more = "") {
  return fmt::format(
      R"(<?xml version="1.0" encoding="utf-8"?>)"
      R"(<Package xmlns="http://schemas.microsoft.com/appx/manifest/foundation/windows10" )"
      R"(xmlns:uap="http://schemas.microsoft.com/appx/manifest/uap/windows10">)"
      "<Identity {} />{}</Package>",
      identity_attributes, more);
}

// Ends right after the last quote, so a case that appends another attribute must begin it with a
// space.
const std::string codex_identity =
    R"(Name="OpenAI.Codex" Publisher="CN=Example, O=Example" Version="26.1.0.0" ProcessorArchitecture="x64")";

// Folds both outcomes into one string, so a table needs a single expected column. It uses
// display(), so the expected failures carry the "failed to parse MSIX manifest: " prefix.
std::string failure(const std::expected<PackageIdentity, WinEngineError>& result) {
  return result ? "ok" : result.error().display();
}

// Elements are matched by local name, in document order: p:Identity wins over the plain Identity
// behind it. The entity in Publisher is decoded and ResourceId loses its outer blanks, but
// "Neutral" keeps its capital, so later steps have to deal with case themselves.
TEST(MsixManifest, ReadsTheFirstIdentityWhateverItsPrefix) {
  auto identity = we::parse_appx_manifest(
      R"(<p:Package xmlns:p="urn:x"><p:Identity Name="OpenAI.Codex" Publisher="CN=A &amp; B" Version="1.2.3.4" )"
      R"(ProcessorArchitecture="Neutral" ResourceId=" en-us "/><Identity Name="second"/></p:Package>)");
  ASSERT_TRUE(identity) << identity.error().display();
  EXPECT_EQ(*identity, (PackageIdentity{"OpenAI.Codex", "CN=A & B", "1.2.3.4", "Neutral", "en-us"}));
}

// Missing attributes are reported one at a time, in the order Name, Publisher, Version,
// ProcessorArchitecture. The text with only Version and ProcessorArchitecture lacks two and names
// Name. An empty Name counts as present, so that case moves on to Publisher.
TEST(MsixManifest, IdentityAttributeRules) {
  struct Case {
    std::string text;
    std::string outcome;  // "ok" or the display text
    // Stays empty for the cases whose ResourceId is absent, "" or only blanks: all three must read
    // as no resource id, not as an empty one.
    std::optional<std::string> resource_id = std::nullopt;
  };
  const std::string prefix = "failed to parse MSIX manifest: ";
  const Case cases[] = {
      {manifest(codex_identity), "ok"},
      {manifest(codex_identity + R"( ResourceId="   ")"), "ok"},
      {manifest(codex_identity + R"( ResourceId="" )"), "ok"},
      {manifest(codex_identity + R"( ResourceId=" x1 ")"), "ok", "x1"},
      {manifest(R"(Name="OpenAI.Codex" Publisher="CN=A")"), prefix + "Identity missing Version"},
      {manifest(R"(Version="1" ProcessorArchitecture="x64")"), prefix + "Identity missing Name"},
      {manifest(R"(Name="" Version="1" ProcessorArchitecture="x64")"), prefix + "Identity missing Publisher"},
      {manifest(R"(Name="a" Publisher="b" Version="1")"), prefix + "Identity missing ProcessorArchitecture"},
      {"<Package><Properties/></Package>", prefix + "AppxManifest.xml missing Identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto identity = we::parse_appx_manifest(c.text);
    EXPECT_EQ(failure(identity), c.outcome);
    // A failed parse has no identity to look into, so the resource id is compared for the "ok"
    // cases only.
    if (identity) {
      EXPECT_EQ(identity->resource_id, c.resource_id);
    }
  }
  // An unclosed root is an XML error, not a missing Identity. Only the start of the text is
  // compared, since the rest is the parser's own wording.
  auto not_xml = we::parse_appx_manifest("<Package>");
  ASSERT_FALSE(not_xml);
  EXPECT_EQ(not_xml.error().kind, WinEngineError::Kind::MsixManifest);
  EXPECT_TRUE(not_xml.error().text.starts_with("AppxManifest.xml: ")) << not_xml.error().text;
}

// Parsing and validation split the work: the parser only asks that Name exists, and validation
// compares its value. The empty name leaves nothing between "identity " and the semicolon in the
// message.
TEST(MsixManifest, AnEmptyNameIsReadAndThenRejected) {
  auto identity = we::parse_appx_manifest(manifest(R"(Name="" Publisher="p" Version="1.0.0.0" ProcessorArchitecture="x64")"));
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->name, "");
  auto checked = we::validate_msix_identity(*identity, "1.0.0.0", std::nullopt);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().text, "unexpected package identity ; expected OpenAI.Codex");
}

// Only PackageDependency elements count, under any prefix, so TargetDeviceFamily is passed over.
// Name is trimmed, and an entry whose name is blank is dropped. A blank MinVersion becomes
// nothing, just like an absent one.
TEST(MsixManifest, Dependencies) {
  const std::string text = manifest(codex_identity,
                                    "<Dependencies>"
                                    R"(<TargetDeviceFamily Name="Windows.Desktop" MinVersion="10.0.17763.0"/>)"
                                    R"(<PackageDependency Name=" Microsoft.VCLibs.140.00.UWPDesktop " MinVersion="14.0.30704.0" )"
                                    R"(Publisher="CN=Microsoft" ProcessorArchitecture="x64"/>)"
                                    R"(<PackageDependency Name="  " MinVersion="1"/>)"
                                    R"(<uap:PackageDependency Name="Other.Package" MinVersion="  "/>)"
                                    "</Dependencies>");
  auto dependencies = we::parse_appx_dependencies(text);
  ASSERT_TRUE(dependencies) << dependencies.error().display();
  const std::vector<MsixDependency> expected = {
      {"Microsoft.VCLibs.140.00.UWPDesktop", "CN=Microsoft", "14.0.30704.0", "x64"},
      {"Other.Package", std::nullopt, std::nullopt, std::nullopt},
  };
  EXPECT_EQ(*dependencies, expected);
  // Other.Package is a valid dependency but not a framework, so the filter keeps one of the two.
  EXPECT_EQ(we::framework_dependencies(*dependencies), std::vector<MsixDependency>{expected[0]});
  // A manifest without dependencies must give an empty list, not an error. On an error value_or
  // would hand back the two expected entries, which differ from the empty list, so the check would
  // fail.
  EXPECT_EQ(we::parse_appx_dependencies(manifest(codex_identity)).value_or(expected), std::vector<MsixDependency>{});
  EXPECT_FALSE(we::parse_appx_dependencies("<a>"));
}

// The first Application decides alone: when it has no Executable, a later one is not asked. The
// value comes back untouched, blanks and empty string included, so callers must tell "" from
// nothing. Text that cannot be parsed gives nothing here, where the other two parsers return an
// error.
TEST(MsixManifest, EntryExecutableComesFromTheFirstApplicationOnly) {
  struct Case {
    std::string text;
    std::optional<std::string> executable;
  };
  const Case cases[] = {
      {manifest(codex_identity, R"(<Applications><Application Id="App" Executable="app\Codex.exe"/>)"
                                R"(<Application Executable="Other.exe"/></Applications>)"),
       "app\\Codex.exe"},
      {manifest(codex_identity, R"(<Application Executable=" spaced.exe "/>)"), " spaced.exe "},
      {manifest(codex_identity, R"(<Application Executable=""/>)"), ""},
      {manifest(codex_identity, R"(<Application Id="App"/><Application Executable="Later.exe"/>)"), std::nullopt},
      {manifest(codex_identity), std::nullopt},
      {"this is not XML", std::nullopt},
      {"<!DOCTYPE a><Application Executable=\"x.exe\"/>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(we::appx_entry_executable(c.text), c.executable) << c.text;
}

// A name is a framework when it starts with a known prefix, ASCII case ignored, and the dot that
// ends the prefix is part of it. That is why "Microsoft.VCLibs." passes and "Microsoft.VCLibs"
// does not.
TEST(MsixManifest, FrameworkNames) {
  struct Case {
    std::string_view name;
    bool framework;
  };
  // The literal with the multi-byte character is written in two pieces because a hex escape takes
  // every hex digit that follows: joined, "\xB7" would swallow the 2 of "2.8".
  const Case cases[] = {
      {"Microsoft.VCLibs.140.00.UWPDesktop", true},
      {"microsoft.ui.xaml.2.8", true},
      {"MICROSOFT.WINDOWSAPPRUNTIME.1.5", true},
      {"Microsoft.NET.Native.Framework.2.2", true},
      {"Microsoft.VCLibs.", true},
      {"Microsoft.VCLibs", false},  // 16 characters
      {"Microsoft.WindowsAppX.Thing", false},
      {"Microsoft.WindowsApp", false},
      {"Microsoft.UI.Xaml\xC2\xB7" "2.8", false},  // a multi-byte character where the '.' belongs
      {"OpenAI.Codex.Framework.Extra", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(we::is_framework_package(c.name), c.framework) << c.name;
}

// Name and version must match exactly: "openai.codex" fails, and 1.2.3 is not padded to 1.2.3.0.
// Architectures are compared without case and through aliases, AMD64 for x64 and aarch64 for
// arm64. Neutral satisfies both of those but not x86, and blanks are not trimmed.
TEST(MsixManifest, ValidationRulesAndLogLines) {
  const PackageIdentity base{"OpenAI.Codex", "CN=x", "1.2.3.0", "x64", std::nullopt};
  // Copies the good identity and changes one field, so a refusal can only come from that field.
  auto with_arch = [&](std::string arch) {
    PackageIdentity identity = base;
    identity.processor_architecture = std::move(arch);
    return identity;
  };
  auto with_name = [&](std::string name) {
    PackageIdentity identity = base;
    identity.name = std::move(name);
    return identity;
  };
  struct Case {
    PackageIdentity identity;
    std::string_view version;
    std::optional<std::string_view> arch;
    std::string outcome;
  };
  const Case cases[] = {
      {base, "1.2.3.0", std::nullopt, "ok"},
      {with_arch("X64"), "1.2.3.0", "AMD64", "ok"},
      {with_arch("Neutral"), "1.2.3.0", "AMD64", "ok"},
      {with_arch("arm64"), "1.2.3.0", "AMD64", "unexpected architecture arm64; expected AMD64"},
      {with_arch("ARM64"), "1.2.3.0", "aarch64", "ok"},
      {with_arch("neutral"), "1.2.3.0", "arm64", "ok"},
      {with_arch("x64"), "1.2.3.0", "arm64", "unexpected architecture x64; expected arm64"},
      {with_arch("X86"), "1.2.3.0", "x86", "ok"},
      {with_arch("neutral"), "1.2.3.0", "x86", "unexpected architecture neutral; expected x86"},
      {with_arch(" x64"), "1.2.3.0", "x64", "unexpected architecture  x64; expected x64"},
      {base, "1.2.3", std::nullopt, "unexpected package version 1.2.3.0; expected 1.2.3"},
      {with_name("openai.codex"), "1.2.3.0", "x64", "unexpected package identity openai.codex; expected OpenAI.Codex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    // A new capture for each case, so the single entry expected below belongs to this one call.
    tvq::testing::LogCapture log;
    auto checked = we::validate_msix_identity(c.identity, c.version, c.arch);
    EXPECT_EQ(checked ? "ok" : checked.error().text, c.outcome);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    const auto& entry = entries[0];
    EXPECT_EQ(entry.target, "codex_win_engine::msix");
    if (checked) {
      // Success and failure each write exactly one line, told apart by level: Info with the
      // identity as given, or Error with the reason.
      EXPECT_EQ(entry.level, tvq::log::Level::Info);
      EXPECT_EQ(log.messages()[0], fmt::format("MSIX identity validated name={} version={} arch={}", c.identity.name,
                                               c.identity.version, c.identity.processor_architecture));
    } else {
      EXPECT_EQ(entry.level, tvq::log::Level::Error);
      // The log line holds the display form with its prefix, while the returned text compared
      // above is the bare message. Changing display() would therefore change this line too.
      EXPECT_EQ(log.messages()[0], "MSIX identity mismatch error=failed to parse MSIX manifest: " + c.outcome);
    }
  }
}

// The full name is name, version, architecture, resource id and publisher id joined by
// underscores; without a resource id two underscores meet. Architecture is trimmed and lowercased,
// but amd64 is no alias here, unlike in validation. The version needs four plain numbers: 65535
// passes, 70000 and "+4" do not, and "01" stays as written. An underscore in the resource id is
// refused, as it would read as a separator.
TEST(MsixManifest, PackageFullName) {
  const std::string id(we::codex_publisher_id);
  // Windows publisher ids have 13 characters. The successful names below all end in this one, so a
  // wrong length stops the test before the table runs.
  ASSERT_EQ(id.size(), 13u);
  // Name comes last, with a default, because a single case changes it.
  auto identity = [](std::string version, std::string arch, std::optional<std::string> resource = std::nullopt,
                     std::string name = "OpenAI.Codex") {
    return PackageIdentity{std::move(name), "CN=x", std::move(version), std::move(arch), std::move(resource)};
  };
  struct Case {
    PackageIdentity identity;
    std::string outcome;
  };
  const Case cases[] = {
      {identity("1.2.3.4", " X64 "), "OpenAI.Codex_1.2.3.4_x64__" + id},
      {identity("01.0.65535.0", "Neutral", "en-US.1"), "OpenAI.Codex_01.0.65535.0_neutral_en-US.1_" + id},
      {identity("1.2.3.4", "arm64", ""), "OpenAI.Codex_1.2.3.4_arm64__" + id},
      {identity("1.2.3", "x64"), "invalid package version 1.2.3"},
      {identity("1.2.3.70000", "x64"), "invalid package version 1.2.3.70000"},
      {identity("1.2.3.4.5", "x64"), "invalid package version 1.2.3.4.5"},
      {identity("1.2..4", "x64"), "invalid package version 1.2..4"},
      {identity("1.2.3.+4", "x64"), "invalid package version 1.2.3.+4"},
      {identity("1.2.3.4", "amd64"), "invalid package architecture amd64"},
      {identity("1.2.3.4", "x64", "en_us"), "invalid package resource id"},
      {identity("1.2.3.4", "x64", "../x"), "invalid package resource id"},
      {identity("1.2.3.4", "x64", std::nullopt, "Other"), "unexpected package identity Other; expected OpenAI.Codex"},
  };
  for (const Case& c : cases) {
    auto name = we::msix_package_full_name(c.identity);
    EXPECT_EQ(name ? *name : name.error().text, c.outcome);
  }
}

// Writes packages into a sandbox for the read functions. GoogleTest makes a new fixture object for
// each test, so folder and counter start afresh.
class MsixPackageFile : public ::testing::Test {
 protected:
  std::filesystem::path package(const std::vector<tvq::testing::ZipWriterEntry>& entries) {
    // The counter gives each package its own file. The failure table builds all its packages
    // before the first is read, so a shared name would leave only the last one on disk.
    const auto path = sandbox_.root() / fmt::format("p{}.msix", count_++);
    tvq::testing::write_zip(path, entries);
    return path;
  }
  tvq::testing::Sandbox sandbox_;
  int count_ = 0;
};

TEST_F(MsixPackageFile, ReadsIdentityAndDependenciesFromThePackage) {
  const std::string text =
      manifest(codex_identity, R"(<Dependencies><PackageDependency Name="Microsoft.UI.Xaml.2.8"/></Dependencies>)");
  // The manifest is the second entry and deflated, so it has to be found by name and unpacked;
  // taking the first entry would yield "x".
  const auto path = package({{.name = "Registry.dat", .data = "x"},
                             {.name = "AppxManifest.xml", .data = text, .deflate = true}});
  tvq::testing::LogCapture log;
  auto identity = we::read_msix_identity(path);
  ASSERT_TRUE(identity) << identity.error().display();
  EXPECT_EQ(identity->version, "26.1.0.0");
  // Compared before the dependencies are read, so the one line is known to come from reading the
  // identity.
  EXPECT_EQ(log.messages(), std::vector<std::string>{"MSIX identity name=OpenAI.Codex version=26.1.0.0 arch=x64"});
  EXPECT_EQ(log.entries()[0].target, "codex_win_engine::msix");
  auto dependencies = we::read_msix_dependencies(path);
  ASSERT_TRUE(dependencies);
  EXPECT_EQ(dependencies->size(), 1u);
}

// The cases follow the reading steps: open the file, open the zip, find the entry, unpack it,
// decode UTF-8, parse XML, find Identity. Failing to open the file is an io error; everything
// after that is a manifest error whose text names the step.
TEST_F(MsixPackageFile, EachStepFailsWithItsOwnText) {
  const std::string good = manifest(codex_identity);
  struct Case {
    const char* label;
    std::filesystem::path path;
    std::string display;  // a prefix of the display text
  };
  tvq::testing::write_file(sandbox_.root() / "not-a-zip.msix", "plain text, no archive");
  // The entry name must match exactly, in case and at the root of the archive. The stated method
  // and checksum make the zip's own records disagree with good data. In the UTF-8 case 0xC3
  // announces a second byte, but a quote follows.
  const Case cases[] = {
      {"missing", sandbox_.root() / "missing.msix", "io error: open MSIX: "},
      {"folder", sandbox_.root(), "io error: open MSIX: not a regular file"},
      {"not a zip", sandbox_.root() / "not-a-zip.msix",
       "failed to parse MSIX manifest: open MSIX zip: not a zip archive: no end of central directory record"},
      {"other case", package({{.name = "appxmanifest.xml", .data = good}}),
       "failed to parse MSIX manifest: read AppxManifest.xml: entry not found"},
      {"below the root", package({{.name = "sub/AppxManifest.xml", .data = good}}),
       "failed to parse MSIX manifest: read AppxManifest.xml: entry not found"},
      {"method", package({{.name = "AppxManifest.xml", .data = good, .stated_method = 14}}),
       "failed to parse MSIX manifest: read AppxManifest.xml: unsupported compression method 14"},
      {"crc", package({{.name = "AppxManifest.xml", .data = good, .deflate = true, .stated_crc = 7}}),
       "failed to parse MSIX manifest: decode AppxManifest.xml: CRC-32 mismatch"},
      {"utf-8", package({{.name = "AppxManifest.xml", .data = "<a b=\"\xC3\"/>"}}),
       "failed to parse MSIX manifest: decode AppxManifest.xml: invalid UTF-8"},
      {"xml", package({{.name = "AppxManifest.xml", .data = "<Package>"}}),
       "failed to parse MSIX manifest: AppxManifest.xml: "},
      {"identity", package({{.name = "AppxManifest.xml", .data = "<Package/>"}}),
       "failed to parse MSIX manifest: AppxManifest.xml missing Identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    tvq::testing::LogCapture log;
    auto identity = we::read_msix_identity(c.path);
    ASSERT_FALSE(identity);
    EXPECT_TRUE(identity.error().display().starts_with(c.display)) << identity.error().display();
    // A failed read returns its error and logs nothing, so reporting it is left to the caller.
    EXPECT_TRUE(log.entries().empty());
    // The same steps fail the same way for the dependencies; a manifest
    // without an Identity still lists them.
    auto dependencies = we::read_msix_dependencies(c.path);
    // The view makes this a comparison of characters; == on two char pointers would compare
    // addresses.
    if (std::string_view(c.label) == "identity") {
      EXPECT_TRUE(dependencies);
    } else {
      ASSERT_FALSE(dependencies);
      // Both readers must give equal errors, not merely fail together, so a new step in one of
      // them has to appear in the other.
      EXPECT_EQ(dependencies.error(), identity.error());
    }
  }
}

}  // namespace
