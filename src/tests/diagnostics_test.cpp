#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "logging/log.h"
#include "src/app/core/host.h"
#include "src/app/core/paths.h"
#include "src/commands/diagnostics.h"
#include "src/commands/proxy_check.h"
#include "src/commands/update_context.h"
#include "platform/known_folders.h"
#include "src/tests/host_settings_fixture.h"
#include "src/tests/simulated_macos_host.h"

namespace diagnostics_test {

using namespace tvq;
namespace fs = std::filesystem;
using commands::log_tail_window_bytes;

namespace {

fs::path write_log(const fs::path& folder, const std::string& name, const std::string& text) {
  const fs::path path = folder / name;
  tvq::testing::write_file(path, text);
  return path;
}

TEST(LogTail, WindowEdges) {
  const auto folder = tvq::testing::make_temp_dir("tvq-log-tail");
  const std::string line(99, 'a');
  struct Case {
    std::string name;
    std::string content;
    std::string tail;
  };
  std::string exact = "first\n" + std::string(log_tail_window_bytes - 6, 'x');
  std::string one_more = "f" + exact;  // 16,385 bytes: the window starts inside "first"
  const std::vector<Case> cases = {
      {"exact", exact, exact},
      {"one-more", one_more, std::string(log_tail_window_bytes - 6, 'x')},
      {"long-without-feed", "start\n" + std::string(log_tail_window_bytes + 10, 'y'), ""},
      {"short-without-feed", "only line", "only line"},
      {"empty", "", ""},
      {"invalid-utf8", "ok \xff\n", "ok \xEF\xBF\xBD\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(commands::read_log_tail(write_log(folder, c.name, c.content)), c.tail);
  }
  EXPECT_EQ(commands::read_log_tail(folder / "missing.log"), "");
  fs::remove_all(folder);
}

TEST(RecentErrors, WarningAndErrorLinesNewestThirty) {
  std::string tail;
  for (int i = 1; i <= 31; ++i) tail += fmt::format("[ERROR] [t] [f:1] failure {}\r\n[INFO] [t] [f:1] fine {}\n", i, i);
  const auto lines = commands::recent_error_lines(tail);
  ASSERT_EQ(lines.size(), 30u);
  EXPECT_EQ(lines.front(), "[ERROR] [t] [f:1] failure 2");
  EXPECT_EQ(lines.back(), "[ERROR] [t] [f:1] failure 31");

  EXPECT_EQ(commands::recent_error_lines("[INFO] [t] [f:1] the peer said [WARN] twice\nplain\n[WARN] last"),
            (std::vector<std::string>{"[INFO] [t] [f:1] the peer said [WARN] twice", "[WARN] last"}));
  EXPECT_TRUE(commands::recent_error_lines("").empty());
}

void set_time(const fs::path& path, fs::file_time_type time) { fs::last_write_time(path, time); }

TEST(NewestManagerLogFile, LatestWriteThenGreaterPath) {
  const auto folder = tvq::testing::make_temp_dir("tvq-log-pick");
  const auto now = fs::file_time_type::clock::now();
  const auto current = write_log(folder, "zorv-tessarin.log", "current");
  const auto copy = write_log(folder, "zorv-tessarin.log.1", "copy");
  const auto foreign = write_log(folder, "other.log", "foreign");
  set_time(foreign, now + std::chrono::hours(2));
  fs::create_directory(folder / "zorv-tessarin.log.d");  // a folder never is the log
  set_time(current, now);
  set_time(copy, now - std::chrono::hours(1));
  EXPECT_EQ(commands::newest_manager_log_file(folder), current);
  set_time(copy, now);
  EXPECT_EQ(commands::newest_manager_log_file(folder), copy);
  // Not UTF-8: ranks below any other name of the same time. Windows names
  // are UTF-16, so no such name exists there.
  if (app::HostInfo::current().platform != app::Platform::Windows) {
    const auto odd = write_log(folder, "zorv-tessarin.log.\xff", "odd");
    set_time(odd, now);
    EXPECT_EQ(commands::newest_manager_log_file(folder), copy);
  }
  EXPECT_EQ(commands::newest_manager_log_file(folder / "missing"), std::nullopt);
  fs::remove_all(folder);
}

commands::DiagnosticsSources sources_with(std::optional<fs::path> log_folder) {
  commands::DiagnosticsSources sources;
  sources.log_folder = [log_folder] { return log_folder; };
  sources.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'767'225'600)); };
  return sources;
}

TEST(CollectDiagnostics, LinuxRecord) {
  test::HostSettingsFixture world(app::HostInfo::make(app::Platform::Linux, app::Arch::Arm64));
  auto settings = world.defaults();
  settings.source = records::UpdateSource::Custom;
  settings.custom_url = "https://user:pw@feed.example.com:8443/base/latest?token=abc";
  world.save(settings);
  const auto logs = world.sandbox.root() / "logs";
  write_log(logs, "zorv-tessarin.log", "[INFO] [a] [f:1] started\n[WARN] [a] [f:2] slow\n");

  const auto d = commands::collect_diagnostics(world.state, sources_with(logs));
  EXPECT_EQ(d.app_version, "0.5.9");
  EXPECT_EQ(d.os, "linux");
  EXPECT_EQ(d.arch, "aarch64");
  EXPECT_EQ(d.locale, std::nullopt);
  EXPECT_EQ(d.update_source, "custom");
  EXPECT_EQ(d.custom_source_host, "https://feed.example.com:8443");
  EXPECT_EQ(d.windows_install_mode, std::nullopt);
  EXPECT_EQ(d.install_status, "unsupported platform");
  EXPECT_EQ(d.logs_dir, logs.string());
  EXPECT_EQ(d.log_tail, "[INFO] [a] [f:1] started\n[WARN] [a] [f:2] slow\n");
  EXPECT_EQ(d.recent_errors, std::vector<std::string>{"[WARN] [a] [f:2] slow"});
  EXPECT_EQ(d.generated_at_unix, 1'767'225'600u);
}

TEST(CollectDiagnostics, EmptyFieldsWhereNothingIsThere) {
  test::HostSettingsFixture world(app::HostInfo::make(app::Platform::Linux, app::Arch::X64));
  auto sources = sources_with(world.sandbox.root() / "no-logs");
  sources.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-5)); };
  auto d = commands::collect_diagnostics(world.state, sources);
  EXPECT_EQ(d.logs_dir, (world.sandbox.root() / "no-logs").string());
  EXPECT_EQ(d.log_tail, "");
  EXPECT_EQ(d.custom_source_host, std::nullopt);
  EXPECT_EQ(d.update_source, "auto");
  EXPECT_EQ(d.generated_at_unix, 0u);

  d = commands::collect_diagnostics(world.state, sources_with(std::nullopt));
  EXPECT_EQ(d.logs_dir, std::nullopt);
  EXPECT_EQ(d.log_tail, "");
}

TEST(CollectDiagnostics, WindowsInstallStatus) {
  test::HostSettingsFixture world(app::HostInfo::make(app::Platform::Windows, app::Arch::X64));
  auto settings = world.defaults();
  const std::string root = (world.sandbox.root() / "Codex").string();
  settings.install_root = root;
  settings.disable_codex_self_updates = true;
  settings.windows_install_mode = "portable";
  world.save(settings);
  auto sources = sources_with(std::nullopt);
  std::optional<commands::WindowsUpdateContext> asked;
  commands::WindowsInstallFacts facts{"none", std::nullopt};
  sources.windows_provenance_state = [&](const commands::WindowsUpdateContext& context) {
    asked = context;
    return facts;
  };
  auto d = commands::collect_diagnostics(world.state, sources);
  EXPECT_EQ(d.install_status, "windows status=none");
  EXPECT_EQ(d.os, "windows");
  EXPECT_EQ(d.windows_install_mode, "portable");
  EXPECT_EQ(asked, (commands::WindowsUpdateContext{"https://releases.example.com/codex", root, true, false}));

  facts = {"managed", commands::WindowsInstallFacts::Found{"portable", "26.1.2", "D:\\Codex"}};
  d = commands::collect_diagnostics(world.state, sources);
  EXPECT_EQ(d.install_status, "windows status=managed source=portable version=26.1.2 path=D:\\Codex");
}

// The program's own sources: the line comes from the macOS provenance state
// of the host's bundles.
TEST(CollectDiagnostics, MacosInstallStatus) {
  test::SimulatedMacosHost host;
  auto sources = commands::system_diagnostics_sources();
  sources.log_folder = [] { return std::nullopt; };
  EXPECT_EQ(commands::collect_diagnostics(*host.state, sources).install_status, "macos status=none");

  tvq::testing::MacBundleSpec spec;
  spec.version = "3511";
  spec.short_version = "26.1.2";
  host.place_codex(host.applications() / "Codex.app", spec);
  const std::string path = host.state->mac_tools.applications_folder + "/Codex.app";
  EXPECT_EQ(commands::collect_diagnostics(*host.state, sources).install_status,
            "macos status=external build=3511 version=26.1.2 path=" + path);
}

TEST(CollectDiagnostics, CustomSourceHostMarkers) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", std::nullopt},
      {"not a url", "<invalid-url>"},
      {"https://Feed.Example.com/x", "https://feed.example.com"},
  };
  for (const auto& [url, host] : cases) {
    test::HostSettingsFixture world(app::HostInfo::make(app::Platform::Linux, app::Arch::X64));
    auto settings = world.defaults();
    settings.custom_url = url;
    world.save(settings);
    EXPECT_EQ(commands::collect_diagnostics(world.state, sources_with(std::nullopt)).custom_source_host, host) << url;
  }
}

// Secrets in the proxy or source URL never reach the log file, so the tail
// that diagnostics hands out cannot carry them.
TEST(CollectDiagnostics, LogTailCarriesNoUrlSecrets) {
  test::HostSettingsFixture world(app::HostInfo::make(app::Platform::Windows, app::Arch::X64));
  auto settings = world.defaults();
  settings.source = records::UpdateSource::Custom;
  settings.custom_url = "https://feeduser:feed-s3cret@feed.example.com/base/latest?key=feed-s3cret";
  settings.proxy_mode = records::ProxyMode::Custom;
  settings.custom_proxy_url = "http://proxyuser:proxy-s3cret@proxy.example.com:3128";
  world.save(settings);

  const auto folder = platform::app_log_folder();
  ASSERT_TRUE(folder.has_value());
  tvq::log::Options options;
  options.to_stdout = false;
  options.file = *folder / tvq::log::file_name;
  ASSERT_EQ(tvq::log::init(std::move(options)), std::nullopt);

  EXPECT_FALSE(commands::windows_update_proxy(world.state).has_value());
  EXPECT_FALSE(commands::update_proxy_for(world.state, false).has_value());
  EXPECT_FALSE(commands::resolve_windows_feed(world.state).has_value());
  EXPECT_FALSE(commands::validate_proxy_url(settings.custom_proxy_url, commands::proxy_purpose_settings).has_value());
  auto sources = commands::system_diagnostics_sources();
  // No PowerShell here: the install detection would add its own warning.
  sources.windows_provenance_state = [](const commands::WindowsUpdateContext&) {
    return commands::WindowsInstallFacts{"none", std::nullopt};
  };
  const auto d = commands::collect_diagnostics(world.state, sources);
  const std::string report = records::write_diagnostics(d);
  tvq::log::init({});

  ASSERT_EQ(d.recent_errors.size(), 4u) << d.log_tail;
  EXPECT_NE(d.log_tail.find("host=https://feed.example.com"), std::string::npos);
  const std::string file = tvq::testing::read_file(*folder / tvq::log::file_name);
  for (const std::string secret : {"s3cret", "feeduser", "proxyuser", "key="}) {
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
    EXPECT_EQ(report.find(secret), std::string::npos) << secret;
  }
}

}  // namespace

}  // namespace diagnostics_test
