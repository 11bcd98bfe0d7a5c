/*
 * Checks that an opener hands its target to a program unchanged and turns each way the program can
 * fail into an error text. Small programs written into the Sandbox take the place of a real
 * opener, so nothing is opened on the desktop.
 */
#include <gtest/gtest.h>

#include "platform/opener.h"
#include "testing/recording_program.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
using tvq::platform::program_opener;

TEST(ProgramOpener, StartsTheProgramWithTheTargetAsItsOnlyArgument) {
  tvq::testing::Sandbox sandbox;
  const auto stand_in = tvq::testing::write_recording_program(sandbox.root());
  auto opener = program_opener(stand_in.program);
  // Nothing in the target is read by a shell: quotes, spaces and $(...) arrive as they are.
  const std::string url = "https://example.com/a b?q='x'&r=$(touch pwned);`id`";
  ASSERT_TRUE(opener->open_url(url).has_value());
  ASSERT_TRUE(opener->open_path(sandbox.root() / "My Logs").has_value());
  EXPECT_EQ(stand_in.calls(), (std::vector<std::string>{url, (sandbox.root() / "My Logs").string()}));
  // A shell would have run "touch pwned" and left this file in the current folder.
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST(ProgramOpener, ReportsTheProgramsRefusal) {
  tvq::testing::Sandbox sandbox;
  const auto stand_in = tvq::testing::write_recording_program(sandbox.root());
  auto opener = program_opener(stand_in.program);
  const auto refused = opener->open_url("https://refuse.example/");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "stand-in opener exited with status 4");
}

TEST(ProgramOpener, ReportsAProgramThatCannotStart) {
  tvq::testing::Sandbox sandbox;
  // Nothing exists at this path; the error names only the file, not its folder.
  auto opener = program_opener(sandbox.root() / "no-such-opener");
  const auto refused = opener->open_path(sandbox.root());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "no-such-opener could not be started: No such file or directory");
}

TEST(ProgramOpener, ReportsAProgramEndedBySignal) {
  tvq::testing::Sandbox sandbox;
  const auto program = sandbox.root() / "killed";
  // $$ is the script's own process id, so it ends itself by SIGTERM, which is signal 15.
  tvq::testing::write_file(program, "#!/bin/sh\nkill -TERM $$\n");
  // Without the execute permission the program could not start, and a different error would be
  // tested.
  fs::permissions(program, fs::perms::owner_all);
  const auto refused = program_opener(program)->open_url("https://example.com/");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "killed ended by signal 15");
}

}  // namespace
