// A manager killed outright takes the tools it runs along: each is forked
// by one thread that lives as long as the manager and dies with it, even
// when the thread that asked for it ended long before. Programs started to
// outlive their handle (Codex, the routing service) stay.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/path_text.h"
#include "platform/process.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<pid_t> pids_in(const fs::path& file) {
  std::vector<pid_t> pids;
  std::error_code ec;
  if (!fs::exists(file, ec)) return pids;
  std::istringstream lines(tvq::testing::read_file(file));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) pids.push_back(static_cast<pid_t>(std::stol(line)));
  }
  return pids;
}

// Waits for the end of a process that is not our child (a zombie counts as
// ended); false when it is still running after `limit`.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd ended{fd, POLLIN, 0};
  const int ready = ::poll(&ended, 1, static_cast<int>(limit.count()));
  ::close(fd);
  return ready == 1;
}

TEST(ProcessDeathLinux, ToolsDieWithAKilledManagerAndDetachedProgramsStay) {
  tvq::testing::Sandbox sandbox;
  const fs::path file = sandbox.root() / "runner-pids.txt";
  tvq::platform::ProcessCommand command;
  command.program = tvq::testing::test_child_program();
  command.args = {"runner",  tvq::platform::path_to_utf8(file), "tool", "runner", tvq::platform::path_to_utf8(file),
                  "detached", "echo", "ready", "sleep", "600000"};
  auto manager = tvq::platform::Child::start(command);
  ASSERT_TRUE(manager) << manager.error();
  // "ready" comes once both are started.
  std::string out;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  while (out.find("ready") == std::string::npos && std::chrono::steady_clock::now() < give_up) {
    manager->pump_output(50ms);
    out += manager->take_stdout();
  }
  const auto pids = pids_in(file);
  ASSERT_EQ(pids.size(), 2u) << out;
  const pid_t tool = pids[0];
  const pid_t detached = pids[1];
  // Both outlived the thread that started them.
  EXPECT_TRUE(tvq::testing::process_alive(static_cast<unsigned long>(tool)));
  ASSERT_TRUE(tvq::testing::process_alive(static_cast<unsigned long>(detached)));

  ::kill(static_cast<pid_t>(manager->id()), SIGKILL);
  manager->reap();
  EXPECT_TRUE(ends_within(tool, 60s)) << "the tool outlived the killed manager";
  EXPECT_TRUE(tvq::testing::process_alive(static_cast<unsigned long>(detached)));
  ::kill(detached, SIGKILL);
  EXPECT_TRUE(ends_within(detached, 60s));
}

}  // namespace
