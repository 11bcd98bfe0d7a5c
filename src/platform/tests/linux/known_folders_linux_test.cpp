/*
 * Checks on Linux that the data and log folders follow an absolute XDG_DATA_HOME and otherwise
 * fall back to .local/share in the home folder.
 */
#include <gtest/gtest.h>

#include "src/platform/known_folders.h"
#include "testing/sandbox.h"

TEST(KnownFolders, FollowXdgDataHome) {
  tvq::testing::Sandbox sandbox;
  EXPECT_EQ(tvq::platform::app_data_folder().value(), sandbox.data_home() / "tessarin");
  EXPECT_EQ(tvq::platform::app_log_folder().value(),
            sandbox.data_home() / "com.zorv.tessarin" / "logs");
}

TEST(KnownFolders, UnsetOrRelativeXdgDataHomeFallsBackToHome) {
  tvq::testing::Sandbox sandbox;
  // Unset, empty and relative values must all give the same fallback, so a relative path is never
  // resolved against the current folder.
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
