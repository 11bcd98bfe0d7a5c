/*
 * Checks that reading an environment variable tells unset from empty, and that a sandbox points
 * the user folders into itself and leaves proxy variables unset. Both tests read through env_var,
 * so they see what the program would see.
 */
#include <gtest/gtest.h>

#include "platform/environment.h"
#include "testing/sandbox.h"

namespace fs = std::filesystem;

TEST(Environment, DistinguishesUnsetFromEmpty) {
  tvq::testing::Sandbox sandbox;
  // Unset first, so a value inherited from the shell cannot decide the result.
  sandbox.set_env("TVQ_TEST_VALUE", std::nullopt);
  EXPECT_EQ(tvq::platform::env_var("TVQ_TEST_VALUE"), std::nullopt);
  sandbox.set_env("TVQ_TEST_VALUE", "");
  EXPECT_EQ(tvq::platform::env_var("TVQ_TEST_VALUE"), std::optional<std::string>(""));
  sandbox.set_env("TVQ_TEST_VALUE", "a b");
  EXPECT_EQ(tvq::platform::env_var("TVQ_TEST_VALUE"), std::optional<std::string>("a b"));
}

TEST(Sandbox, PointsUserFoldersAwayAndClearsProxies) {
  tvq::testing::Sandbox sandbox;
  EXPECT_EQ(tvq::platform::env_var("HOME"), sandbox.home().string());
  EXPECT_EQ(tvq::platform::env_var("USERPROFILE"), sandbox.home().string());
  EXPECT_EQ(tvq::platform::env_var("CODEX_HOME"), sandbox.codex_home().string());
  EXPECT_EQ(tvq::platform::env_var("HTTPS_PROXY"), std::nullopt);
  // Names are case-sensitive on POSIX, so one upper-case and one lower-case spelling are checked.
  EXPECT_EQ(tvq::platform::env_var("no_proxy"), std::nullopt);
  EXPECT_TRUE(sandbox.root().string().starts_with(fs::temp_directory_path().string()));
}
