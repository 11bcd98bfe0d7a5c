// Whatever stands where a store file belongs, the program builds its state
// and answers as for a corrupt file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "records/settings_records.h"
#include "records/shell_records.h"
#include "src/app/codex_config/config_health.h"
#include "src/app/core/host.h"
#include "src/app/core/settings_store.h"
#include "src/commands/program_state.h"
#include "src/tests/command_world.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;

// Ways for a path to be taken without a readable file being there. All but Folder are made from
// symbolic links, so a system that refuses links can have just the first.
enum class Bad { Folder, LinkLoop, DanglingLink, NameTooLong, DeniedParent };

const char* bad_name(Bad bad) {
  switch (bad) {
    case Bad::Folder: return "folder";
    case Bad::LinkLoop: return "link loop";
    case Bad::DanglingLink: return "dangling link";
    case Bad::NameTooLong: return "name too long";
    case Bad::DeniedParent: return "parent denies search";
  }
  return "?";
}

// Puts `bad` at `path`; false when this system cannot have it.
bool make_bad(Bad bad, const fs::path& path) {
  fs::create_directories(path.parent_path());
  switch (bad) {
    case Bad::Folder:
      fs::create_directories(path / "inside");
      return true;
    case Bad::LinkLoop:
      // The link is its own target, so following it never reaches a file.
      return tvq::testing::make_symlink(path, path, false);
    case Bad::DanglingLink:
      return tvq::testing::make_symlink(path.parent_path() / "nowhere", path, false);
    case Bad::NameTooLong:
      // Common file systems allow 255 characters in one name, so a target of 300 fails for its
      // length and not as a missing file.
      return tvq::testing::make_symlink(std::string(300, 'n'), path, false);
    // The target is a readable file with valid JSON. It becomes unreachable when the caller denies
    // access to the locked folder, which has to wait until the file has been written.
    case Bad::DeniedParent: {
      const fs::path locked = path.parent_path() / "locked";
      tvq::testing::write_file(locked / "file", "{}");
      return tvq::testing::make_symlink(locked / "file", path, false);
    }
  }
  return false;
}

// One row: the name to spoil in the data folder, then the health expected from it.
struct Case {
  std::string file;
  std::string settings_status;
  std::string provenance_status;
  bool settings_backup;
  std::optional<std::string> detail;
};

const std::string settings_corrupt = "settings.json 损坏且 .bak 备份不可用，已使用默认配置";
const std::string provenance_corrupt = "provenance.json 损坏且 .bak 备份不可用，已使用空托管记录";

TEST(BadStoreFiles, TheStateBuildsAndTheCommandsAnswerAsForACorruptFile) {
  const Case cases[] = {
      {"settings.json", "corrupt", "ok", false, settings_corrupt},
      {"provenance.json", "ok", "corrupt", false, provenance_corrupt},
      // A backup that is not a file is still a backup that exists.
      {"settings.json.bak", "corrupt", "ok", true, settings_corrupt},
  };
  for (const Case& c : cases) {
    for (Bad bad : {Bad::Folder, Bad::LinkLoop, Bad::DanglingLink, Bad::NameTooLong, Bad::DeniedParent}) {
      SCOPED_TRACE(c.file + " as " + bad_name(bad));
      // Three files times five obstacles make fifteen combinations, each in its own sandbox so
      // that nothing one leaves behind reaches the next.
      tvq::testing::Sandbox sandbox;
      const fs::path data = sandbox.manager_data();
      if (!make_bad(bad, data / c.file)) continue;  // no links on this system
      // Declared after the sandbox and so destroyed before it, while the folder still exists.
      std::optional<tvq::testing::DeniedFolder> denied;
      if (bad == Bad::DeniedParent) {
        denied.emplace(data / "locked");
        // Where the denial does not take hold, the link leads to a readable file and the case
        // would show nothing.
        if (!denied->active()) continue;
      }

      tvq::records::ConfigHealth expected;
      expected.settings_status = c.settings_status;
      expected.provenance_status = c.provenance_status;
      expected.settings_backup_available = c.settings_backup;
      expected.detail = c.detail;
      const auto program_state = tvq::commands::build_program_state();
      EXPECT_EQ(program_state->config_health(), expected);

      tvq::test::CommandWorld world(
          tvq::state::current_sources([] { return tvq::app::compute_config_health(); }));
      // Defaults are right for the provenance row too: there no settings file was put in place, so
      // the settings status is ok while the values are still the defaults.
      const auto defaults = tvq::app::default_settings(world.manager.host);
      EXPECT_EQ(world.call("get_settings").answer,
                tvq::test::ok(tvq::records::write_app_settings(defaults, tvq::records::JsonStyle::compact)));
      EXPECT_EQ(world.call("get_config_health").answer,
                tvq::test::ok(tvq::records::write_config_health(expected)));
    }
  }
}

}  // namespace
