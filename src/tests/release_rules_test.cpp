// The rules a mirror release and its files must pass: tags, package names,
// published digests and download addresses.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "src/app/windows/release_rules.h"
#include "src/tests/release_fixtures.h"

namespace {

using tvq::app::classify_release_asset;
using tvq::app::ReleaseAssetKind;
using tvq::errors::ManagerError;
using tvq::records::ReleaseArch;
using tvq::records::ReleaseFormat;
using tvq::records::ReleasePlatform;
using tvq::testing::fixture_hex;
using tvq::testing::fixture_mirror;
using tvq::testing::fixture_msix_name;

// The two messages split the check in two. A tag that does not start with exactly codex-app- gets
// this one; a tag with the right start but a bad remainder gets the next. So codex-app without the
// final hyphen is a form error, while codex-app- with nothing after it is a version error.
constexpr std::string_view bad_form = "GitHub Release tag 不是受支持的 codex-app-* 格式";
constexpr std::string_view bad_version = "GitHub Release tag 中的版本号无效";

TEST(ReleaseTag, AcceptsDottedNumbersOnly) {
  // Builds the longest accepted version: two digits plus 31 times ".1" make 2 + 62 = 64 bytes.
  // With the 10 bytes of codex-app- in front, the tag is 74 bytes long.
  const std::string parts_64 = "11" + [] {
    std::string s;
    for (int i = 0; i < 31; ++i) s += ".1";
    return s;
  }();
  ASSERT_EQ(parts_64.size(), 64u);
  struct Case {
    std::string tag;
    std::string version_or_error;
    bool ok;
  };
  // A part may have 12 digits but not 13, and leading zeros are kept, so the version is handled as
  // text and not as a number. Empty parts at the start, middle or end are refused. Adding one
  // digit to the 64-byte version leaves each part valid, so that case fails on the total length
  // alone.
  const Case cases[] = {
      {"codex-app-1.2.3", "1.2.3", true},
      {"codex-app-7", "7", true},
      {"codex-app-007.010", "007.010", true},
      {"codex-app-123456789012.1", "123456789012.1", true},
      {"codex-app-" + parts_64, parts_64, true},  // a 74-byte tag
      {"codex-app-", std::string(bad_version), false},
      {"codex-app-.1", std::string(bad_version), false},
      {"codex-app-1.", std::string(bad_version), false},
      {"codex-app-1..2", std::string(bad_version), false},
      {"codex-app-1.2a", std::string(bad_version), false},
      {"codex-app-1.-2", std::string(bad_version), false},
      {"codex-app-1234567890123", std::string(bad_version), false},
      {"codex-app-" + parts_64 + "1", std::string(bad_version), false},  // 75 bytes, every part fine
      {"Codex-app-1", std::string(bad_form), false},
      {"codex-app", std::string(bad_form), false},
      {"", std::string(bad_form), false},
      {"v1.2.3", std::string(bad_form), false},
  };
  for (const auto& c : cases) {
    const auto version = tvq::app::validate_release_tag(c.tag);
    if (c.ok) {
      // The check comes before the dereference and ends the test on failure, so the message names
      // the tag being tried.
      ASSERT_TRUE(version) << c.tag << ": " << version.error().text;
      EXPECT_EQ(*version, c.version_or_error) << c.tag;
    } else {
      ASSERT_FALSE(version) << c.tag;
      EXPECT_EQ(version.error(), ManagerError::engine(c.version_or_error)) << c.tag;
    }
  }
}

TEST(ReleaseAssetName, Table) {
  struct Case {
    std::string name;
    // An empty kind means that the name is not recognised; the classifier reports this without an
    // error text.
    std::optional<ReleaseAssetKind> kind;
  };
  const ReleaseAssetKind msix_x64{ReleaseArch::X64, ReleaseFormat::Msix, "26.1.2.0"};
  // Names are matched with case, so .DMG, .msix and X64 are all refused. An MSIX version needs
  // exactly four numeric parts of at most 65535, kept as written: 00001 stays 00001. In the
  // 33-byte name the 13 bytes of OpenAI.Codex_ and the 20 bytes from the double underscore to
  // .Msix fill the whole string, leaving no room for version and architecture.
  const Case cases[] = {
      {"Codex-mac-x64.dmg", ReleaseAssetKind{ReleaseArch::X64, ReleaseFormat::Dmg, std::nullopt}},
      {"Codex-mac-arm64.dmg", ReleaseAssetKind{ReleaseArch::Arm64, ReleaseFormat::Dmg, std::nullopt}},
      {"Codex-darwin-arm64-1.2.3.zip", ReleaseAssetKind{ReleaseArch::Arm64, ReleaseFormat::Zip, std::nullopt}},
      {"Codex-darwin-x64-1.2.3.zip", ReleaseAssetKind{ReleaseArch::X64, ReleaseFormat::Zip, std::nullopt}},
      // A zip belongs to its own release only.
      {"Codex-darwin-arm64-1.2.4.zip", std::nullopt},
      {"Codex-darwin-arm64-1.2.zip", std::nullopt},
      {"codex-mac-x64.dmg", std::nullopt},
      {"Codex-mac-x64.DMG", std::nullopt},
      {fixture_msix_name("26.1.2.0", "x64"), msix_x64},
      {fixture_msix_name("26.1.2.0", "arm64"), ReleaseAssetKind{ReleaseArch::Arm64, ReleaseFormat::Msix, "26.1.2.0"}},
      // The MSIX version is not the release's; it is kept as written.
      {fixture_msix_name("65535.0.00001.9", "x64"), ReleaseAssetKind{ReleaseArch::X64, ReleaseFormat::Msix, "65535.0.00001.9"}},
      {"OpenAI.Codex_26.1.2.0_x64__pub0fixture13.msix", std::nullopt},
      {fixture_msix_name("26.1.2", "x64"), std::nullopt},
      {fixture_msix_name("26.1.2.0.1", "x64"), std::nullopt},
      {fixture_msix_name("26.1.65536.0", "x64"), std::nullopt},
      {fixture_msix_name("26.1..0", "x64"), std::nullopt},
      {fixture_msix_name("26.1.2.a", "x64"), std::nullopt},
      {fixture_msix_name("26.1.2.0", "x86"), std::nullopt},
      {fixture_msix_name("26.1.2.0", "X64"), std::nullopt},
      {fixture_msix_name("", "x64"), std::nullopt},
      {fixture_msix_name("1_26.1.2.0", "x64"), std::nullopt},
      {"OpenAI.Codex_26.1.2.0__pub0fixture13.Msix", std::nullopt},
      {"OpenAI.Codex_26.1.2.0_x64__otherpublish1.Msix", std::nullopt},
      {"OpenAI.Codex___pub0fixture13.Msix", std::nullopt},  // 33 bytes, nothing between
      {"SHA256SUMS.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_release_asset(c.name, "1.2.3", fixture_mirror), c.kind) << c.name;
}

// Covers three formats on two platforms: Windows takes MSIX alone, and macOS takes the other two.
TEST(ReleaseAssetName, FormatFitsPlatform) {
  EXPECT_TRUE(tvq::app::release_format_fits(ReleasePlatform::Windows, ReleaseFormat::Msix));
  EXPECT_FALSE(tvq::app::release_format_fits(ReleasePlatform::Windows, ReleaseFormat::Dmg));
  EXPECT_FALSE(tvq::app::release_format_fits(ReleasePlatform::Windows, ReleaseFormat::Zip));
  EXPECT_FALSE(tvq::app::release_format_fits(ReleasePlatform::Macos, ReleaseFormat::Msix));
  EXPECT_TRUE(tvq::app::release_format_fits(ReleasePlatform::Macos, ReleaseFormat::Dmg));
  EXPECT_TRUE(tvq::app::release_format_fits(ReleasePlatform::Macos, ReleaseFormat::Zip));
}

TEST(ReleaseAssetDigest, Table) {
  // The same digits as fixture_hex in capitals. The expected result is the lower-case form, so hex
  // digits are folded while the sha256: prefix is not.
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  // A digest counts as missing when it is absent, empty or starts with anything but sha256: in
  // lower case. It counts as invalid when the prefix is right and the rest is not 64 hex digits.
  const std::string missing = "GitHub 资产 a.msix 缺少 SHA-256 digest";
  const std::string invalid = "GitHub 资产 a.msix 的 SHA-256 digest 无效";
  struct Case {
    std::optional<std::string> digest;
    std::string digest_or_error;
    bool ok;
  };
  // The bad values differ in what they break. Dropping a digit gives 63 and adding one gives 65,
  // which fail on length. The ones with a g or a leading space are 64 characters long again, so
  // only a check of each character catches them.
  const Case cases[] = {
      {"sha256:" + std::string(fixture_hex), std::string(fixture_hex), true},
      {"sha256:" + upper, std::string(fixture_hex), true},
      {std::nullopt, missing, false},
      {"", missing, false},
      {"SHA256:" + std::string(fixture_hex), missing, false},
      {"sha512:" + std::string(fixture_hex), missing, false},
      {"sha256:" + std::string(fixture_hex.substr(1)), invalid, false},
      {"sha256:" + std::string(fixture_hex) + "0", invalid, false},
      {"sha256:" + std::string(fixture_hex.substr(1)) + "g", invalid, false},
      {"sha256: " + std::string(fixture_hex.substr(1)), invalid, false},
  };
  for (const auto& c : cases) {
    // The name a.msix is given because it appears in both error messages.
    const auto digest = tvq::app::asset_sha256_digest({"a.msix", "", 1, c.digest});
    if (c.ok) {
      ASSERT_TRUE(digest) << digest.error().text;
      EXPECT_EQ(*digest, c.digest_or_error);
    } else {
      ASSERT_FALSE(digest) << c.digest.value_or("(none)");
      EXPECT_EQ(digest.error(), ManagerError::engine(c.digest_or_error)) << c.digest.value_or("(none)");
    }
  }
}

// The URL is judged after parsing: the host is compared without regard to case, while owner,
// repository, tag and file name must be exactly those of the asset being checked.
TEST(ReleaseAssetUrl, OnlyTheMirrorsOwnHttpsAddress) {
  constexpr std::string_view tag = "codex-app-1.2.3";
  constexpr std::string_view name = "Codex-mac-arm64.dmg";
  const std::string path = "/zorvdev0/zorv-codex-mirror/releases/download/codex-app-1.2.3/Codex-mac-arm64.dmg";
  const std::string unexpected = "GitHub Release 返回了非预期的资产 URL，拒绝安装";
  struct Case {
    std::string url;
    std::string error;  // empty: accepted
  };
  // A longer host that merely begins with the mirror's name is refused, and so is a bare question
  // mark with no query behind it. Port 443 is the https default and equals no port at all, whereas
  // 8443 does not. Port 99999 is above 65535 and a text without a scheme is no absolute URL, so
  // these two report a parse error instead of an unexpected address.
  const Case cases[] = {
      {"https://files.mirror.test" + path, ""},
      {"https://FILES.Mirror.TEST" + path, ""},
      {"http://files.mirror.test" + path, unexpected},
      {"ftp://files.mirror.test" + path, unexpected},
      {"https://api.mirror.test" + path, unexpected},
      {"https://files.mirror.test.evil.test" + path, unexpected},
      {"https://files.mirror.test" + path + "?x=1", unexpected},
      {"https://files.mirror.test" + path + "?", unexpected},
      {"https://files.mirror.test" + path + "#top", unexpected},
      {"https://files.mirror.test/otherowner/zorv-codex-mirror/releases/download/codex-app-1.2.3/Codex-mac-arm64.dmg",
       unexpected},
      {"https://files.mirror.test/zorvdev0/zorv-codex-mirror/releases/download/codex-app-1.2.4/Codex-mac-arm64.dmg",
       unexpected},
      {"https://files.mirror.test/zorvdev0/zorv-codex-mirror/releases/download/codex-app-1.2.3/Codex-mac-x64.dmg",
       unexpected},
      {"https://files.mirror.test" + path + "/", unexpected},
      {"https://[::1]" + path, unexpected},
      {"files.mirror.test" + path, "GitHub Release 资产 URL 无效: relative URL without a base"},
      // Extra slashes after the scheme are skipped: the owner becomes the host.
      {"https://" + path, unexpected},
      {"https://files.mirror.test:99999" + path, "GitHub Release 资产 URL 无效: invalid port number"},
      // The same host on another port is another server.
      {"https://files.mirror.test:8443" + path, unexpected},
      {"https://files.mirror.test:443" + path, ""},
  };
  for (const auto& c : cases) {
    const auto checked = tvq::app::release_asset_url(c.url, tag, name, fixture_mirror);
    // An empty error field marks an accepted URL; the other cases must match their message and
    // error kind exactly.
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.url << ": " << checked.error().text;
    } else {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_EQ(checked.error(), ManagerError::engine(c.error)) << c.url;
    }
  }
}

// A mirror served from a loopback address and port, as the tests' servers are.
TEST(ReleaseAssetUrl, AMirrorNamedByAddressAndPortMatchesBoth) {
  // The host fields of a mirror may carry a port, which then belongs to the comparison.
  const tvq::app::ReleaseMirror loopback{"127.0.0.1:4431", "127.0.0.1:4431", "pub0fixture13"};
  const std::string path = "/zorvdev0/zorv-codex-mirror/releases/download/codex-app-1.2.3/Codex-mac-arm64.dmg";
  // A URL without a port means 443, so it does not match a mirror on 4431, just as a neighbouring
  // port or address does not.
  const std::pair<std::string, bool> cases[] = {
      {"https://127.0.0.1:4431" + path, true},
      {"https://127.0.0.1:4432" + path, false},
      {"https://127.0.0.1" + path, false},
      {"https://127.0.0.2:4431" + path, false},
  };
  for (const auto& [url, accepted] : cases) {
    // Only acceptance is compared here; the error texts are covered by the table in the test
    // above.
    EXPECT_EQ(tvq::app::release_asset_url(url, "codex-app-1.2.3", "Codex-mac-arm64.dmg", loopback).has_value(),
              accepted)
        << url;
  }
}

// Page 1 has no page parameter, and the number is added from page 2 on. Page 50 is the last one
// that the listing tests allow to be requested.
TEST(ReleaseMirrorUrls, ListingPagesAndSingleRelease) {
  EXPECT_EQ(tvq::app::release_listing_url(fixture_mirror, 1),
            "https://api.mirror.test/repos/zorvdev0/zorv-codex-mirror/releases?per_page=100");
  EXPECT_EQ(tvq::app::release_listing_url(fixture_mirror, 2),
            "https://api.mirror.test/repos/zorvdev0/zorv-codex-mirror/releases?per_page=100&page=2");
  EXPECT_EQ(tvq::app::release_listing_url(fixture_mirror, 50),
            "https://api.mirror.test/repos/zorvdev0/zorv-codex-mirror/releases?per_page=100&page=50");
  EXPECT_EQ(tvq::app::release_by_tag_url(fixture_mirror, "codex-app-1.2"),
            "https://api.mirror.test/repos/zorvdev0/zorv-codex-mirror/releases/tags/codex-app-1.2");
  // The shipped mirror uses the build's publisher id.
  EXPECT_EQ(tvq::app::ReleaseMirror{}.publisher_id.size(), 13u);
}

}  // namespace
