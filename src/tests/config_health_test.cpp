/*
 * Checks how the state of settings.json, provenance.json and their .bak files turns into one
 * ConfigHealth record and a healthy or unhealthy verdict. A table writes chosen file contents into
 * a new sandbox and compares the whole record, notice text included. The later tests cover real
 * saves, the refresh of the backup flags from disk, and the call without arguments that finds the
 * folder by itself. Status and verdict are checked apart, because a record with both stores "ok"
 * can still be unhealthy.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "records/shell_records.h"
#include "src/app/codex_config/config_health.h"
#include "src/app/core/host.h"
#include "testing/sandbox.h"

namespace fs = std::filesystem;
using tvq::app::HostInfo;
using tvq::app::ProvenanceLoad;
using tvq::app::SettingsLoad;
using tvq::app::StoreStatus;
using tvq::records::ConfigHealth;
using tvq::testing::write_file;

namespace tvq::records {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of
// ConfigHealth. Failures then show the record as text instead of raw bytes.
void PrintTo(const ConfigHealth& health, std::ostream* out) { *out << write_config_health(health); }
}  // namespace tvq::records

namespace {

// A fixed host keeps the results independent of the machine that runs the tests.
const HostInfo linux_host = HostInfo::make(tvq::app::Platform::Linux, tvq::app::Arch::X64);

}  // namespace

// The health a user sees for each state of the two files.
TEST(ConfigHealth, FromTheFilesOnDisk) {
  struct Case {
    std::string_view name;
    bool has_data_dir = true;
    // An empty optional means the file is not written at all, which differs from a file with
    // broken content such as "{".
    std::optional<std::string_view> settings, settings_bak, provenance, provenance_bak;
    ConfigHealth expected;
    bool healthy;
  } cases[] = {
      {"fresh folder", true, {}, {}, {}, {}, ConfigHealth{"ok", "ok", {}, {}, false, false}, true},
      {"both files fine with backups", true, "{}", "{}", "{}", "{}", ConfigHealth{"ok", "ok", {}, {}, true, true},
       true},
      {"settings recovered, provenance corrupt", true, "{", "{}", "[", {},
       ConfigHealth{"recovered", "corrupt", {},
                    "settings.json 已从 .bak 备份恢复；provenance.json 损坏且 .bak 备份不可用，已使用空托管记录", true,
                    false},
       false},
      {"unknown source alone", true, R"({"source":"beta"})", {}, {}, {},
       ConfigHealth{"ok", "ok", "beta", "未知更新源 beta 已归一为 auto", false, false}, false},
      {"schema notice alone", true, {}, {}, R"({"schemaVersion":4})", {},
       ConfigHealth{"ok", "ok", {}, "provenance.json schema_version=4 高于当前支持版本 1", false, false}, true},
      {"both notices in order", true, R"({"schemaVersion":2})", {}, R"({"schemaVersion":3})", {},
       ConfigHealth{"ok", "ok", {},
                    "settings.json schema_version=2 高于当前支持版本 1；provenance.json schema_version=3 高于当前支持版本 1",
                    false, false},
       true},
      {"no data folder", false, {}, {}, {}, {},
       ConfigHealth{"corrupt", "corrupt", {}, "无法定位 settings.json 数据目录；无法定位 provenance.json 数据目录", false,
                    false},
       false},
  };
  // In the recovery case settings.json holds "{" and its backup "{}", which gives "recovered" with
  // the flag true; provenance.json holds "[" and has no backup, which gives "corrupt" with the
  // flag false.
  for (const auto& c : cases) {
    tvq::testing::Sandbox sandbox;
    const fs::path dir = sandbox.root() / "data";
    fs::create_directories(dir);
    if (c.settings) write_file(dir / "settings.json", *c.settings);
    if (c.settings_bak) write_file(dir / "settings.json.bak", *c.settings_bak);
    if (c.provenance) write_file(dir / "provenance.json", *c.provenance);
    if (c.provenance_bak) write_file(dir / "provenance.json.bak", *c.provenance_bak);

    const ConfigHealth health =
        tvq::app::compute_config_health(c.has_data_dir ? std::optional(dir) : std::nullopt, linux_host);
    EXPECT_EQ(health, c.expected) << c.name;
    // A schema notice alone leaves the verdict healthy, while an unknown source makes it unhealthy
    // although both stores read "ok".
    EXPECT_EQ(tvq::records::config_health_ok(health), c.healthy) << c.name;
  }
}

TEST(ConfigHealth, BackupFlagsAfterSaves) {
  tvq::testing::Sandbox sandbox;
  const fs::path dir = sandbox.root() / "data";
  const auto settings = tvq::app::default_settings(linux_host);
  // The first save finds no earlier file in this folder; only the second has one that could become
  // a backup.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(tvq::app::save_settings(settings, dir));
    ASSERT_TRUE(tvq::app::save_provenance({}, dir));
  }
  const ConfigHealth health = tvq::app::compute_config_health(dir, linux_host);
  EXPECT_EQ(health, (ConfigHealth{"ok", "ok", {}, {}, true, true}));
  EXPECT_TRUE(tvq::records::config_health_ok(health));
}

TEST(ConfigHealth, BackupFlagsComeFromTheDiskNotTheLoads) {
  tvq::testing::Sandbox sandbox;
  const fs::path dir = sandbox.root() / "data";
  SettingsLoad settings;
  settings.backup_available = true;
  ProvenanceLoad provenance;
  provenance.backup_available = false;

  // Built from the loads alone, the record repeats their flags: true for settings, false for
  // provenance.
  ConfigHealth health = tvq::app::store_health_status(settings, provenance);
  EXPECT_TRUE(health.settings_backup_available);
  EXPECT_FALSE(health.provenance_backup_available);

  // The disk now says the opposite of the loads, so the refresh has to flip both flags.
  write_file(dir / "provenance.json.bak", "{}");
  tvq::app::refresh_backup_flags(health, dir);
  EXPECT_FALSE(health.settings_backup_available);
  EXPECT_TRUE(health.provenance_backup_available);

  // Without a folder both flags drop to false, even though the provenance backup still exists.
  tvq::app::refresh_backup_flags(health, std::nullopt);
  EXPECT_FALSE(health.settings_backup_available);
  EXPECT_FALSE(health.provenance_backup_available);
}

TEST(ConfigHealth, DefaultsToTheManagersDataFolder) {
  tvq::testing::Sandbox sandbox;
  // The sandbox must exist before the call below, which gets no folder and has to arrive at this
  // one.
  write_file(sandbox.manager_data() / "settings.json", R"({"source":"nightly"})");
  const ConfigHealth health = tvq::app::compute_config_health();
  EXPECT_EQ(health.unknown_source, "nightly");
  EXPECT_FALSE(tvq::records::config_health_ok(health));
}
