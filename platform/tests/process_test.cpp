// The process seam with real children (the test child program).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/path_text.h"
#include "platform/process.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace process_test {

namespace {

using namespace std::chrono_literals;
using tvq::platform::Child;
using tvq::platform::ProcessCommand;

// Leaves input and output at their defaults; tests that need a pipe for input or no output change
// the returned command before starting it.
ProcessCommand child_command(std::vector<std::string> steps) {
  ProcessCommand command;
  command.program = tvq::testing::test_child_program();
  command.args = std::move(steps);
  return command;
}

// What run_to_end collected. The code is empty when the child did not end in time, and also when
// its exit status carries no code.
struct Finished {
  std::optional<std::int32_t> code;
  std::string out;
  std::string err;
};

// Pumps until the child has ended and its pipes are closed, within 60 s.
Finished run_to_end(Child& child) {
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  std::optional<tvq::platform::ExitStatus> status;
  while (std::chrono::steady_clock::now() < give_up) {
    // Pumping must go on while waiting, since a child blocked on a full pipe would never end. The
    // 50 ms also pace the loop, which has no sleep of its own.
    child.pump_output(50ms);
    auto ended = child.try_wait();
    EXPECT_TRUE(ended) << ended.error();
    // Both conditions are needed: a child can be gone while its last output still sits in the
    // pipe, and stopping at the exit status alone could lose that tail.
    if (ended && *ended && child.output_closed()) {
      status = **ended;
      break;
    }
  }
  EXPECT_TRUE(status) << "the child did not end";
  // Reaping comes before the output is taken, so what was pumped has to stay in the Child past
  // this call.
  child.reap();
  return {status ? status->code : std::nullopt, child.take_stdout(), child.take_stderr()};
}

// Reads one process id per line. Empty lines are skipped because stoul throws on them.
std::vector<unsigned long> read_pids(const std::filesystem::path& file) {
  std::vector<unsigned long> pids;
  std::istringstream lines(tvq::testing::read_file(file));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) pids.push_back(std::stoul(line));
  }
  return pids;
}

// Asks once more after the deadline, so a condition that came true during the last sleep still
// counts and a limit of zero still gets one check.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

TEST(Process, CapturesOutputAndExitCode) {
  tvq::testing::Sandbox sandbox;
  auto child = Child::start(child_command({"echo", "hello", "stderr", "3", "exit", "7"}));
  ASSERT_TRUE(child) << child.error();
  auto done = run_to_end(*child);
  // Dropping the carriage returns lets one expected text fit both kinds of line ending.
  std::erase(done.out, '\r');
  EXPECT_EQ(done.code, 7);
  EXPECT_EQ(done.out, "hello\n");
  // The stderr step takes a count: 3 gives three x characters and no line break.
  EXPECT_EQ(done.err, "xxx");
}

TEST(Process, PassesArgumentsExactly) {
  tvq::testing::Sandbox sandbox;
  // Each entry is a known trap for quoting: an empty argument, blanks, inner quotes, line breaks,
  // tabs and text beyond ASCII. On Windows the arguments travel as one command line, where a
  // backslash before a closing quote would escape that quote if it were not doubled.
  const std::vector<std::string> awkward{"",        "a b",         "say \"hi\"", "C:\\dir x\\", "two\nlines",
                                         "tab\tx",  "\\\\srv\\s\\", "caf\xC3\xA9", "'\xE2\x80\x99'"};
  std::vector<std::string> steps{"args"};
  steps.insert(steps.end(), awkward.begin(), awkward.end());
  // The child reads its remaining arguments as steps: end it before them.
  steps.insert(steps.begin() + 1, {"exit", "0"});
  auto child = Child::start(child_command(steps));
  ASSERT_TRUE(child) << child.error();
  const auto done = run_to_end(*child);
  // The child prints each argument as hex on a line of its own, so a line break inside an argument
  // cannot split it: "a b" arrives as 612062. The empty argument gives an empty line, which
  // getline keeps.
  std::vector<std::string> hex_lines;
  std::istringstream lines(done.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.ends_with('\r')) line.pop_back();
    hex_lines.push_back(line);
  }
  std::vector<std::string> expected;
  // Runs over steps and not over awkward, because the child prints its whole argument list, with
  // "args", "exit" and "0" in front.
  for (const auto& arg : steps) {
    std::string hex;
    for (const unsigned char c : arg) hex += fmt::format("{:02x}", c);
    expected.push_back(hex);
  }
  EXPECT_EQ(hex_lines, expected);
}

TEST(Process, AppliesEnvironmentChanges) {
  tvq::testing::Sandbox sandbox;
  // Set in our own environment first, so that the child would inherit it; only the nullopt entry
  // below can make it unset.
  sandbox.set_env("TVQ_DROPPED", "present");
  auto command = child_command({"env", "TVQ_ADDED", "env", "TVQ_DROPPED", "env", "TVQ_EMPTY"});
  // An entry without a value removes the variable, while an empty string sets it to empty. The
  // child's output must tell the two apart.
  command.env = {{"TVQ_ADDED", "v\xC3\xA9"}, {"TVQ_DROPPED", std::nullopt}, {"TVQ_EMPTY", ""}};
  auto child = Child::start(command);
  ASSERT_TRUE(child) << child.error();
  auto out = run_to_end(*child).out;
  std::erase(out, '\r');
  EXPECT_EQ(out, "TVQ_ADDED=v\xC3\xA9\nTVQ_DROPPED unset\nTVQ_EMPTY=\n");
}

TEST(Process, PipedInputReachesTheChildAndEndsWhenClosed) {
  tvq::testing::Sandbox sandbox;
  auto command = child_command({"cat", "echo", "done"});
  command.input = ProcessCommand::Input::pipe;
  auto child = Child::start(command);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(child->has_input());
  ASSERT_TRUE(child->write_input("Authorization: one\n"));
  ASSERT_TRUE(child->write_input(std::string(20000, 'k') + "\n"));
  // Closing is what gives cat its end of input; without it the child would stay in that step and
  // never reach the echo.
  child->close_input();
  EXPECT_FALSE(child->has_input());
  EXPECT_FALSE(child->write_input("late"));
  auto done = run_to_end(*child);
  std::erase(done.out, '\r');
  EXPECT_EQ(done.code, 0);
  EXPECT_EQ(done.out, "Authorization: one\n" + std::string(20000, 'k') + "\ndone\n");
}

TEST(Process, InputIsTheNullDeviceUnlessPiped) {
  tvq::testing::Sandbox sandbox;
  // Without a pipe the cat step must meet the end of its input at once and add nothing, so the
  // output holds only the echo after it.
  auto child = Child::start(child_command({"cat", "echo", "after"}));
  ASSERT_TRUE(child) << child.error();
  EXPECT_FALSE(child->has_input());
  EXPECT_FALSE(child->write_input("x"));
  auto done = run_to_end(*child);
  std::erase(done.out, '\r');
  EXPECT_EQ(done.out, "after\n");
}

// A child that never reads its input must not take our process down
// (SIGPIPE on POSIX): the write fails as a value.
TEST(Process, WritingToAChildThatEndedFails) {
  tvq::testing::Sandbox sandbox;
  auto command = child_command({"exit", "3"});
  command.input = ProcessCommand::Input::pipe;
  auto child = Child::start(command);
  ASSERT_TRUE(child) << child.error();
  // The write must come after the child's end, or the pipe could still take the bytes. A failed
  // query counts as not ended. The status is seen here and again in run_to_end, so asking must not
  // use it up.
  ASSERT_TRUE(wait_until([&] { return child->try_wait().value_or(std::nullopt).has_value(); }, 30s));
  EXPECT_FALSE(child->write_input(std::string(1000, 'x')));
  EXPECT_EQ(run_to_end(*child).code, 3);
}

TEST(Process, MissingProgramFailsToStart) {
  tvq::testing::Sandbox sandbox;
  ProcessCommand command;
  command.program = sandbox.root() / "no such program";
  auto child = Child::start(command);
  // A program that cannot be run is an error from start itself, with a text, and not a child that
  // ends with some code.
  ASSERT_FALSE(child);
  EXPECT_FALSE(child.error().empty());
}

TEST(Process, KillTreeEndsEveryDescendant) {
  tvq::testing::Sandbox sandbox;
  const auto pids = sandbox.root() / "pids.txt";
  auto child = Child::start(child_command({"chain", tvq::platform::path_to_utf8(pids), "3", "sleep", "600000"}));
  ASSERT_TRUE(child) << child.error();
  // Waits for all three ids, so that the kill meets the complete chain and not one still being
  // built.
  ASSERT_TRUE(wait_until([&] { return read_pids(pids).size() == 3; }, 30s));
  for (const auto pid : read_pids(pids)) EXPECT_TRUE(tvq::testing::process_alive(pid)) << pid;
  child->kill_tree();
  child->reap();
  for (const auto pid : read_pids(pids)) {
    // Polled because reap waits for the child itself, while its descendants may take a moment
    // longer to disappear.
    EXPECT_TRUE(wait_until([&] { return !tvq::testing::process_alive(pid); }, 10s)) << pid;
  }
}

// Here neither kill_tree nor reap is called: leaving the inner block destroys the Child, and that
// alone has to end the chain.
TEST(Process, DroppingARunningChildEndsItsTree) {
  tvq::testing::Sandbox sandbox;
  const auto pids = sandbox.root() / "pids.txt";
  std::uint32_t root = 0;
  {
    auto child = Child::start(child_command({"chain", tvq::platform::path_to_utf8(pids), "2", "sleep", "600000"}));
    ASSERT_TRUE(child) << child.error();
    // Kept outside the block, as the Child is gone when the id is checked.
    root = child->id();
    ASSERT_TRUE(wait_until([&] { return read_pids(pids).size() == 2; }, 30s));
  }
  // Checked without waiting, so the destructor must not return before the child itself has ended.
  // Its descendants get up to 10 s.
  EXPECT_FALSE(tvq::testing::process_alive(root));
  for (const auto pid : read_pids(pids)) {
    EXPECT_TRUE(wait_until([&] { return !tvq::testing::process_alive(pid); }, 10s)) << pid;
  }
}

TEST(Process, DetachedChildOutlivesItsHandle) {
  tvq::testing::Sandbox sandbox;
  // The sleep has to be long enough for the child to be alive just after its handle is dropped,
  // and short enough to end by itself within the 20 s below, so nothing is left running.
  auto command = child_command({"sleep", "1500"});
  command.detached = true;
  command.output = ProcessCommand::Output::discard;
  std::uint32_t pid = 0;
  {
    auto child = Child::start(command);
    ASSERT_TRUE(child) << child.error();
    pid = child->id();
  }
  EXPECT_TRUE(tvq::testing::process_alive(pid));
  EXPECT_TRUE(wait_until([&] { return !tvq::testing::process_alive(pid); }, 20s));
}

}  // namespace

}  // namespace process_test
