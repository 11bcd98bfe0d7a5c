/*
 * Checks which folder a file picker or a save starts in, by adding and removing candidate folders
 * and environment variables in a sandbox and asking again after each change. The fallbacks are
 * tried in a fixed order, and a folder that does not exist is passed over.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "src/commands/start_folders.h"
#include "platform/path_text.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using tvq::commands::downloads_dir;
using tvq::commands::mac_applications_dir;
using tvq::commands::picker_initial_dir;

TEST(StartFolders, PickerStartsAtTheFolderItsParentOrTheInstallRoot) {
  tvq::testing::Sandbox sandbox;
  const fs::path root = sandbox.root();
  fs::create_directories(root / "Codex");
  tvq::testing::write_file(root / "file.txt", "x");
  const fs::path install_root = root / "install-root";
  EXPECT_EQ(picker_initial_dir(root / "Codex", install_root), root / "Codex");
  EXPECT_EQ(picker_initial_dir(root / "Codex" / "not-yet", install_root), root / "Codex");
  EXPECT_EQ(picker_initial_dir(root / "file.txt", install_root), root);
  // Only one step up is tried: gone is missing too, so the install root is used although root
  // itself exists.
  EXPECT_EQ(picker_initial_dir(root / "gone" / "deeper", install_root), install_root);
  EXPECT_EQ(picker_initial_dir("", install_root), install_root);
  // A name of 300 characters exceeds the 255 that common file systems allow, so the lookup itself
  // fails. That must lead to the fallback, not to an exception.
  EXPECT_EQ(picker_initial_dir(root / std::string(300, 'n') / "x", install_root), install_root);
}

TEST(StartFolders, DownloadsFromHomeElseUserProfileElseTheCurrentFolder) {
  tvq::testing::Sandbox sandbox;
  const fs::path profile = sandbox.root() / "profile";
  fs::create_directories(profile / "Downloads");
  sandbox.set_env("USERPROFILE", tvq::platform::path_to_utf8(profile));
  // The profile already has a Downloads folder here, yet it is not used: USERPROFILE counts only
  // once HOME is unset, as the later steps show.
  EXPECT_EQ(downloads_dir(), fs::current_path()) << "HOME has no Downloads folder";
  fs::create_directories(sandbox.home() / "Downloads");
  EXPECT_EQ(downloads_dir(), sandbox.home() / "Downloads");
  sandbox.set_env("HOME", std::nullopt);
  EXPECT_EQ(downloads_dir(), profile / "Downloads");
  sandbox.set_env("USERPROFILE", std::nullopt);
  EXPECT_EQ(downloads_dir(), fs::current_path());
}

TEST(StartFolders, MacApplications) {
  tvq::testing::Sandbox sandbox;
  // The system folder wins where it exists, so the fallbacks below can be checked only on machines
  // without it.
  if (fs::is_directory("/Applications")) {
    EXPECT_EQ(mac_applications_dir(), fs::path("/Applications"));
    return;
  }
  EXPECT_EQ(mac_applications_dir(), fs::current_path());
  fs::create_directories(sandbox.home() / "Applications");
  EXPECT_EQ(mac_applications_dir(), sandbox.home() / "Applications");
}

}  // namespace
