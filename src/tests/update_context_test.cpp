#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "src/commands/update_context.h"
#include "src/tests/host_settings_fixture.h"
#include "src/tests/log_capture.h"

namespace update_context_test {

using namespace tvq;
using commands::DownloadProxy;
using errors::ManagerError;
using records::ProxyMode;
using records::UpdateSource;

namespace {

struct FeedCase {
  UpdateSource source;
  std::string custom_url;
  std::string manifest;  // the resolved feed's manifest address
  friend void PrintTo(const FeedCase& c, std::ostream* out) {
    *out << records::update_source_text(c.source) << " " << c.custom_url;
  }
};

class WindowsFeed : public ::testing::TestWithParam<FeedCase> {};

TEST_P(WindowsFeed, ResolvesToOneBase) {
  test::HostSettingsFixture world;
  auto settings = world.defaults();
  settings.source = GetParam().source;
  settings.custom_url = GetParam().custom_url;
  world.save(settings);

  const auto feed = commands::resolve_windows_feed(world.state);
  ASSERT_TRUE(feed.has_value()) << feed.error().display();
  EXPECT_EQ(feed->manifest, GetParam().manifest);
  // Every address comes from the same base as the manifest.
  const std::string base = GetParam().manifest.substr(0, GetParam().manifest.size() - 16);
  EXPECT_EQ(feed->win_unpacked, base + "/latest/win-unpacked");
  EXPECT_EQ(feed->mac_intel, base + "/latest/mac-intel");
}

INSTANTIATE_TEST_SUITE_P(
    Sources, WindowsFeed,
    ::testing::Values(
        FeedCase{UpdateSource::Auto, "", "https://releases.example.com/codex/latest/manifest"},
        FeedCase{UpdateSource::Official, "https://ignored.example.com", "https://releases.example.com/codex/latest/manifest"},
        FeedCase{UpdateSource::Mirror, "", "https://releases.example.com/codex/latest/manifest"},
        FeedCase{UpdateSource::Custom, "https://feed.example.com/base", "https://feed.example.com/base/latest/manifest"},
        FeedCase{UpdateSource::Custom, "https://feed.example.com/base/latest/win-x64/",
                 "https://feed.example.com/base/latest/manifest"},
        FeedCase{UpdateSource::Custom, "https://feed.example.com/base/latest/win",
                 "https://feed.example.com/base/latest/manifest"},
        FeedCase{UpdateSource::Custom, "https://feed.example.com/base/latest/checksums//",
                 "https://feed.example.com/base/latest/manifest"},
        // Only one suffix goes.
        FeedCase{UpdateSource::Custom, "https://feed.example.com/latest/latest/manifest",
                 "https://feed.example.com/latest/latest/manifest"},
        FeedCase{UpdateSource::Custom, "https://feed.example.com/latest", "https://feed.example.com/latest/manifest"},
        FeedCase{UpdateSource::Custom, "https://feed.example.com/x/latest/mac-arm64",
                 "https://feed.example.com/x/latest/mac-arm64/latest/manifest"}));

TEST(WindowsFeedRefusal, LogsSchemeAndHostOnly) {
  test::HostSettingsFixture world;
  auto settings = world.defaults();
  settings.source = UpdateSource::Custom;
  settings.custom_url = "https://user:hunter2@feed.example.com/private/latest";
  world.save(settings);
  tvq::testing::LogCapture log;

  const auto feed = commands::resolve_windows_feed(world.state);
  ASSERT_FALSE(feed.has_value());
  EXPECT_EQ(feed.error(), ManagerError::engine("自定义源不能包含用户名/密码"));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"url_guard rejected custom Windows source "
                                                     "reason=自定义源不能包含用户名/密码 host=https://feed.example.com"});
  EXPECT_TRUE(log.has(tvq::log::Level::Warn, "host=https://feed.example.com"));
}

struct ProxyCase {
  ProxyMode mode;
  std::string url;
  std::expected<DownloadProxy, ManagerError> expected;
};

TEST(WindowsUpdateProxy, MapsOntoTheEngineProxy) {
  namespace we = tvq::win_engine;
  EXPECT_EQ(commands::engine_download_proxy(DownloadProxy::system()), we::DownloadProxy::system());
  EXPECT_EQ(commands::engine_download_proxy(DownloadProxy::direct()), we::DownloadProxy::direct());
  EXPECT_EQ(commands::engine_download_proxy(DownloadProxy::custom("http://127.0.0.1:8080")),
            we::DownloadProxy::custom("http://127.0.0.1:8080"));
  EXPECT_EQ(we::curl_proxy_args(commands::engine_download_proxy(DownloadProxy::direct())),
            (std::vector<std::string>{"--proxy", "", "--noproxy", "*"}));
}

TEST(MacUpdateProxy, MapsOntoTheMacEngineProxy) {
  namespace me = tvq::mac_engine;
  const std::vector<std::pair<DownloadProxy, std::vector<std::string>>> cases{
      {DownloadProxy::system(), {}},
      {DownloadProxy::direct(), {"--proxy", "", "--noproxy", "*"}},
      {DownloadProxy::custom("socks5h://127.0.0.1:1080"), {"--proxy", "socks5h://127.0.0.1:1080", "--noproxy", ""}},
  };
  for (const auto& [proxy, args] : cases) {
    EXPECT_EQ(me::mac_curl_proxy_args(commands::mac_engine_download_proxy(proxy)), args) << proxy.url;
  }
}

TEST(WindowsUpdateProxy, FollowsTheProxyMode) {
  const std::vector<ProxyCase> cases = {
      {ProxyMode::System, "http://ignored:1", DownloadProxy::system()},
      {ProxyMode::Direct, "", DownloadProxy::direct()},
      {ProxyMode::Custom, "socks5h://proxy.example.com:1080", DownloadProxy::custom("socks5h://proxy.example.com:1080")},
      {ProxyMode::Custom, "ftp://proxy.example.com",
       std::unexpected(ManagerError::engine("代理协议必须是 http、https、socks5 或 socks5h"))},
      {ProxyMode::Custom, "http://me:secret@proxy.example.com:8080",
       std::unexpected(ManagerError::engine("代理地址不能包含用户名/密码"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    test::HostSettingsFixture world;
    auto settings = world.defaults();
    settings.proxy_mode = c.mode;
    settings.custom_proxy_url = c.url;
    world.save(settings);
    EXPECT_EQ(commands::windows_update_proxy(world.state), c.expected);
  }
}

TEST(WindowsUpdateProxy, RefusalNamesTheLabelNotTheUrl) {
  test::HostSettingsFixture world;
  auto settings = world.defaults();
  settings.proxy_mode = ProxyMode::Custom;
  settings.custom_proxy_url = "http://me:secret@proxy.example.com:8080";
  world.save(settings);
  tvq::testing::LogCapture log;

  EXPECT_FALSE(commands::windows_update_proxy(world.state).has_value());
  const auto catalogue = commands::update_proxy_for(world.state, false);
  EXPECT_FALSE(catalogue.has_value());
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"url_guard rejected Windows update proxy reason=代理地址不能包含用户名/密码",
                                      "url_guard rejected mac update proxy reason=代理地址不能包含用户名/密码"}));
}

TEST(UpdateProxyFor, CarriesTheTargetFlagBack) {
  test::HostSettingsFixture world;
  auto settings = world.defaults();
  settings.proxy_mode = ProxyMode::Direct;
  world.save(settings);
  EXPECT_EQ(commands::update_proxy_for(world.state, true), (commands::TargetProxy{true, DownloadProxy::direct()}));
  EXPECT_EQ(commands::update_proxy_for(world.state, false), (commands::TargetProxy{false, DownloadProxy::direct()}));
}

TEST(WindowsInstallMode, PortableOnlyWhenSaidExactly) {
  records::AppSettings settings;
  for (const auto& [stored, mode] : std::vector<std::pair<std::string, std::string_view>>{
           {"portable", "portable"}, {"msix", "msix"}, {"Portable", "msix"}, {"", "msix"}}) {
    settings.windows_install_mode = stored;
    EXPECT_EQ(commands::windows_install_mode(settings), mode) << stored;
  }
}

TEST(WindowsInstallMode, ReadsTheSettingsFile) {
  test::HostSettingsFixture world;
  EXPECT_EQ(commands::windows_install_mode(world.state), "msix");
  auto settings = world.defaults();
  settings.windows_install_mode = "portable";
  world.save(settings);
  EXPECT_EQ(commands::windows_install_mode(world.state), "portable");
}

struct ArchCase {
  app::Platform platform;
  app::Arch host;
  bool package_is_x64;
  bool emulation;
  std::optional<std::string> refusal;
};

TEST(PackageArchitecture, RefusesWhatCannotRun) {
  const std::string no_emulation =
      "当前 Windows ARM64 设备不支持 x64 仿真，拒绝替换为无法运行的 x64 Codex；请改选 arm64，或升级到支持 x64 "
      "仿真的 Windows 版本";
  const std::string no_rosetta =
      "当前 Apple Silicon 设备未安装或无法使用 Rosetta 2，拒绝替换为无法运行的 x64 Codex；请改选 arm64，或先安装 "
      "Rosetta 2";
  const std::string wrong_arch = "安装包架构 arm64 无法在当前设备架构 X64 上运行";
  using app::Arch;
  using app::Platform;
  const std::vector<ArchCase> cases = {
      {Platform::Windows, Arch::X64, true, false, std::nullopt},
      {Platform::Windows, Arch::X64, false, true, wrong_arch},
      {Platform::Macos, Arch::X64, false, true, wrong_arch},
      {Platform::Windows, Arch::Arm64, false, false, std::nullopt},
      {Platform::Windows, Arch::Arm64, true, true, std::nullopt},
      {Platform::Windows, Arch::Arm64, true, false, no_emulation},
      {Platform::Macos, Arch::Arm64, true, true, no_rosetta},
      {Platform::Linux, Arch::Arm64, true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    int asked = 0;
    const auto result = commands::check_package_architecture(app::HostInfo::make(c.platform, c.host), c.package_is_x64,
                                                             [&] {
                                                               ++asked;
                                                               return c.emulation;
                                                             });
    SCOPED_TRACE(fmt::format("{} {} x64={}", app::platform_name(c.platform), app::arch_name(c.host), c.package_is_x64));
    if (c.refusal) {
      EXPECT_EQ(result, std::unexpected(ManagerError::engine(*c.refusal)));
    } else {
      EXPECT_TRUE(result.has_value());
    }
    // The system is asked only about an x64 package on ARM64 Windows.
    EXPECT_EQ(asked, c.platform == Platform::Windows && c.host == Arch::Arm64 && c.package_is_x64 ? 1 : 0);
  }
}

TEST(WindowsUpdateContext, CopiesTheBaseAndTheTwoSettings) {
  test::HostSettingsFixture world;
  auto settings = world.defaults();
  const std::string root = (world.sandbox.root() / "Tools" / "Codex").string();
  settings.install_root = root;
  settings.disable_codex_self_updates = true;
  world.save(settings);
  EXPECT_EQ(commands::windows_update_context(world.state),
            (commands::WindowsUpdateContext{"https://releases.example.com/codex", root, true, true}));
}

TEST(WindowsUpdateContext, UnreadableSettingsGiveTheDefaults) {
  test::HostSettingsFixture world;
  tvq::testing::write_file(*app::manager_data_dir() / "settings.json", "{ not json");
  const auto context = commands::windows_update_context(world.state);
  EXPECT_EQ(context.install_root, world.defaults().install_root);
  EXPECT_FALSE(context.disable_codex_self_updates);
  EXPECT_EQ(commands::windows_update_proxy(world.state), DownloadProxy::system());
  EXPECT_EQ(commands::resolve_windows_feed(world.state)->manifest, world.state.release_urls.manifest);
}

}  // namespace

}  // namespace update_context_test
