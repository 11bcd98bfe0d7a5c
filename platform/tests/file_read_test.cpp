/*
 * Checks that read_regular_file returns the exact bytes of a file, whole or up to a limit, and
 * gives an error value for whatever is not a readable file. Failures are compared with a specific
 * error code where the tests fix one, and otherwise only for the absence of a value. Tests that
 * need links or a denying folder skip themselves where the system offers none.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/file_read.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace fs = std::filesystem;

namespace {

using tvq::platform::read_regular_file;

TEST(ReadRegularFile, ReadsTheWholeFile) {
  tvq::testing::Sandbox sandbox;
  std::string big(200'000, 'x');
  // A zero byte three quarters of the way in: code treating the content as a C string would stop
  // at 150,000 of the 200,000 bytes.
  big[150'000] = '\0';
  tvq::testing::write_file(sandbox.root() / "big", big);
  tvq::testing::write_file(sandbox.root() / "empty", "");
  EXPECT_EQ(read_regular_file(sandbox.root() / "big").value(), big);
  EXPECT_EQ(read_regular_file(sandbox.root() / "empty").value(), "");
}

TEST(ReadRegularFile, ReadsNoMoreThanAsked) {
  tvq::testing::Sandbox sandbox;
  const std::string big(200'000, 'x');
  tvq::testing::write_file(sandbox.root() / "big", big);
  EXPECT_EQ(read_regular_file(sandbox.root() / "big", 70'000).value(), big.substr(0, 70'000));
  // A limit of 0 is a successful empty read, and one above the size, 300,000 here, returns just
  // the 200,000 bytes there are.
  EXPECT_EQ(read_regular_file(sandbox.root() / "big", 0).value(), "");
  EXPECT_EQ(read_regular_file(sandbox.root() / "big", 300'000).value(), big);
  EXPECT_FALSE(read_regular_file(sandbox.root() / "missing", 10).has_value());
}

// Whatever stands at the name, the answer is an error value.
TEST(ReadRegularFile, AnythingButAFileIsAnError) {
  tvq::testing::Sandbox sandbox;
  const fs::path root = sandbox.root();
  fs::create_directories(root / "folder");
  EXPECT_EQ(read_regular_file(root / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_regular_file(root / "missing" / "deeper").error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(read_regular_file(root / "folder").has_value());
  // A 300-character name is beyond the 255 that common file systems allow, so the lookup itself
  // fails.
  EXPECT_FALSE(read_regular_file(root / std::string(300, 'n')).has_value());
}

TEST(ReadRegularFile, LinksThatLeadNowhere) {
  tvq::testing::Sandbox sandbox;
  const fs::path root = sandbox.root();
  tvq::testing::write_file(root / "target", "through the link");
  if (!tvq::testing::make_symlink(root / "target", root / "good", false)) GTEST_SKIP() << "no links here";
  // A link to itself never resolves, so following it must end in an error and not go on forever.
  ASSERT_TRUE(tvq::testing::make_symlink(root / "loop", root / "loop", false));
  ASSERT_TRUE(tvq::testing::make_symlink(root / "nothing", root / "dangling", false));
  // The overlong name is the link's target here, so making the link works and only following it
  // fails.
  ASSERT_TRUE(tvq::testing::make_symlink(std::string(300, 'n'), root / "long", false));
  EXPECT_EQ(read_regular_file(root / "good").value(), "through the link");
  EXPECT_FALSE(read_regular_file(root / "loop").has_value());
  EXPECT_EQ(read_regular_file(root / "dangling").error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(read_regular_file(root / "long").has_value());
}

TEST(ReadRegularFile, FolderThatDeniesEntry) {
  tvq::testing::Sandbox sandbox;
  const fs::path locked = sandbox.root() / "locked";
  tvq::testing::write_file(locked / "file", "secret");
  tvq::testing::DeniedFolder denied(locked);
  if (!denied.active()) GTEST_SKIP() << "no folder denies this test";
  EXPECT_EQ(read_regular_file(locked / "file").error(), std::errc::permission_denied);
}

}  // namespace
