#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/json_writer.h"
#include "records/settings_records.h"
#include "records/shell_records.h"
#include "src/app/core/json_store.h"
#include "src/app/core/paths.h"
#include "src/app/core/provenance.h"
#include "src/app/core/settings_store.h"
#include "src/commands/settings_commands.h"
#include "platform/path_text.h"
#include "src/tests/command_world.h"
#include "src/tests/log_capture.h"
#include "src/tests/user_environment_fake.h"
#include "testing/sandbox.h"

namespace settings_commands_test {

namespace {

namespace fs = std::filesystem;
using tvq::app::HostInfo;
using tvq::app::Platform;
using tvq::commands::Answer;
using tvq::records::AppSettings;
using tvq::records::UpdateSource;
using tvq::test::err_record;
using tvq::test::FakeUserEnvironment;
using tvq::test::ok;
using tvq::test::switch_off;
using tvq::test::switch_on;
using tvq::testing::read_file;
using tvq::testing::write_file;
using Writes = std::vector<FakeUserEnvironment::Write>;

const HostInfo linux_host = HostInfo::make(Platform::Linux, tvq::app::Arch::X64);
const HostInfo windows_host = HostInfo::make(Platform::Windows, tvq::app::Arch::X64);

constexpr std::string_view which_refusal = "配置类型必须是 settings 或 provenance";
constexpr std::string_view busy_text = "已有操作正在进行（update），请等待完成后再试";
constexpr std::string_view disk_full = "write settings: No space left on device";

tvq::app::FileOps failing_writes() {
  auto ops = tvq::app::system_file_ops();
  ops.write_new_file = [](const fs::path&, std::string_view, tvq::platform::FileAccess) {
    return std::make_error_code(std::errc::no_space_on_device);
  };
  return ops;
}

// Every write lands, but with bytes no reader accepts.
tvq::app::FileOps garbling_writes() {
  auto ops = tvq::app::system_file_ops();
  ops.write_new_file = [](const fs::path& path, std::string_view, tvq::platform::FileAccess access) {
    return tvq::platform::write_new_file(path, "garbled", access);
  };
  return ops;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(tvq::platform::path_to_utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

std::string settings_text(const AppSettings& settings) {
  return tvq::records::write_app_settings(settings, tvq::records::JsonStyle::compact);
}

// The commands find the data folder in the sandboxed home, as the program
// does; the sandbox is set up before the world's threads start.
struct SettingsWorld {
  explicit SettingsWorld(HostInfo host = linux_host)
      : world([&] {
          auto sources = tvq::test::CommandWorld::sources(host);
          sources.user_environment = environment;
          return sources;
        }()),
        data(*tvq::app::manager_data_dir()),
        host_(std::move(host)) {}

  tvq::testing::Sandbox sandbox;
  std::shared_ptr<FakeUserEnvironment> environment = std::make_shared<FakeUserEnvironment>();
  tvq::test::CommandWorld world;
  fs::path data;

  AppSettings defaults() const { return tvq::app::default_settings(host_); }
  void store(const AppSettings& settings) { ASSERT_TRUE(tvq::app::save_settings(settings, data)); }
  AppSettings stored() const { return tvq::app::load_settings(data, host_).settings; }
  Answer set(const AppSettings& settings) {
    return world.call("set_settings", {{"settings", nlohmann::json::parse(settings_text(settings))}}).answer.value();
  }
  Answer call(std::string name, nlohmann::json args = nlohmann::json::object()) {
    return world.call(std::move(name), std::move(args)).answer.value();
  }
  std::optional<tvq::app::OperationGuard> hold_update() {
    auto guard = tvq::app::OperationGuard::acquire(world.manager.operation_lock, tvq::records::OperationKind::Update);
    EXPECT_TRUE(guard);
    if (!guard) return std::nullopt;
    return std::move(*guard);
  }
  bool lock_free() const { return !world.manager.operation_lock.snapshot(); }

 private:
  HostInfo host_;
};

std::string health_json(std::string_view settings_status, std::string_view provenance_status, bool settings_backup,
                        bool provenance_backup, std::optional<std::string> detail = std::nullopt) {
  tvq::records::ConfigHealth health;
  health.settings_status = settings_status;
  health.provenance_status = provenance_status;
  health.detail = std::move(detail);
  health.settings_backup_available = settings_backup;
  health.provenance_backup_available = provenance_backup;
  return tvq::records::write_config_health(health);
}

TEST(GetSettings, AnswersTheOfficialSourceAsAutoOnWindowsOnly) {
  struct Case {
    HostInfo host;
    std::string_view source;
  };
  for (const Case& c : {Case{windows_host, "auto"}, Case{linux_host, "official"}}) {
    SettingsWorld w(c.host);
    AppSettings settings = w.defaults();
    settings.source = UpdateSource::Official;
    w.store(settings);
    const Answer answer = w.call("get_settings");
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(nlohmann::json::parse(answer.json)["source"], c.source);
    EXPECT_EQ(w.stored().source, UpdateSource::Official);  // the file is left alone
  }
}

TEST(GetSettings, AnswersDefaultsForAFreshFolderAndWritesNothing) {
  SettingsWorld w;
  EXPECT_EQ(w.call("get_settings"), ok(settings_text(w.defaults())));
  EXPECT_FALSE(fs::exists(w.data / "settings.json"));
}

TEST(SetSettings, SavesTheNormalisedSettingsAndRefreshesTheHealth) {
  SettingsWorld w(windows_host);
  tvq::testing::LogCapture logs;
  AppSettings sent = w.defaults();
  sent.source = UpdateSource::Official;
  sent.periodic_check_interval_seconds = 5;
  sent.proxy_mode = tvq::records::ProxyMode::Custom;
  sent.custom_proxy_url = "  socks5h://proxy.example:1080  ";

  const Answer first = w.set(sent);
  ASSERT_TRUE(first.ok) << first.json;
  const AppSettings saved = w.stored();
  EXPECT_EQ(first, ok(settings_text(saved)));
  EXPECT_EQ(saved.source, UpdateSource::Auto);
  EXPECT_EQ(saved.periodic_check_interval_seconds, 60U);
  EXPECT_EQ(saved.proxy_mode, tvq::records::ProxyMode::Custom);
  EXPECT_TRUE(saved.custom_proxy_url.starts_with("socks5h://proxy.example:1080")) << saved.custom_proxy_url;
  EXPECT_EQ(logs.count("saved settings source=auto windows_install_mode=msix proxy_mode=custom "
                       "disable_codex_self_updates=false"),
            1U);
  EXPECT_FALSE(w.world.manager.config_health().settings_backup_available);

  ASSERT_TRUE(w.set(sent).ok);
  EXPECT_TRUE(w.world.manager.config_health().settings_backup_available);
  EXPECT_TRUE(w.environment->writes().empty());  // the switch never changed
  EXPECT_TRUE(w.lock_free());
}

TEST(SetSettings, ACustomProxyWithoutAddressFallsBackToTheSystemProxy) {
  SettingsWorld w;
  AppSettings sent = w.defaults();
  sent.proxy_mode = tvq::records::ProxyMode::Custom;
  ASSERT_TRUE(w.set(sent).ok);
  EXPECT_EQ(w.stored().proxy_mode, tvq::records::ProxyMode::System);
}

TEST(SetSettings, RefusesBadAddressesBeforeTheGuardAndWritesNothing) {
  struct Case {
    const char* name;
    UpdateSource source;
    std::string custom_url;
    tvq::records::ProxyMode proxy_mode;
    std::string proxy_url;
    std::string message;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {"plain http source", UpdateSource::Custom, "http://user:secret@updates.example.com/feed?k=1",
       tvq::records::ProxyMode::System, "", "update engine error: 自定义源必须是 https:// 链接",
       "url_guard rejected custom source reason=自定义源必须是 https:// 链接 host=http://updates.example.com"},
      {"ftp proxy", UpdateSource::Auto, "", tvq::records::ProxyMode::Custom, "ftp://proxy.example.com",
       "update engine error: 代理协议必须是 http、https、socks5 或 socks5h",
       "url_guard rejected settings proxy reason=代理协议必须是 http、https、socks5 或 socks5h"},
  };
  for (const Case& c : cases) {
    for (const bool busy : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (busy ? " while busy" : ""));
      SettingsWorld w;
      tvq::testing::LogCapture logs;
      auto held = busy ? w.hold_update() : std::nullopt;
      AppSettings sent = w.defaults();
      sent.source = c.source;
      sent.custom_url = c.custom_url;
      sent.proxy_mode = c.proxy_mode;
      sent.custom_proxy_url = c.proxy_url;
      sent.disable_codex_self_updates = true;

      EXPECT_EQ(w.set(sent), err_record("engine_error", c.message));
      EXPECT_TRUE(logs.has(tvq::log::Level::Warn, c.warning)) << testing::PrintToString(logs.messages());
      EXPECT_FALSE(fs::exists(w.data / "settings.json"));
      EXPECT_TRUE(w.environment->writes().empty());
      EXPECT_EQ(w.lock_free(), !busy);
    }
  }
}

// A refused switch is an engine failure; a failed save an internal one.
constexpr std::string_view switch_refused = "update engine error: set user environment failed: denied";
std::string error_code(std::string_view message) {
  return message == switch_refused ? "engine_error" : "internal_error";
}

TEST(SetSettings, ChangesTheSelfUpdateSwitchOnlyWhenItChanges) {
  struct Case {
    const char* name;
    bool stored;
    bool sent;
    std::optional<std::string> seam_failure;
    bool save_fails;
    Writes writes;
    std::optional<std::string> error;
    bool stored_after;
  };
  const std::vector<Case> cases = {
      {"unchanged", true, true, std::nullopt, false, {}, std::nullopt, true},
      {"turned off", false, true, std::nullopt, false, {switch_off()}, std::nullopt, true},
      {"turned on", true, false, std::nullopt, false, {switch_on()}, std::nullopt, false},
      {"switch refused", false, true, "denied", false, {}, std::string(switch_refused), false},
      {"save fails: switch put back", false, true, std::nullopt, true, {switch_off(), switch_on()},
       std::string(disk_full), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsWorld w;
    AppSettings stored = w.defaults();
    stored.disable_codex_self_updates = c.stored;
    w.store(stored);
    const std::string before = read_file(w.data / "settings.json");
    w.environment->fail_with(c.seam_failure);
    AppSettings sent = stored;
    sent.disable_codex_self_updates = c.sent;
    sent.source = UpdateSource::Mirror;

    std::optional<tvq::app::ScopedFileOps> failing;
    if (c.save_fails) failing.emplace(failing_writes());
    const Answer answer = w.set(sent);
    failing.reset();

    if (c.error) {
      EXPECT_EQ(answer, err_record(error_code(*c.error), *c.error));
      EXPECT_EQ(read_file(w.data / "settings.json"), before);
      EXPECT_EQ(w.world.manager.codex_self_update.applied(), c.writes.empty() ? std::nullopt : std::optional(c.stored));
    } else {
      EXPECT_EQ(answer, ok(settings_text(w.stored())));
      EXPECT_EQ(w.stored().source, UpdateSource::Mirror);
    }
    EXPECT_EQ(w.environment->writes(), c.writes);
    EXPECT_EQ(w.stored().disable_codex_self_updates, c.stored_after);
    EXPECT_TRUE(w.lock_free());
  }
}

TEST(ChangingCommands, AreRefusedWhileAnotherOperationRunsAndWriteNothing) {
  struct Case {
    const char* command;
    nlohmann::json args;
  };
  SettingsWorld w;
  AppSettings stored = w.defaults();
  stored.disable_codex_self_updates = true;
  w.store(stored);
  w.store(stored);  // a ".bak" copy to restore from
  AppSettings sent = stored;
  sent.disable_codex_self_updates = false;
  const std::vector<Case> cases = {
      {"set_settings", {{"settings", nlohmann::json::parse(settings_text(sent))}}},
      {"reset_config", {{"which", "settings"}}},
      {"reset_config", {{"which", "provenance"}}},
      {"restore_config_backup", {{"which", "settings"}}},
  };
  const auto held = w.hold_update();
  const auto files_before = names_in(w.data);
  const std::string text_before = read_file(w.data / "settings.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(w.call(c.command, c.args), err_record("operation_busy", busy_text));
    EXPECT_EQ(names_in(w.data), files_before);
    EXPECT_EQ(read_file(w.data / "settings.json"), text_before);
    EXPECT_TRUE(w.environment->writes().empty());
  }
}

TEST(GetConfigHealth, ReplacesTheStoredRecord) {
  SettingsWorld w;
  write_file(w.data / "provenance.json", "{");
  const std::string expected =
      health_json("ok", "corrupt", false, false, "provenance.json 损坏且 .bak 备份不可用，已使用空托管记录");
  EXPECT_EQ(w.call("get_config_health"), ok(expected));
  EXPECT_EQ(tvq::records::write_config_health(w.world.manager.config_health()), expected);
}

TEST(ResetConfig, RefusesAnyOtherStoreAfterTakingAndReleasingTheGuard) {
  for (const char* which : {"Settings", "provenance ", "both", ""}) {
    SCOPED_TRACE(which);
    SettingsWorld w;
    EXPECT_EQ(w.call("reset_config", {{"which", which}}), err_record("internal_error", which_refusal));
    EXPECT_EQ(w.call("restore_config_backup", {{"which", which}}), err_record("internal_error", which_refusal));
    EXPECT_FALSE(fs::exists(w.data));
    EXPECT_TRUE(w.environment->writes().empty());
    EXPECT_TRUE(w.lock_free());
  }
}

TEST(ResetConfig, EmptiesTheProvenanceStoreKeepingThePreviousOneAsBackup) {
  SettingsWorld w;
  tvq::testing::LogCapture logs;
  tvq::records::ProvenanceStore store;
  tvq::app::record_provenance(store, "/opt/codex", 7, "managed");
  ASSERT_TRUE(tvq::app::save_provenance(store, w.data));
  const std::string before = read_file(w.data / "provenance.json");

  const std::string expected = health_json("ok", "ok", false, true);
  EXPECT_EQ(w.call("reset_config", {{"which", "provenance"}}), ok(expected));
  EXPECT_EQ(tvq::app::load_provenance(w.data).store, tvq::records::ProvenanceStore{});
  EXPECT_EQ(read_file(w.data / "provenance.json.bak"), before);
  EXPECT_EQ(tvq::records::write_config_health(w.world.manager.config_health()), expected);
  EXPECT_EQ(logs.count("reset config which=provenance"), 1U);
  EXPECT_TRUE(w.environment->writes().empty());
}

TEST(ResetConfig, ReplacesDamagedSettingsWithDefaultsAndTurnsCodexUpdatesBackOn) {
  SettingsWorld w(windows_host);
  tvq::testing::LogCapture logs;
  write_file(w.data / "settings.json", "{ damaged");

  const std::string expected = health_json("ok", "ok", true, false);
  EXPECT_EQ(w.call("reset_config", {{"which", "settings"}}), ok(expected));
  EXPECT_EQ(w.stored(), w.defaults());
  EXPECT_EQ(read_file(w.data / "settings.json.bak"), "{ damaged");
  EXPECT_EQ(w.environment->writes(), Writes{switch_on()});  // even though the settings said nothing
  EXPECT_EQ(tvq::records::write_config_health(w.world.manager.config_health()), expected);
  EXPECT_EQ(logs.count("reset config which=settings"), 1U);
  EXPECT_TRUE(w.lock_free());
}

TEST(ResetConfig, LeavesTheSettingsAndTheSwitchAsTheyWereWhenAStepFails) {
  struct Case {
    const char* name;
    std::optional<std::string> seam_failure;
    bool save_fails;
    Writes writes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"switch refused", "denied", false, {}, std::string(switch_refused)},
      {"save fails", std::nullopt, true, {switch_on(), switch_off()}, std::string(disk_full)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsWorld w;
    AppSettings stored = w.defaults();
    stored.disable_codex_self_updates = true;
    stored.source = UpdateSource::Mirror;
    w.store(stored);
    const std::string before = read_file(w.data / "settings.json");
    w.environment->fail_with(c.seam_failure);

    std::optional<tvq::app::ScopedFileOps> failing;
    if (c.save_fails) failing.emplace(failing_writes());
    EXPECT_EQ(w.call("reset_config", {{"which", "settings"}}), err_record(error_code(c.error), c.error));
    failing.reset();

    EXPECT_EQ(read_file(w.data / "settings.json"), before);
    EXPECT_EQ(w.environment->writes(), c.writes);
    EXPECT_TRUE(w.lock_free());
  }
}

TEST(ResetConfig, ReportsAStoreThatStillReadsAsDamaged) {
  SettingsWorld w;
  write_file(w.data / "settings.json", "{ damaged");
  tvq::app::ScopedFileOps garbling(garbling_writes());
  EXPECT_EQ(w.call("reset_config", {{"which", "settings"}}),
            err_record("internal_error", "已重置 settings，但重新读取仍判定为损坏"));
  EXPECT_EQ(w.world.manager.config_health().settings_status, "corrupt");
  EXPECT_TRUE(w.lock_free());
}

TEST(RestoreConfigBackup, PutsTheBackupInPlaceAndConsumesIt) {
  for (const bool current_exists : {true, false}) {
    SCOPED_TRACE(current_exists ? "damaged current file" : "no current file");
    SettingsWorld w;
    tvq::testing::LogCapture logs;
    AppSettings backup = w.defaults();
    backup.source = UpdateSource::Mirror;
    write_file(w.data / "settings.json.bak", tvq::records::write_app_settings(backup, tvq::records::JsonStyle::pretty));
    if (current_exists) write_file(w.data / "settings.json", "{ damaged");
    const std::string backup_text = read_file(w.data / "settings.json.bak");

    const std::string expected = health_json("ok", "ok", false, false);
    EXPECT_EQ(w.call("restore_config_backup", {{"which", "settings"}}), ok(expected));
    EXPECT_EQ(read_file(w.data / "settings.json"), backup_text);
    EXPECT_EQ(names_in(w.data), std::vector<std::string>{"settings.json"});  // no backup, no aside file
    EXPECT_EQ(tvq::records::write_config_health(w.world.manager.config_health()), expected);
    EXPECT_EQ(logs.count("restored config backup which=settings"), 1U);
    EXPECT_EQ(nlohmann::json::parse(w.call("get_settings").json)["source"], "mirror");
  }
}

TEST(RestoreConfigBackup, RefusesWithoutABackupAndLeavesTheFileAlone) {
  SettingsWorld w;
  write_file(w.data / "settings.json", "{ damaged");
  EXPECT_EQ(w.call("restore_config_backup", {{"which", "settings"}}),
            err_record("internal_error", "找不到 settings 的 .bak 备份"));
  EXPECT_EQ(names_in(w.data), std::vector<std::string>{"settings.json"});
  EXPECT_EQ(read_file(w.data / "settings.json"), "{ damaged");
  EXPECT_TRUE(w.lock_free());
}

TEST(RestoreConfigBackup, ReportsABackupThatIsDamagedToo) {
  SettingsWorld w;
  write_file(w.data / "provenance.json.bak", "not json");
  EXPECT_EQ(w.call("restore_config_backup", {{"which", "provenance"}}),
            err_record("internal_error", "已从 .bak 还原 provenance，但重新读取仍判定为损坏"));
  EXPECT_EQ(read_file(w.data / "provenance.json"), "not json");  // stays in place
  EXPECT_EQ(w.world.manager.config_health().provenance_status, "corrupt");
}

TEST(RestoreConfigBackup, NamesTheFileWhenThereIsNoDataFolder) {
  SettingsWorld w;
  for (const auto& [which, message] : {std::pair{"settings", "无法定位 settings.json 数据目录"},
                                        std::pair{"provenance", "无法定位 provenance.json 数据目录"}}) {
    const auto restored = tvq::commands::restore_config_backup(w.world.manager, std::nullopt, which);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), (tvq::records::CommandError{"internal_error", message}));
  }
  EXPECT_TRUE(w.lock_free());
}

}  // namespace

}  // namespace settings_commands_test
