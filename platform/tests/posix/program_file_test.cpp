/*
 * Covers finding the running program's file, replacing a program with a package, and turning this
 * process into another program. A package is filled through an open handle, and the replacement
 * reads from that handle, not from the package's path. The exec tests check an order of events:
 * the callback that lets go of resources runs only once the program is able to start.
 */
#include "platform/program_file.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using tvq::platform::PackageFile;

TEST(ProgramFile, RunningProgramIsThisTestBinary) {
  const auto path = tvq::platform::running_program_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(fs::is_regular_file(*path));
  // Tied to the name the build gives this test binary, so renaming the target means changing it
  // here too.
  EXPECT_EQ(path->filename(), "tvq_platform_tests");
}

// The package is moved out, so the caller owns the open file. EXPECT is used because ASSERT needs
// a function that returns void.
PackageFile package_with(const fs::path& path, std::string_view bytes) {
  auto package = PackageFile::create(path);
  EXPECT_TRUE(package.has_value());
  EXPECT_FALSE(package->append(bytes));
  return std::move(*package);
}

TEST(PackageFile, CreatedNewOwnerOnlyAndNeverThroughALink) {
  tvq::testing::Sandbox sandbox;
  const auto path = sandbox.root() / "package";
  const auto package = package_with(path, "abc");
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
  // The name is already taken by the package above, so a second create must fail instead of
  // emptying it.
  EXPECT_EQ(PackageFile::create(path).error(), std::errc::file_exists);
  fs::create_symlink(sandbox.root() / "elsewhere", sandbox.root() / "link");
  // The link dangles: a create that followed it would make "elsewhere", which the next check rules
  // out.
  EXPECT_FALSE(PackageFile::create(sandbox.root() / "link").has_value());
  EXPECT_FALSE(fs::exists(sandbox.root() / "elsewhere"));
}

// The name may change hands after the download; the open file does not.
TEST(ProgramFile, ReplacementCopiesTheOpenPackageNotWhatItsNameNowHolds) {
  tvq::testing::Sandbox sandbox;
  const auto program = sandbox.root() / "bin" / "zorv-tessarin";
  tvq::testing::write_file(program, "old program");
  // Differs from the package's own 0600, so the check below shows that the mode is carried over
  // from the old program.
  fs::permissions(program, fs::perms(0750), fs::perm_options::replace);
  const auto path = sandbox.root() / "download" / "package";
  fs::create_directories(path.parent_path());
  const auto package = package_with(path, "verified program");
  // Removing the name leaves the open file's content intact; what is written next is a different
  // file under the same path.
  fs::remove(path);
  tvq::testing::write_file(path, "swapped in later");

  ASSERT_FALSE(tvq::platform::replace_program_file(package, program));
  EXPECT_EQ(tvq::testing::read_file(program), "verified program");
  EXPECT_EQ(fs::status(program).permissions(), fs::perms(0750));
  // One entry means that no temporary or backup file stays beside the program.
  EXPECT_EQ(std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()), 1);
}

TEST(ProgramFile, FailuresLeaveTheProgramAlone) {
  tvq::testing::Sandbox sandbox;
  const auto program = sandbox.root() / "bin" / "zorv-tessarin";
  tvq::testing::write_file(program, "old program");
  const auto package = package_with(sandbox.root() / "package", "new");
  EXPECT_EQ(tvq::platform::replace_program_file(package, sandbox.root() / "nowhere" / "x"),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(tvq::testing::read_file(program), "old program");
  EXPECT_EQ(std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()), 1);
}

// A program that cannot start keeps what the running one holds.
TEST(ExecProgram, NothingIsLetGoBeforeTheProgramCanRun) {
  tvq::testing::Sandbox sandbox;
  const auto not_runnable = sandbox.root() / "plain";
  tvq::testing::write_file(not_runnable, "#!/bin/sh\n");
  fs::create_directories(sandbox.root() / "folder");
  // Three ways to fail: no such file, a plain file not marked executable, and a folder.
  for (const auto& program : {sandbox.root() / "missing", not_runnable, sandbox.root() / "folder"}) {
    bool released = false;
    const auto failure = tvq::platform::exec_program(program, {"x"}, [&] { released = true; });
    EXPECT_FALSE(failure.released) << program;
    EXPECT_FALSE(released) << program;
    EXPECT_NE(failure.error.find(program.string()), std::string::npos) << failure.error;
  }
}

TEST(ExecProgram, RunsTheProgramInThisProcessAfterLettingGo) {
  // A successful exec never returns, so it is tried in a forked child while the parent collects
  // the status. With sh -c, the argument after the script becomes $0, so "exit $0" ends with 7; 90
  // or 91 would mean that the exec came back.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int released = 0;
    (void)tvq::platform::exec_program("/bin/sh", {"sh", "-c", "exit $0", "7"}, [&] { released = 1; });
    ::_exit(released ? 90 : 91);  // only reached when the exec failed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
}

}  // namespace
