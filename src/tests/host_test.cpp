/*
 * Checks the helpers that turn a description of the host, a release base address or a language tag
 * into the values the program works with. Most tests are tables that feed inputs to one function,
 * so a new case is usually one more row. The tests share no state. Where a result depends on the
 * machine that runs them, the expected value is worked out from that machine, so the same tables
 * hold on each platform.
 */
#include <gtest/gtest.h>

#include "src/app/core/build_config.h"
#include "src/app/core/host.h"
#include "testing/sandbox.h"

using tvq::app::Arch;
using tvq::app::HostInfo;
using tvq::app::Platform;
using tvq::app::UiLanguage;

TEST(HostInfo, LabelsAndCurrentHost) {
  EXPECT_EQ(HostInfo::make(Platform::Windows, Arch::X64).label, "Windows / X64");
  EXPECT_EQ(HostInfo::make(Platform::Macos, Arch::Arm64).label, "Macos / Arm64");
  EXPECT_EQ(HostInfo::make(Platform::Unknown, Arch::Unknown).label, "Unknown / Unknown");
  // The real host differs between machines, so it is only compared with one rebuilt from its own
  // platform and architecture.
  const HostInfo current = HostInfo::current();
  EXPECT_EQ(current, HostInfo::make(current.platform, current.arch));
}

TEST(ReleaseFeedUrls, AllTrailingSlashesGo) {
  for (std::string_view base : {"https://m.example", "https://m.example/", "https://m.example///"}) {
    const auto urls = tvq::app::release_feed_urls(base);
    EXPECT_EQ(urls.manifest, "https://m.example/latest/manifest") << base;
    EXPECT_EQ(urls.checksums, "https://m.example/latest/checksums");
    EXPECT_EQ(urls.win, "https://m.example/latest/win");
    EXPECT_EQ(urls.win_x64, "https://m.example/latest/win-x64");
    EXPECT_EQ(urls.win_arm64, "https://m.example/latest/win-arm64");
    EXPECT_EQ(urls.win_unpacked, "https://m.example/latest/win-unpacked");
    EXPECT_EQ(urls.mac_arm64, "https://m.example/latest/mac-arm64");
    EXPECT_EQ(urls.mac_intel, "https://m.example/latest/mac-intel");
  }
  // The configured base is held to a stricter form than the function accepts: it must already be
  // https and have no slash at its end.
  const std::string_view configured = tvq::build_config::release_feed_base;
  EXPECT_TRUE(configured.starts_with("https://"));
  EXPECT_FALSE(configured.ends_with("/"));
}

// Case and surrounding spaces don't matter, so " AMD64 " selects win_x64. A missing, blank or
// unknown architecture falls back to the general win address; "arm" counts as unknown and is not
// taken for arm64.
TEST(SelectArchUrls, Table) {
  const auto urls = tvq::app::release_feed_urls("https://m.example");
  struct Case {
    std::optional<std::string_view> arch;
    // Refers to a field of urls and is no copy, since the check below compares addresses.
    const std::string& expected;
  } cases[] = {
      {std::nullopt, urls.win},      {"", urls.win},           {"   ", urls.win},
      {"x64", urls.win_x64},         {" AMD64 ", urls.win_x64}, {"x86_64", urls.win_x64},
      {"ARM64", urls.win_arm64},     {"aarch64", urls.win_arm64}, {"arm", urls.win},
      {"i686", urls.win},
  };
  for (const auto& c : cases) {
    // Comparing addresses proves which field was chosen, which equal text would not. It also
    // requires the function to return a reference into the urls it was given.
    EXPECT_EQ(&tvq::app::select_arch_urls(urls, c.arch), &c.expected) << c.arch.value_or("<none>");
  }
}

TEST(DefaultCodexLocation, PerPlatform) {
  // Joined with the separator of the machine that runs, whatever the host.
  const bool windows_runner = tvq::app::running_platform() == Platform::Windows;
  // The home folder comes first, then the local application data. The macOS rows build on the
  // first and the Windows rows on the second, while Linux and unknown platforms use neither and
  // give plain "Codex".
  const tvq::app::UserFolders folders{"/Users/ann", "C:\\Users\\ann\\AppData\\Local"};
  // With no folders known, the result keeps a placeholder, %LOCALAPPDATA% or ~, in place of the
  // missing folder.
  const tvq::app::UserFolders none{};
  struct Case {
    Platform platform;
    const tvq::app::UserFolders& folders;
    std::string_view expected;
  } cases[] = {
      {Platform::Windows, folders,
       windows_runner ? "C:\\Users\\ann\\AppData\\Local\\Programs\\Codex" : "C:\\Users\\ann\\AppData\\Local/Programs/Codex"},
      {Platform::Macos, folders,
       windows_runner ? "/Users/ann\\Applications\\Codex.app" : "/Users/ann/Applications/Codex.app"},
      {Platform::Linux, folders, "Codex"},
      {Platform::Unknown, folders, "Codex"},
      {Platform::Windows, none, "%LOCALAPPDATA%\\Programs\\Codex"},
      {Platform::Macos, none, "~/Applications/Codex.app"},
      {Platform::Linux, none, "Codex"},
  };
  for (const auto& c : cases) {
    // The location must not depend on the architecture, so each row has to hold for both.
    for (Arch arch : {Arch::X64, Arch::Arm64}) {
      EXPECT_EQ(tvq::app::default_codex_location(HostInfo::make(c.platform, arch), c.folders),
                c.expected);
    }
  }
  // Bytes that are not UTF-8 are replaced, not passed on.
  EXPECT_EQ(tvq::app::default_codex_location(HostInfo::make(Platform::Macos, Arch::X64),
                                             {"/Users/a\xff", std::nullopt}),
            windows_runner ? "/Users/a\xEF\xBF\xBD\\Applications\\Codex.app" : "/Users/a\xEF\xBF\xBD/Applications/Codex.app");
}

TEST(DefaultCodexLocation, CurrentFoldersOnThisHost) {
  // Must exist before the call below: without a folders argument the function looks up the current
  // user's folders, which have to be the sandbox's for the expected path to match.
  tvq::testing::Sandbox sandbox;
  EXPECT_EQ(tvq::app::default_codex_location(HostInfo::make(Platform::Macos, Arch::Arm64)),
            (sandbox.home() / "Applications" / "Codex.app").string());
}

// Tags match whole, apart from case and surrounding spaces: " zh-tw " is Traditional Chinese.
// There is no fallback to the primary language, so "ja-JP", "zh" and "pt" give English, as does an
// empty tag.
TEST(UiLanguage, Table) {
  struct Case {
    std::string_view tag;
    UiLanguage language;
  } cases[] = {
      {"zh-CN", UiLanguage::SimplifiedChinese},  {"zh-hans", UiLanguage::SimplifiedChinese},
      {"ZH-Hant", UiLanguage::TraditionalChinese}, {" zh-tw ", UiLanguage::TraditionalChinese},
      {"ja", UiLanguage::Japanese},              {"KO", UiLanguage::Korean},
      {"fr", UiLanguage::French},                {"de", UiLanguage::German},
      {"es", UiLanguage::Spanish},               {"pt-BR", UiLanguage::BrazilianPortuguese},
      {"ru", UiLanguage::Russian},               {"ar", UiLanguage::Arabic},
      {"en", UiLanguage::English},               {"zh", UiLanguage::English},
      {"zh-hk", UiLanguage::English},            {"pt", UiLanguage::English},
      {"", UiLanguage::English},                 {"ja-JP", UiLanguage::English},
  };
  for (const auto& c : cases) EXPECT_EQ(tvq::app::ui_language(c.tag), c.language) << c.tag;
}

// Goes from tag to language to label, so different spellings end in one fixed form: "zh-hans"
// becomes SimplifiedChinese and then "zh-CN". The unknown "xx" comes out as "en" through the
// English default.
TEST(UiLanguageLabel, NamesEachLanguageAsTheFrontEndDoes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"zh-hans", "zh-CN"}, {"zh-TW", "zh-TW"}, {"pt-br", "pt-BR"}, {"ja", "ja"}, {"ko", "ko"},
      {"fr", "fr"},         {"de", "de"},       {"es", "es"},       {"ru", "ru"}, {"ar", "ar"},
      {"xx", "en"}};
  for (const auto& [tag, label] : cases) {
    EXPECT_EQ(tvq::app::ui_language_label(tvq::app::ui_language(tag)), label) << tag;
  }
}
