#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/sandbox.h"

namespace fs = std::filesystem;

// A forked child stands for a test process: it makes a folder, exits
// normally, and its folder must be gone while the parent's stays.
TEST(MakeTempDir, FoldersGoWhenTheProcessThatMadeThemEnds) {
  const fs::path parents = tvq::testing::make_temp_dir("tvq-made-by-parent");
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(channel[0]);
    const std::string own = tvq::testing::make_temp_dir("tvq-made-by-child").string();
    const bool sent = ::write(channel[1], own.data(), own.size()) == static_cast<ssize_t>(own.size());
    ::close(channel[1]);
    std::exit(sent ? 0 : 1);
  }
  ::close(channel[1]);
  std::string childs;
  char buffer[256];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) childs.append(buffer, got);
  ::close(channel[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ASSERT_TRUE(childs.starts_with((fs::temp_directory_path() / "tvq-made-by-child-").string())) << childs;
  EXPECT_FALSE(fs::exists(childs));
  EXPECT_TRUE(fs::is_directory(parents));
}
