// A skin store whose folder name is not UTF-8 cannot be named in the status
// record: the status command answers the writer's refusal instead. Linux
// names are bytes, so the store's default folder can carry one.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "src/tests/command_world.h"
#include "testing/non_utf8_path.h"
#include "testing/sandbox.h"

namespace theme_status_linux_test {

TEST(ThemeStatusOnLinux, AStoreFolderThatIsNotUtf8FailsTheAnswer) {
  tvq::testing::Sandbox sandbox;
  const auto data_home = tvq::testing::non_utf8_path(sandbox.root(), "share");
  sandbox.set_env("XDG_DATA_HOME", data_home.string());
  tvq::test::CommandWorld world;
  const auto outcome = world.call("codex_theme_status");
  ASSERT_TRUE(outcome.answer);
  EXPECT_EQ(*outcome.answer, tvq::test::err_text("path contains invalid UTF-8 characters"));
}

}  // namespace theme_status_linux_test
