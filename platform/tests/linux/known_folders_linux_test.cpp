/*
 * Checks where data, logs, cache and runtime files go under the XDG variables, and what replaces a
 * variable that is unset or relative. Sandbox supplies the starting environment, and the tests
 * then change single variables and ask for the folders again. The runtime folder gets stricter
 * checks than the others: it must be created with mode 0700, and anything unsuitable already at
 * its place must lead to an error.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/known_folders.h"
#include "testing/sandbox.h"

TEST(KnownFolders, FollowXdgDataHome) {
  tvq::testing::Sandbox sandbox;
  EXPECT_EQ(tvq::platform::app_data_folder().value(), sandbox.data_home() / "tessarin");
  EXPECT_EQ(tvq::platform::app_log_folder().value(),
            sandbox.data_home() / "com.zorv.tessarin" / "logs");
}

TEST(KnownFolders, UnsetOrRelativeXdgDataHomeFallsBackToHome) {
  tvq::testing::Sandbox sandbox;
  // None of these values is an absolute path, so each must lead to the same fallback below the
  // home folder.
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("relative/share")}) {
    sandbox.set_env("XDG_DATA_HOME", value);
    EXPECT_EQ(tvq::platform::app_data_folder().value(),
              sandbox.home() / ".local" / "share" / "tessarin");
    EXPECT_EQ(tvq::platform::app_log_folder().value(),
              sandbox.home() / ".local" / "share" / "com.zorv.tessarin" / "logs");
  }
}

TEST(KnownFolders, LocalDataAndCacheFollowTheirXdgVariables) {
  tvq::testing::Sandbox sandbox;
  EXPECT_EQ(tvq::platform::local_data_folder().value(), sandbox.data_home() / "tessarin");
  EXPECT_EQ(tvq::platform::local_cache_folder().value(), sandbox.home() / ".cache" / "tessarin");
  sandbox.set_env("XDG_CACHE_HOME", sandbox.root().string() + "/cache");
  EXPECT_EQ(tvq::platform::local_cache_folder().value(), sandbox.root() / "cache" / "tessarin");
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    sandbox.set_env("XDG_CACHE_HOME", value);
    // Both variables change together, so each round checks the cache and the data fallback at
    // once.
    sandbox.set_env("XDG_DATA_HOME", value);
    EXPECT_EQ(tvq::platform::local_cache_folder().value(), sandbox.home() / ".cache" / "tessarin");
    EXPECT_EQ(tvq::platform::local_data_folder().value(), sandbox.home() / ".local" / "share" / "tessarin");
  }
}

TEST(PrivateRuntimeFolder, UnderXdgRuntimeDirElseAPerUserTemporaryFolder) {
  tvq::testing::Sandbox sandbox;
  const auto expected_runtime = sandbox.runtime_dir() / "com.zorv.tessarin";
  EXPECT_EQ(tvq::platform::private_runtime_folder().value(), expected_runtime);
  struct stat info {};
  // lstat does not follow links, so the mode checked below belongs to the folder itself.
  ASSERT_EQ(::lstat(expected_runtime.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // The temporary folder moves into the sandbox before XDG_RUNTIME_DIR is taken away, which keeps
  // the fallback out of the machine's shared one.
  sandbox.set_temp_folder(sandbox.root() / "tmp");
  std::filesystem::create_directories(sandbox.root() / "tmp");
  for (std::optional<std::string> value : {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    sandbox.set_env("XDG_RUNTIME_DIR", value);
    // The user id in the name keeps users who share a temporary folder apart. The second round
    // finds the folder made by the first and must accept it.
    const auto folder = sandbox.root() / "tmp" / ("com.zorv.tessarin-" + std::to_string(::getuid()));
    EXPECT_EQ(tvq::platform::private_runtime_folder().value(), folder);
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

// Someone else may have put something at the predictable name first.
TEST(PrivateRuntimeFolder, RefusesWhatOthersPutInItsPlace) {
  namespace fs = std::filesystem;
  tvq::testing::Sandbox sandbox;
  sandbox.set_env("XDG_RUNTIME_DIR", std::nullopt);
  sandbox.set_temp_folder(sandbox.root() / "tmp");
  const auto folder = sandbox.root() / "tmp" / ("com.zorv.tessarin-" + std::to_string(::getuid()));
  const auto elsewhere = sandbox.root() / "elsewhere";
  fs::create_directories(elsewhere);
  // The link's target gets mode 0700, so only the link itself can be the reason for the refusal
  // below.
  fs::permissions(elsewhere, fs::perms::owner_all);
  fs::create_directories(sandbox.root() / "tmp");

  fs::create_directory_symlink(elsewhere, folder);  // a link to a private folder
  EXPECT_FALSE(tvq::platform::private_runtime_folder().has_value());
  // Each obstacle is removed before the next is put in place, as they all use the same name.
  fs::remove(folder);
  tvq::testing::write_file(folder, "");  // a file
  EXPECT_FALSE(tvq::platform::private_runtime_folder().has_value());
  fs::remove(folder);
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::all);  // a folder others may enter
  EXPECT_FALSE(tvq::platform::private_runtime_folder().has_value());
  // Giving a folder to another user takes root's rights, so other users skip this case.
  if (::geteuid() == 0) {
    // Back to 0700, so that the owner is the only thing wrong with the folder.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);  // another user's
    EXPECT_FALSE(tvq::platform::private_runtime_folder().has_value());
  }
}
