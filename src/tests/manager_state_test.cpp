#include <gtest/gtest.h>

#include <vector>

#include "src/app/core/build_config.h"
#include "src/app/core/paths.h"
#include "platform/known_folders.h"
#include "src/state/manager_state.h"
#include "testing/sandbox.h"

namespace manager_state_test {

using namespace tvq;
using state::ManagerState;
using state::ManagerStateSources;

namespace {

app::ConfigHealth settings_lost() {
  app::ConfigHealth health;
  health.settings_status = "corrupt";
  health.provenance_status = "corrupt";
  health.detail = "无法定位 settings.json 数据目录；无法定位 provenance.json 数据目录";
  // What a load reported; the state replaces both flags from the disk.
  health.settings_backup_available = true;
  health.provenance_backup_available = true;
  return health;
}

struct Folders {
  std::filesystem::path root = tvq::testing::make_temp_dir("tvq-state");
  std::filesystem::path data = root / "data";
  std::filesystem::path runtime = root / "run";
};

ManagerStateSources sources_for(const Folders& folders, std::optional<std::filesystem::path> data,
                                std::vector<std::string>* calls = nullptr) {
  ManagerStateSources sources;
  sources.host = app::HostInfo::make(app::Platform::Windows, app::Arch::Arm64);
  sources.release_base = "https://mirror.example.test//";
  sources.data_dir = [data, calls] {
    if (calls) calls->push_back("data_dir");
    return data;
  };
  sources.runtime_dir = [folders, calls] {
    if (calls) calls->push_back("runtime_dir");
    return folders.runtime;
  };
  sources.load_config_health = [calls] {
    if (calls) calls->push_back("load_config_health");
    return settings_lost();
  };
  return sources;
}

}  // namespace

TEST(OperationLockPath, DataFolderElseThePrivateRuntimeFolder) {
  using Runtime = std::expected<std::filesystem::path, std::string>;
  const auto runtime = [] { return Runtime(std::filesystem::path("/r")); };
  const auto unavailable = [] { return Runtime(std::unexpected(std::string("/r is not private to this user"))); };
  EXPECT_EQ(state::operation_lock_path(std::filesystem::path("/d"), unavailable).value(), "/d/operation.lock");
  EXPECT_EQ(state::operation_lock_path(std::nullopt, runtime).value(), "/r/operation.lock");
  EXPECT_EQ(state::operation_lock_path(std::nullopt, unavailable).error(), "/r is not private to this user");
}

// Without any place for the lock file the state still builds; operations
// are refused with the reason.
TEST(ManagerState, WithoutAPlaceForTheLockFileOperationsAreRefused) {
  Folders folders;
  auto sources = sources_for(folders, std::nullopt);
  sources.runtime_dir = [] {
    return std::expected<std::filesystem::path, std::string>(std::unexpected(std::string("no private folder")));
  };
  ManagerState manager(std::move(sources));
  const auto refused = manager.operation_lock.begin(app::OperationKind::Install, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, errors::OperationLockError::Kind::Io);
  EXPECT_NE(refused.error().display().find("no private folder"), std::string::npos) << refused.error().display();
  EXPECT_FALSE(manager.operation_lock.is_busy());
}

TEST(ManagerState, WithoutADataFolderItStillBuilds) {
  Folders folders;
  std::vector<std::string> calls;
  ManagerState manager(sources_for(folders, std::nullopt, &calls));

  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "load_config_health") << "the stores resolve the data folder first";

  const auto health = manager.config_health();
  EXPECT_EQ(health.settings_status, "corrupt");
  EXPECT_FALSE(health.settings_backup_available);
  EXPECT_FALSE(health.provenance_backup_available);
  EXPECT_FALSE(records::config_health_ok(health));

  EXPECT_TRUE(std::filesystem::exists(folders.runtime / "operation.lock"));
  const auto token = manager.operation_lock.begin(app::OperationKind::Install, true);
  ASSERT_TRUE(token) << token.error().display();
  EXPECT_NE(tvq::testing::read_file(folders.runtime / "operation.lock").find(*token),
            std::string::npos);

  EXPECT_FALSE(manager.flags.quit_approved);
  EXPECT_FALSE(manager.flags.safety_gate_done);
  EXPECT_FALSE(manager.flags.safety_gate_failed);
  EXPECT_FALSE(manager.shell.current_readiness());
  EXPECT_FALSE(manager.shell.marks().frontend_ready);
  EXPECT_FALSE(manager.shell.marks().degraded);
  EXPECT_EQ(manager.shell.begin_page_load().generation, 1u) << "generation starts at zero";
}

TEST(ManagerState, HostFeedAndBackupsOfADataFolder) {
  Folders folders;
  tvq::testing::write_file(folders.data / "settings.json.bak", "{}");
  ManagerState manager(sources_for(folders, folders.data));

  EXPECT_EQ(manager.host, app::HostInfo::make(app::Platform::Windows, app::Arch::Arm64));
  EXPECT_EQ(manager.host.label, "Windows / Arm64");
  EXPECT_EQ(manager.release_base, "https://mirror.example.test//");
  EXPECT_EQ(manager.release_urls.manifest, "https://mirror.example.test/latest/manifest");
  EXPECT_EQ(manager.release_urls.win_arm64, "https://mirror.example.test/latest/win-arm64");

  const auto health = manager.config_health();
  EXPECT_TRUE(health.settings_backup_available);
  EXPECT_FALSE(health.provenance_backup_available);

  EXPECT_TRUE(std::filesystem::exists(folders.data / "operation.lock"));
  EXPECT_FALSE(std::filesystem::exists(folders.runtime / "operation.lock"));
}

TEST(ManagerState, ALockFileThatCannotBeOpenedLeavesTheStateWorking) {
  Folders folders;
  tvq::testing::write_file(folders.data, "a file where the data folder should be");
  ManagerState manager(sources_for(folders, folders.data));
  const auto refused = manager.operation_lock.begin(app::OperationKind::Update, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, errors::OperationLockError::Kind::Io);
  EXPECT_FALSE(manager.operation_lock.is_busy());
}

TEST(ManagerState, HealthIsReplacedWhole) {
  Folders folders;
  ManagerState manager(sources_for(folders, folders.data));
  app::ConfigHealth fresh;
  fresh.unknown_source = "nightly";
  manager.set_config_health(fresh);
  EXPECT_EQ(manager.config_health(), fresh);
  EXPECT_FALSE(records::config_health_ok(fresh));
}

TEST(ManagerState, TwoInstancesShareTheLockFile) {
  Folders folders;
  ManagerState first(sources_for(folders, folders.data));
  ManagerState second(sources_for(folders, folders.data));
  const auto token = first.operation_lock.begin(app::OperationKind::Update, false);
  ASSERT_TRUE(token);
  const auto refused = second.operation_lock.begin(app::OperationKind::Install, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, errors::OperationLockError::Kind::BusyOtherProcess);
  EXPECT_TRUE(second.operation_lock.is_busy());
}

TEST(ManagerState, CurrentSourcesDescribeThisMachine) {
  const auto sources = state::current_sources([] { return app::ConfigHealth{}; });
  EXPECT_EQ(sources.host, app::HostInfo::current());
  EXPECT_EQ(sources.release_base, build_config::release_feed_base);
  EXPECT_EQ(sources.runtime_dir(), platform::private_runtime_folder());
  EXPECT_EQ(sources.data_dir(), app::manager_data_dir());
  // The program runs the macOS tools at their system paths.
  EXPECT_EQ(sources.mac_tools, mac_engine::default_mac_tools());
  // Launches then ask the process's localisation proxy (see below).
  EXPECT_FALSE(sources.i18n_proxy_pac_url);
}

TEST(ManagerState, LaunchesTakeThePacAddressGivenElseTheProcessProxys) {
  Folders folders;
  auto given = sources_for(folders, folders.data);
  given.i18n_proxy_pac_url = [] { return std::string("http://127.0.0.1:1/proxy.pac"); };
  EXPECT_EQ(ManagerState(std::move(given)).i18n_proxy_pac_url(), "http://127.0.0.1:1/proxy.pac");
  // None given: the process's once-cell on the service addresses' port,
  // which starts the proxy on the first ask (not asked here: it binds the
  // fixed port).
  const ManagerState program(sources_for(folders, folders.data));
  using PacAddress = std::string (*)();
  const PacAddress* target = program.i18n_proxy_pac_url.target<PacAddress>();
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(*target, &tvq::app::i18n_proxy_pac_url);
}

TEST(ManagerState, CarriesTheMacToolTableItWasGiven) {
  Folders folders;
  auto sources = sources_for(folders, folders.data);
  sources.mac_tools.applications_folder = "/Volumes/Test/Applications";
  sources.mac_tools[mac_engine::MacTool::Codesign].path = folders.root / "codesign";
  const ManagerState state(std::move(sources));
  EXPECT_EQ(state.mac_tools.applications_folder, "/Volumes/Test/Applications");
  EXPECT_EQ(state.mac_tools[mac_engine::MacTool::Codesign].path, folders.root / "codesign");
  EXPECT_EQ(state.mac_tools[mac_engine::MacTool::Curl], mac_engine::default_mac_tools()[mac_engine::MacTool::Curl]);
}

}  // namespace manager_state_test
