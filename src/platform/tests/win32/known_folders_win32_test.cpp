/*
 * Checks the folder lookups against the running Windows session. The data and log folders are
 * compared with paths rebuilt from the logon environment, while the home folder is driven through
 * a USERPROFILE that the sandbox sets, clears or empties.
 */
#include <gtest/gtest.h>

#include "src/platform/environment.h"
#include "src/platform/known_folders.h"
#include "src/platform/path_text.h"
#include "testing/sandbox.h"

namespace fs = std::filesystem;

namespace {

// The logon environment names the same folders the shell API answers; the
// sandbox leaves these two alone.
fs::path from_env(const char* name) {
  const auto value = tvq::platform::env_var(name);
  if (!value) return {};
  return tvq::platform::path_from_utf8(*value);
}

}  // namespace

TEST(KnownFoldersWin32, DataFolderIsUnderRoamingAppData) {
  const auto roaming = from_env("APPDATA");
  // An unset variable would leave a relative expected path, so the test stops here before
  // comparing anything.
  ASSERT_FALSE(roaming.empty());
  const auto folder = tvq::platform::app_data_folder().value();
  EXPECT_EQ(folder, roaming / "ZORV" / "Tessarin" / "data");
  // Path equality ignores which separator was used; the native text also pins the backslashes.
  EXPECT_TRUE(folder.native().ends_with(L"\\ZORV\\Tessarin\\data")) << folder;
  EXPECT_TRUE(folder.is_absolute());
}

TEST(KnownFoldersWin32, LogFolderIsUnderLocalAppData) {
  const auto local = from_env("LOCALAPPDATA");
  ASSERT_FALSE(local.empty());
  const auto folder = tvq::platform::app_log_folder().value();
  EXPECT_EQ(folder, local / "com.zorv.tessarin" / "logs");
  EXPECT_TRUE(folder.native().ends_with(L"\\com.zorv.tessarin\\logs")) << folder;
}

TEST(KnownFoldersWin32, HomeFollowsUserProfileElseTheProfileFolder) {
  tvq::testing::Sandbox sandbox;
  // The bytes C3 BC are UTF-8 for U+00FC, so a match shows the value was not read in an ANSI code
  // page.
  sandbox.set_env("USERPROFILE", "C:\\Users\\J\xC3\xBCrgen");
  EXPECT_EQ(tvq::platform::home_folder().value().native(), L"C:\\Users\\J\u00FCrgen");
  for (const std::optional<std::string>& value : {std::optional<std::string>(),
                                                 std::optional<std::string>("")}) {
    // Unset and empty must both lead to an existing folder.
    sandbox.set_env("USERPROFILE", value);
    const auto home = tvq::platform::home_folder();
    ASSERT_TRUE(home.has_value()) << home.error();
    EXPECT_TRUE(home->is_absolute()) << *home;
    EXPECT_TRUE(fs::is_directory(*home)) << *home;
  }
}
