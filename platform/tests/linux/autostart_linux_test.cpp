/*
 * Checks that turning autostart on and off shows up as a desktop entry on disk, and that an entry
 * written by other hands is read back correctly. The XdgAutostart tests first build a Sandbox, so
 * that home and environment are replaced before system_autostart is used, and then compare its
 * answers with the file below that sandbox. The last test touches no disk and checks the quoting
 * of the Exec value directly.
 */
#include <gtest/gtest.h>

#include "platform/autostart.h"
#include "platform/linux/desktop_entry.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using tvq::platform::system_autostart;

// The space in the path matters: without quotes, Exec would be split into "/opt/My" and
// "Apps/zorv-tessarin".
const tvq::platform::AutostartEntry entry{"zorv-tessarin", "Tessarin", "/opt/My Apps/zorv-tessarin"};

// The entry's place while XDG_CONFIG_HOME does not redirect it.
fs::path entry_file(const tvq::testing::Sandbox& sandbox) {
  return sandbox.home() / ".config" / "autostart" / "zorv-tessarin.desktop";
}

TEST(XdgAutostart, TurnsOnAndOffAndReadsItBack) {
  tvq::testing::Sandbox sandbox;
  auto autostart = system_autostart(entry);
  EXPECT_EQ(autostart->is_enabled(), false);

  ASSERT_TRUE(autostart->set_enabled(true).has_value());
  // Turning on twice must succeed and still leave one entry with the same text.
  ASSERT_TRUE(autostart->set_enabled(true).has_value());
  EXPECT_EQ(autostart->is_enabled(), true);
  EXPECT_EQ(tvq::testing::read_file(entry_file(sandbox)),
            "[Desktop Entry]\nType=Application\nName=Tessarin\nExec=\"/opt/My Apps/zorv-tessarin\"\n"
            "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
  // Only the entry is left behind, no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(entry_file(sandbox).parent_path()), fs::directory_iterator()), 1);

  ASSERT_TRUE(autostart->set_enabled(false).has_value());
  // Turning off again finds no file to remove, which counts as success.
  ASSERT_TRUE(autostart->set_enabled(false).has_value());
  EXPECT_EQ(autostart->is_enabled(), false);
  EXPECT_FALSE(fs::exists(entry_file(sandbox)));
}

TEST(XdgAutostart, AHiddenEntryIsOffUntilTurnedOnAgain) {
  tvq::testing::Sandbox sandbox;
  auto autostart = system_autostart(entry);
  // The spaces around "=" are deliberate: the key must be recognised with them too.
  tvq::testing::write_file(entry_file(sandbox), "[Desktop Entry]\nExec=x\nHidden = true\n");
  EXPECT_EQ(autostart->is_enabled(), false);
  // Hidden in another group says nothing about the entry.
  tvq::testing::write_file(entry_file(sandbox), "[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n");
  EXPECT_EQ(autostart->is_enabled(), true);
  // There is no Exec key here, yet the entry counts as on.
  tvq::testing::write_file(entry_file(sandbox), "[Desktop Entry]\nHidden=false\n");
  EXPECT_EQ(autostart->is_enabled(), true);

  tvq::testing::write_file(entry_file(sandbox), "[Desktop Entry]\nHidden=true\n");
  ASSERT_TRUE(autostart->set_enabled(true).has_value());
  EXPECT_EQ(autostart->is_enabled(), true);
}

TEST(XdgAutostart, FollowsXdgConfigHome) {
  tvq::testing::Sandbox sandbox;
  sandbox.set_env("XDG_CONFIG_HOME", (sandbox.root() / "config").string());
  // With the variable set, the entry must appear there and not under ~/.config as well.
  ASSERT_TRUE(system_autostart(entry)->set_enabled(true).has_value());
  EXPECT_TRUE(fs::exists(sandbox.root() / "config" / "autostart" / "zorv-tessarin.desktop"));
  EXPECT_FALSE(fs::exists(entry_file(sandbox)));
}

TEST(XdgAutostart, CannotTurnOnWithoutTheProgramsFile) {
  tvq::testing::Sandbox sandbox;
  // Without a program path there is nothing to put in Exec, so the call must fail before it writes
  // an entry.
  auto autostart = system_autostart({"zorv-tessarin", "Tessarin", {}});
  const auto refused = autostart->set_enabled(true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "the program's own file is unknown");
  EXPECT_FALSE(fs::exists(entry_file(sandbox)));
}

TEST(XdgAutostart, ReportsAnUnwritableFolder) {
  tvq::testing::Sandbox sandbox;
  // A file where the autostart folder belongs.
  tvq::testing::write_file(sandbox.home() / ".config" / "autostart", "");
  const auto refused = system_autostart(entry)->set_enabled(true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("cannot create ")) << refused.error();
}

TEST(DesktopEntryExec, QuotesOneArgument) {
  // The expected values are raw strings, so \n there is a backslash and a letter. A quote in the
  // path becomes \" by Exec quoting and then \\" by string escaping; one backslash grows to two
  // and then four. A percent sign is doubled because Exec reads a single one as the start of a
  // field code.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/zorv-tessarin", R"("/usr/bin/zorv-tessarin")"},
      {"/opt/My Apps/app", R"("/opt/My Apps/app")"},
      // Exec escaping first, then the string value's own escaping doubles the backslashes.
      {R"(/opt/a"b$c`d\e)", R"("/opt/a\\"b\\$c\\`d\\\\e")"},
      {"/opt/100%/app", R"("/opt/100%%/app")"},
      {"/opt/line\nbreak\ttab", R"("/opt/line\nbreak\ttab")"},
  };
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(tvq::platform::xdg::exec_argument(path), expected) << path;
  }
}

}  // namespace
