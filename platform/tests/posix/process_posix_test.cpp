#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace {

using namespace std::chrono_literals;

TEST(ProcessPosix, AChildEndedByASignalReportsItInsteadOfACode) {
  tvq::testing::Sandbox sandbox;
  tvq::platform::ProcessCommand command;
  command.program = tvq::testing::test_child_program();
  command.args = {"sleep", "600000"};
  auto child = tvq::platform::Child::start(command);
  ASSERT_TRUE(child) << child.error();
  child->kill_tree();
  std::optional<tvq::platform::ExitStatus> status;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!status && std::chrono::steady_clock::now() < give_up) {
    status = child->try_wait().value_or(std::nullopt);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (tvq::platform::ExitStatus{std::nullopt, SIGKILL}));
  child->reap();
}

// A launched program that outlives its handle is still reaped when it ends:
// no zombie stays behind per launch.
TEST(ProcessPosix, DroppedDetachedChildIsReapedWhenItEnds) {
  tvq::testing::Sandbox sandbox;
  tvq::platform::ProcessCommand command;
  command.program = tvq::testing::test_child_program();
  command.args = {"sleep", "300"};
  command.detached = true;
  command.output = tvq::platform::ProcessCommand::Output::discard;
  std::uint32_t pid = 0;
  {
    auto child = tvq::platform::Child::start(command);
    ASSERT_TRUE(child) << child.error();
    pid = child->id();
  }
  const auto entry = std::filesystem::path("/proc") / std::to_string(pid);
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (std::filesystem::exists(entry) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(std::filesystem::exists(entry));
}

// The child starts with default dispositions of the standard signals and an empty mask even
// when ours differ, and in a process group of its own.
TEST(ProcessPosix, ChildGetsItsOwnGroupAndDefaultSignals) {
  tvq::testing::Sandbox sandbox;
  tvq::platform::ProcessCommand command;
  command.program = "sh";
  // The masks are read by the child itself, through exec: the shell blocks
  // every signal while it waits for a command it started, so its own status
  // read from another process shows a full mask now and then.
  command.args = {"-c", "cut -d' ' -f5 /proc/$$/stat; exec grep -E '^(SigIgn|SigBlk)' /proc/self/status"};
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  auto previous_pipe = std::signal(SIGPIPE, SIG_IGN);
  auto child = tvq::platform::Child::start(command);
  std::signal(SIGPIPE, previous_pipe);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(child) << child.error();
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (!(child->output_closed() && child->try_wait().value_or(std::nullopt)) &&
         std::chrono::steady_clock::now() < give_up) {
    child->pump_output(50ms);
  }
  child->reap();
  const std::string out = child->take_stdout();
  EXPECT_NE(out.find(std::to_string(child->id())), std::string::npos) << out;
  // Signals 1 to 31; glibc keeps its two internal real-time signals ignored.
  const auto ignored = out.find("SigIgn:\t");
  ASSERT_NE(ignored, std::string::npos) << out;
  EXPECT_EQ(std::stoull(out.substr(ignored + 8, 16), nullptr, 16) & 0x7fffffffULL, 0u) << out;
  EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
}

}  // namespace

namespace {

// A descriptor of ours without close-on-exec does not reach the child. Were
// the pipe's write end inherited, the read below would wait for the child's
// end.
TEST(ProcessPosix, ChildInheritsOnlyItsStandardDescriptors) {
  tvq::testing::Sandbox sandbox;
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  tvq::platform::ProcessCommand command;
  command.program = tvq::testing::test_child_program();
  command.args = {"sleep", "20000"};
  auto child = tvq::platform::Child::start(command);
  ASSERT_TRUE(child) << child.error();
  ::close(ends[1]);
  char byte = 0;
  EXPECT_EQ(::read(ends[0], &byte, 1), 0);
  ::close(ends[0]);
}

}  // namespace
