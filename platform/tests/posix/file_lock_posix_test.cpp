/*
 * Opening a lock file in an absent folder must fail with the bare ENOENT message, no path added.
 */
#include <gtest/gtest.h>

#include "platform/file_lock.h"
#include "testing/sandbox.h"

TEST(LockFilePosix, AMissingFolderIsTheSystemsText) {
  const auto missing =
      tvq::platform::LockFile::open(tvq::testing::make_temp_dir() / "no-such-folder" / "x.lock");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}
