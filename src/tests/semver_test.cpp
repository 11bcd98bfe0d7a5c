#include "src/app/core/semver.h"

#include <gtest/gtest.h>

#include "src/app/self_update/manager_feed.h"

namespace {

int order(std::string_view a, std::string_view b) {
  const auto x = tvq::app::parse_semver(a);
  const auto y = tvq::app::parse_semver(b);
  EXPECT_TRUE(x && y) << a << " " << b;
  if (!x || !y) return 99;
  const auto c = tvq::app::compare_semver(*x, *y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TEST(SemVer, Precedence) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  for (const Case c : {
           Case{"0.5.9", "0.5.9", 0},
           Case{"0.5.9", "0.5.10", -1},
           Case{"0.10.0", "0.9.99", 1},
           Case{"1.0.0", "0.99.99", 1},
           Case{"1.0.0-alpha", "1.0.0", -1},
           Case{"1.0.0-alpha", "1.0.0-alpha.1", -1},
           Case{"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
           Case{"1.0.0-alpha.beta", "1.0.0-beta", -1},
           Case{"1.0.0-beta.2", "1.0.0-beta.11", -1},
           Case{"1.0.0-rc.1", "1.0.0", -1},
           Case{"1.0.0+build.5", "1.0.0", 0},
           Case{"18446744073709551615.0.0", "18446744073709551614.9.9", 1},
       }) {
    EXPECT_EQ(order(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(order(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

TEST(SemVer, RefusedTexts) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3",
                           "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+", "1.2.3-a_b", "-1.2.3",
                           "18446744073709551616.0.0", "1.2.x"}) {
    EXPECT_FALSE(tvq::app::parse_semver(text).has_value()) << text;
  }
  const auto full = tvq::app::parse_semver("1.2.3-rc.1+build.7");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(full->build, "build.7");
}

TEST(ManagerFeed, PlatformKeys) {
  using tvq::app::Arch;
  using tvq::app::HostInfo;
  using tvq::app::Platform;
  struct Case {
    Platform platform;
    Arch arch;
    std::optional<std::string> key;
  };
  for (const Case& c : {Case{Platform::Windows, Arch::X64, "windows-x86_64"},
                        Case{Platform::Windows, Arch::Arm64, "windows-aarch64"},
                        Case{Platform::Macos, Arch::Arm64, "darwin-aarch64"},
                        Case{Platform::Macos, Arch::X64, "darwin-x86_64"},
                        Case{Platform::Linux, Arch::X64, "linux-x86_64"},
                        Case{Platform::Linux, Arch::Unknown, std::nullopt},
                        Case{Platform::Unknown, Arch::X64, std::nullopt}}) {
    EXPECT_EQ(tvq::app::feed_platform_key(HostInfo::make(c.platform, c.arch)), c.key);
  }
}

TEST(ManagerFeed, DamagedEntriesOfOtherPlatformsDoNotMatter) {
  auto feed = tvq::app::read_manager_feed(
      R"({"version":"0.6.0","notes":null,"platforms":{"windows-x86_64":7,)"
      R"("linux-x86_64":{"url":"https://example.com/p","signature":"c2ln","size":3}},"extra":true})");
  ASSERT_TRUE(feed.has_value()) << feed.error();
  EXPECT_FALSE(feed->notes.has_value());
  auto offer = tvq::app::select_offer(*feed, "0.5.9", "linux-x86_64");
  ASSERT_TRUE(offer.has_value() && offer->has_value());
  EXPECT_EQ((*offer)->package.url, "https://example.com/p");
  EXPECT_EQ((*offer)->package.signature, "c2ln");
  EXPECT_EQ(tvq::app::select_offer(*feed, "0.5.9", "windows-x86_64").error(),
            "invalid manager feed entry for windows-x86_64: invalid type: integer `7`, expected struct "
            "ManagerFeedPackage");
  // Not newer: the platform entries are not looked at.
  EXPECT_FALSE(tvq::app::select_offer(*feed, "0.6.0", "windows-x86_64")->has_value());
}

}  // namespace
