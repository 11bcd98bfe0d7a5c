/*
 * Checks how the application's folders are derived. With usable variables, the data, log, cache
 * and home folders are built from APPDATA, LOCALAPPDATA and USERPROFILE, which the sandbox
 * redirects. With unusable ones, the same folders must come from the shell, so shell_folder asks
 * Windows directly for the values to compare with.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include "platform/known_folders.h"
#include "testing/sandbox.h"

namespace fs = std::filesystem;

namespace {

// Gives an empty path on failure. The text is copied into the path before it is freed, and freeing
// is right after a failure too, as the shell leaves that to the caller in both cases and a null
// pointer is ignored.
fs::path shell_folder(const KNOWNFOLDERID& id) {
  PWSTR raw = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
  fs::path folder = SUCCEEDED(result) ? fs::path(raw) : fs::path();
  CoTaskMemFree(raw);
  return folder;
}

}  // namespace

TEST(KnownFoldersWin32, FollowTheSandboxedVariables) {
  tvq::testing::Sandbox sandbox;
  EXPECT_EQ(tvq::platform::app_data_folder().value(),
            sandbox.roaming_app_data() / "ZORV" / "Tessarin" / "data");
  EXPECT_EQ(tvq::platform::legacy_app_data_folder().value(),
            sandbox.roaming_app_data() / "hollin07" / "tessarinapp" / "data");
  EXPECT_EQ(tvq::platform::local_app_data_folder().value(), sandbox.local_app_data());
  EXPECT_EQ(tvq::platform::app_log_folder().value(),
            sandbox.local_app_data() / "com.zorv.tessarin" / "logs");
  EXPECT_EQ(tvq::platform::home_folder().value(), sandbox.home());
  // The local folders lie outside the roaming data folder.
  EXPECT_EQ(tvq::platform::local_data_folder().value(), sandbox.local_app_data() / "ZORV" / "Tessarin" / "data");
  EXPECT_EQ(tvq::platform::local_cache_folder().value(), sandbox.local_app_data() / "ZORV" / "Tessarin" / "cache");
  // Path comparison treats both slashes as equal, so the raw text is compared to make sure that
  // only backslashes are used.
  EXPECT_TRUE(tvq::platform::app_data_folder()->native().ends_with(L"\\ZORV\\Tessarin\\data"));
}

TEST(KnownFoldersWin32, NonAsciiVariables) {
  tvq::testing::Sandbox sandbox;
  sandbox.set_env("USERPROFILE", "C:\\Users\\J\xC3\xBCrgen");
  sandbox.set_env("APPDATA", "C:\\Users\\J\xC3\xBCrgen\\AppData\\Roaming");
  // The sandbox is given UTF-8 and the path must hold UTF-16: the bytes C3 BC become the single
  // character 00FC.
  EXPECT_EQ(tvq::platform::home_folder().value().native(), L"C:\\Users\\J\u00FCrgen");
  EXPECT_EQ(tvq::platform::app_data_folder().value().native(),
            L"C:\\Users\\J\u00FCrgen\\AppData\\Roaming\\ZORV\\Tessarin\\data");
}

TEST(KnownFoldersWin32, UnsetEmptyOrRelativeVariablesFallBackToTheShell) {
  tvq::testing::Sandbox sandbox;
  const auto roaming = shell_folder(FOLDERID_RoamingAppData);
  const auto local = shell_folder(FOLDERID_LocalAppData);
  const auto profile = shell_folder(FOLDERID_Profile);
  // An empty answer from the shell would make the comparisons below meaningless, so the test stops
  // here.
  ASSERT_FALSE(roaming.empty() || local.empty() || profile.empty());
  // Four kinds of unusable value: unset, empty, relative, and "C:folder", which names a drive but
  // no root and so depends on that drive's current folder.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative\\folder"), std::optional<std::string>("C:folder")}) {
    // All three variables change together, so no folder can be derived from another one that is
    // still good.
    for (const char* name : {"APPDATA", "LOCALAPPDATA", "USERPROFILE"}) sandbox.set_env(name, value);
    EXPECT_EQ(tvq::platform::app_data_folder().value(), roaming / "ZORV" / "Tessarin" / "data");
    EXPECT_EQ(tvq::platform::app_log_folder().value(), local / "com.zorv.tessarin" / "logs");
    EXPECT_EQ(tvq::platform::home_folder().value(), profile);
  }
}
