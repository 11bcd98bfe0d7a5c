/*
 * Checks that the running program can be found and that replacing a program file either succeeds
 * completely or leaves the old one untouched. Small text files in a sandbox stand for the program
 * and its package.
 */
#include "src/platform/program_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;

TEST(ProgramFile, RunningProgramIsThisTestBinary) {
  const auto path = tvq::platform::running_program_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(fs::is_regular_file(*path));
  // Tied to the name of the test binary, so renaming that binary means changing this line.
  EXPECT_EQ(path->filename(), "tvq_platform_tests");
}

TEST(ProgramFile, ReplacementKeepsThePermissionsAndLeavesNothingBehind) {
  tvq::testing::Sandbox sandbox;
  const auto program = sandbox.root() / "bin" / "zorv-tessarin";
  const auto package = sandbox.root() / "download" / "package";
  tvq::testing::write_file(program, "old program");
  tvq::testing::write_file(package, "new program");
  // 0750 differs from the 0700 the temporary file is created with, so a mode that is not carried
  // over shows up.
  fs::permissions(program, fs::perms(0750), fs::perm_options::replace);

  ASSERT_FALSE(tvq::platform::replace_program_file(package, program));
  EXPECT_EQ(tvq::testing::read_file(program), "new program");
  EXPECT_EQ(fs::status(program).permissions(), fs::perms(0750));
  // One entry means that only the program is left; a forgotten temporary file would make two.
  EXPECT_EQ(std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(package));
}

TEST(ProgramFile, FailuresLeaveTheProgramAlone) {
  tvq::testing::Sandbox sandbox;
  const auto program = sandbox.root() / "bin" / "zorv-tessarin";
  tvq::testing::write_file(program, "old program");
  EXPECT_EQ(tvq::platform::replace_program_file(sandbox.root() / "missing", program),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(tvq::testing::read_file(program), "old program");
  EXPECT_EQ(std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()), 1);
  // Here the program to replace is missing, so the call fails at its first stat, before anything
  // is written.
  EXPECT_EQ(tvq::platform::replace_program_file(program, sandbox.root() / "nowhere" / "x"),
            std::errc::no_such_file_or_directory);
}

}  // namespace
