// The process table with real processes (the test child program).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/process_table.h"
#include "platform/path_text.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace {

using namespace std::chrono_literals;
namespace platform = tvq::platform;

// Hands the steps to the test child as its arguments and discards its output, so no test here has
// to pump pipes. A failed start throws, and gtest reports that as a failure of the calling test.
platform::Child start_child(std::vector<std::string> steps) {
  platform::ProcessCommand command;
  command.program = tvq::testing::test_child_program();
  command.args = std::move(steps);
  command.output = platform::ProcessCommand::Output::discard;
  auto child = platform::Child::start(command);
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

// The child's exit status once it has ended, within 20 s.
std::optional<platform::ExitStatus> wait_end(platform::Child& child) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < give_up) {
    auto ended = child.try_wait();
    // The answer has two layers: the outer one is empty when the query failed, the inner one while
    // the child still runs. Both cases lead to another try until the time is up.
    if (ended && *ended) return **ended;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

// Asks through the opened process and leaves the Child alone, so its exit status stays there for a
// later wait_end. Kinds other than Exited count as not ended yet.
bool eventually_exited(const platform::OpenedProcess& process) {
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (process.wait_zero().kind == platform::ZeroWait::Kind::Exited) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ProcessTable, ListsThisProcessAndAChild) {
  auto child = start_child({"sleep", "60000"});
  const auto ids = platform::list_process_ids();
  ASSERT_TRUE(ids) << ids.error().os_text;
  EXPECT_NE(std::ranges::find(*ids, platform::current_process_id()), ids->end());
  EXPECT_NE(std::ranges::find(*ids, child.id()), ids->end());
  child.kill_tree();
  child.reap();
}

TEST(ProcessTable, OpenedChildShowsItsImageAndEndsWhenTerminated) {
  auto child = start_child({"sleep", "60000"});
  // The second argument asks for the right to terminate, which can_terminate reports back; the
  // next test passes false and expects the opposite.
  auto opened = platform::OpenedProcess::open(child.id(), true);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->pid(), child.id());
  EXPECT_TRUE(opened->can_terminate());
  const auto image = opened->image_path();
  ASSERT_TRUE(image);
  // Compares the files themselves, so another spelling of the same path still passes.
  EXPECT_TRUE(std::filesystem::equivalent(*image, tvq::testing::test_child_program())) << image->string();
  EXPECT_EQ(opened->wait_zero().kind, platform::ZeroWait::Kind::Running);

  ASSERT_TRUE(opened->terminate(1));
  EXPECT_TRUE(eventually_exited(*opened));
  const auto status = wait_end(child);
  ASSERT_TRUE(status);
#ifdef _WIN32
  // On Windows the argument of terminate becomes the exit code. On POSIX the end shows as the
  // signal that caused it, so there is no code to compare.
  EXPECT_EQ(status->code, 1);
#else
  EXPECT_EQ(status->signal, SIGKILL);
#endif
  child.reap();
}

TEST(ProcessTable, EndedProcessReadsAsExitedAndHasNoImage) {
  auto child = start_child({"sleep", "60000"});
  auto opened = platform::OpenedProcess::open(child.id(), false);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->can_terminate());
  child.kill_tree();
  // Not yet reaped: a zombie has ended all the same.
  EXPECT_TRUE(eventually_exited(*opened));
#ifndef _WIN32
  EXPECT_FALSE(opened->image_path());
#endif
  child.reap();
}

TEST(ProcessTable, PoliteCloseReachesTheProgram) {
  TVQ_SKIP_UNDER_WINE("a window-less Wine session delivers no WM_CLOSE to the test child's hidden window");
  tvq::testing::Sandbox sandbox;
  const auto ready = sandbox.root() / "watching";
  // The child makes the marker file only after its close-mode step, so once the file exists a
  // close request can no longer come too early.
  auto child = start_child({"close-mode", "end", "truncate", platform::path_to_utf8(ready), "wait-close", "30000",
                            "exit", "7"});
  // Opened without the right to terminate: a polite close must work without it.
  auto opened = platform::OpenedProcess::open(child.id(), false);
  ASSERT_TRUE(opened);
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  opened->request_close();
  const auto status = wait_end(child);
  ASSERT_TRUE(status);
  // The steps would end with code 7 if the wait simply ran out, so 0 shows that the close request
  // ended the child.
  EXPECT_EQ(status->code, 0);
  child.reap();
}

}  // namespace
