/*
 * Tests putting a .bak file back in place of the current configuration file. The restore takes its
 * rename step as a parameter, so the tests can let one chosen rename fail and then inspect the
 * file contents and the folder listing. Together the cases show that a failed restore leaves the
 * current file and the backup as they were.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "src/app/codex_config/config_restore.h"
#include "platform/durable_files.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using tvq::app::restore_backup_file;
using tvq::testing::read_file;
using tvq::testing::write_file;

// A fixed process id makes the name of the file moved aside predictable, here
// settings.restore-current-4242.
constexpr std::uint32_t pid = 4242;

// Renames through the system, except the one whose source has `failing_name`.
tvq::app::RenameFile rename_failing_from(std::optional<std::string> failing_name) {
  // The name is captured by value because the returned function outlives this call.
  return [failing_name](const fs::path& from, const fs::path& to) {
    // The refusal comes before the disk is touched, as with a real rename that fails.
    if (failing_name && from.filename() == *failing_name) return std::make_error_code(std::errc::permission_denied);
    return tvq::platform::replace_file(from, to);
  };
}

// Directory iteration has no fixed order, so the names are sorted before they are compared.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ConfigStore, WhichIsMatchedExactly) {
  EXPECT_EQ(tvq::app::parse_config_store("settings"), tvq::app::ConfigStore::Settings);
  EXPECT_EQ(tvq::app::parse_config_store("provenance"), tvq::app::ConfigStore::Provenance);
  for (const char* which : {"Settings", " settings", "provenance ", "", "settings.json"}) {
    EXPECT_EQ(tvq::app::parse_config_store(which), std::nullopt) << which;
  }
  // The suffix takes the place of the extension: settings.json with id 42 becomes
  // settings.restore-current-42.
  EXPECT_EQ(tvq::app::restore_aside_path("/d/settings.json", 42), fs::path("/d/settings.restore-current-42"));
}

struct RestoreCase {
  const char* name;
  bool current_exists;
  std::optional<std::string> failing_rename;  // the source name whose rename fails
  std::optional<std::string> error;
  std::string target_after;  // "" when the target is gone
  std::vector<std::string> files_after;
};

TEST(RestoreBackupFile, MovesTheBackupInPlaceAndNeverLosesTheCurrentFile) {
  // Two renames can be made to fail. With settings.json the first step fails and nothing has
  // moved; with settings.json.bak the current file is already aside and has to be renamed back,
  // which works because its aside name does not match.
  const std::vector<RestoreCase> cases = {
      {"current replaced", true, std::nullopt, std::nullopt, "backup", {"settings.json"}},
      {"no current file", false, std::nullopt, std::nullopt, "backup", {"settings.json"}},
      {"current cannot move aside", true, "settings.json",
       "move current config aside: Permission denied", "current", {"settings.json", "settings.json.bak"}},
      {"backup cannot move: current put back", true, "settings.json.bak",
       "restore config backup: Permission denied", "current", {"settings.json", "settings.json.bak"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = tvq::testing::make_temp_dir("tvq-restore") / "data";
    write_file(data / "settings.json.bak", "backup");
    if (c.current_exists) write_file(data / "settings.json", "current");

    const auto restored = restore_backup_file(data / "settings.json", "settings", pid, rename_failing_from(c.failing_rename));

    if (c.error) {
      ASSERT_FALSE(restored);
      EXPECT_EQ(restored.error(), *c.error);
    } else {
      EXPECT_TRUE(restored);
    }
    EXPECT_EQ(read_file(data / "settings.json"), c.target_after);
    // The full listing also proves that no aside file is left behind, after success as after
    // failure.
    EXPECT_EQ(names_in(data), c.files_after);
  }
}

TEST(RestoreBackupFile, RefusesWithoutABackupAndTouchesNothing) {
  const fs::path data = tvq::testing::make_temp_dir("tvq-restore");
  write_file(data / "provenance.json", "current");
  const auto restored = restore_backup_file(data / "provenance.json", "provenance", pid, rename_failing_from(std::nullopt));
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "找不到 provenance 的 .bak 备份");
  // The current file keeps its name, so the check for a backup comes before anything is moved
  // aside.
  EXPECT_EQ(names_in(data), std::vector<std::string>{"provenance.json"});
}

}  // namespace
