// Finding and closing the processes of an install folder: the phases against
// a table of fake processes on a fake clock, then the system's table with the
// test child program copied in as Codex.exe.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <map>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "codex-win-engine/src/windows_process.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "testing/log_capture.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace {

using namespace std::chrono_literals;
namespace we = tvq::win_engine;
namespace fs = std::filesystem;
using tvq::log::Level;
using Clock = std::chrono::steady_clock;

// ---- the phases, on a fake table and clock ----

enum class OnClose { End, Ignore, Restart };

// A row of the fake table. The cases fill it by position, so {41, OnClose::Ignore, true, true} is
// a process that ignores the close, may be terminated by its access rights and still refuses.
// Reordering the fields changes the cases silently.
struct FakeProcess {
  std::uint32_t pid = 0;
  OnClose on_close = OnClose::End;
  bool can_terminate = true;
  bool refuse_terminate = false;
  bool alive = true;
};

// Stands in for both the process table and the clock, and records what the code under test asks of
// them. The handles, the scan and the pacing all point back to this object, so it must stay in
// place while they are in use.
struct FakeTable {
  Clock::time_point now{};
  std::vector<FakeProcess> processes;
  std::vector<std::uint32_t> close_requests;
  std::vector<std::uint32_t> terminated;
  std::vector<Clock::duration> sleeps;
  std::optional<we::WinEngineError> scan_error;
  std::uint32_t next_pid = 900;

  // The pointer goes into the vector and is good only until the next push_back. Ended processes
  // are marked dead but stay in the vector, so a handle from an earlier scan still finds its pid.
  FakeProcess* find(std::uint32_t pid) {
    auto it = std::ranges::find(processes, pid, &FakeProcess::pid);
    return it == processes.end() ? nullptr : &*it;
  }

  // Holds the pid and looks the process up on each call, because a restart can grow the vector and
  // move its elements.
  struct Handle final : we::ProcessHandle {
    FakeTable* table;
    std::uint32_t pid;
    Handle(FakeTable* t, std::uint32_t p) : table(t), pid(p) {}
    tvq::platform::ZeroWait wait_zero() override {
      const bool alive = table->find(pid)->alive;
      return {alive ? tvq::platform::ZeroWait::Kind::Running : tvq::platform::ZeroWait::Kind::Exited, 0};
    }
    void request_close() override {
      // Recorded before the process reacts, so requests that are ignored count as well.
      table->close_requests.push_back(pid);
      FakeProcess& process = *table->find(pid);
      if (process.on_close == OnClose::Ignore) return;
      // Set before the copy is added: push_back may move the vector's elements and leave `process`
      // dangling.
      process.alive = false;
      if (process.on_close == OnClose::Restart) {
        // The copy gets a fresh pid, 900 for the first, and ends on its own close, so a restart
        // happens once and the case comes to an end.
        table->processes.push_back({table->next_pid++, OnClose::End, true, false, true});
      }
    }
    std::expected<void, std::string> terminate(std::uint32_t exit_code) override {
      EXPECT_EQ(exit_code, 1u);
      FakeProcess& process = *table->find(pid);
      // A refusal is not entered in `terminated`; that list holds only the processes that really
      // ended this way.
      if (process.refuse_terminate) return std::unexpected(std::string("Access is denied."));
      table->terminated.push_back(pid);
      process.alive = false;
      return {};
    }
  };

  we::ProcessScan scan() {
    // The folder is ignored: each living process of the table counts as part of the install. Each
    // scan makes new handles from the current state, so a restarted copy appears in the next one.
    return [this](const fs::path&) -> std::expected<std::vector<we::ManagedInstallProcess>, we::WinEngineError> {
      if (scan_error) return std::unexpected(*scan_error);
      std::vector<we::ManagedInstallProcess> found;
      for (const auto& process : processes) {
        if (!process.alive) continue;
        found.push_back({std::make_unique<Handle>(this, process.pid), process.pid, process.can_terminate});
      }
      return found;
    };
  }

  // Sleeping only moves `now` forward, so time-outs of seconds take no real time and the elapsed
  // time comes out exact.
  we::ClosePacing pacing() {
    return {[this] { return now; },
            [this](Clock::duration span) {
              sleeps.push_back(span);
              now += span;
            }};
  }

  // `now` starts at the clock's epoch, so its distance from there is the sum of all the pauses.
  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now - Clock::time_point{});
  }
};

// A starting table and everything the call should leave behind: the result, the requests in order,
// the terminations, a warning and the exact fake time spent.
struct CloseCase {
  const char* name;
  std::vector<FakeProcess> processes;
  std::optional<std::string> error;  // the display text; success when absent
  std::vector<std::uint32_t> close_requests;
  std::vector<std::uint32_t> terminated;
  std::optional<std::string> warning;  // a warning line's message
  std::chrono::milliseconds elapsed;
};

class ClosePhases : public ::testing::TestWithParam<CloseCase> {};

TEST_P(ClosePhases, EndAsExpected) {
  const CloseCase& c = GetParam();
  tvq::testing::LogCapture log;
  FakeTable table;
  table.processes = c.processes;
  // The cases' times and request counts are worked out for this 3 s time-out and change with it.
  const auto result = we::close_managed_install_processes_impl(3s, "C:\\Codex", table.scan(), table.pacing());
  if (c.error) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), *c.error);
  } else {
    EXPECT_TRUE(result) << result.error().display();
  }
  EXPECT_EQ(table.close_requests, c.close_requests);
  EXPECT_EQ(table.terminated, c.terminated);
  if (c.warning) {
    EXPECT_TRUE(log.has(Level::Warn, *c.warning)) << *c.warning;
  }
  // A success without any termination must not claim a forced close, at whatever log level.
  if (c.terminated.empty() && !c.error) {
    for (const auto& message : log.messages()) EXPECT_FALSE(message.starts_with("managed install processes required"));
  }
  EXPECT_EQ(table.elapsed(), c.elapsed);
  // Every pause is one pacing step or the rest of one.
  for (const auto span : table.sleeps) EXPECT_LE(span, 250ms);
}

// The times add up from 250 ms steps. Asking at 0, 250, up to 3000 ms makes 13 requests.
// EndsOnClose sees an empty table from 250 ms and settles for 750 ms more: 1000 ms. IgnoresClose
// terminates at 3000 ms, is clear at 3250 ms and settles by 4000 ms. RestartsOnce closes 41 at 0
// and 900 at 250 ms, is clear at 500 ms and ends at 1250 ms. The two failures end at 8000 ms,
// which is 5 s after the asking stops.
INSTANTIATE_TEST_SUITE_P(
    Table, ClosePhases,
    ::testing::Values(
        // The settle window alone: scans at 0, 250, 500 and 750 ms.
        CloseCase{"NothingRunning", {}, std::nullopt, {}, {}, std::nullopt, 750ms},
        CloseCase{"EndsOnClose", {{41}}, std::nullopt, {41}, {}, std::nullopt, 1000ms},
        // Asked every 250 ms through the 3 s close time-out, then ended.
        CloseCase{"IgnoresClose",
                  {{41, OnClose::Ignore}},
                  std::nullopt,
                  std::vector<std::uint32_t>(13, 41),
                  {41},
                  "managed install processes required native force-close pids=[41]",
                  4000ms},
        CloseCase{"NoTerminateAccess",
                  {{41, OnClose::Ignore, false}},
                  "install error: managed install process is still running after native close request (pids=[41]); "
                  "no files were replaced",
                  std::vector<std::uint32_t>(13, 41),
                  {},
                  "managed install process cannot be force-closed without PROCESS_TERMINATE access pid=41",
                  8000ms},
        CloseCase{"TerminationRefused",
                  {{41, OnClose::Ignore, true, true}, {42, OnClose::Ignore}},
                  "install error: managed install process is still running after native close request (pids=[41]); "
                  "no files were replaced",
                  [] {
                    // Each round asks both processes in table order: 41, 42, 41, 42 and so on, 26
                    // requests in all. Only 42 can then be terminated, so the error names 41
                    // alone.
                    std::vector<std::uint32_t> asked;
                    for (int round = 0; round < 13; ++round) asked.insert(asked.end(), {41, 42});
                    return asked;
                  }(),
                  {42},
                  "force-close managed install process failed pid=41 error=Access is denied.",
                  8000ms},
        // The copy it starts shows in the settle window and is closed in turn.
        CloseCase{"RestartsOnce", {{41, OnClose::Restart}}, std::nullopt, {41, 900}, {}, std::nullopt, 1250ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClosePhasesErrors, ScanErrorEndsTheCall) {
  FakeTable table;
  // display() puts "install error: " in front of this text; the text itself must arrive unchanged.
  table.scan_error = we::WinEngineError::install("create process snapshot: Access is denied.");
  const auto result = we::close_managed_install_processes_impl(30s, "C:\\Codex", table.scan(), table.pacing());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "install error: create process snapshot: Access is denied.");
}

// Both processes are found and asked again in round after round during the 1 s, yet the warning
// must name each pid a single time.
TEST(ClosePhasesErrors, ForceCloseWarningListsEachPidOnce) {
  tvq::testing::LogCapture log;
  FakeTable table;
  table.processes = {{41, OnClose::Ignore}, {42, OnClose::Ignore}};
  ASSERT_TRUE(we::close_managed_install_processes_impl(1s, "C:\\Codex", table.scan(), table.pacing()));
  EXPECT_TRUE(log.has(Level::Warn, "managed install processes required native force-close pids=[41, 42]"));
}

TEST(RunningCheck, AnswersFromTheZeroTimeWait) {
  FakeTable table;
  EXPECT_EQ(we::any_managed_install_process_running("C:\\Codex", table.scan()), false);
  table.processes = {{41}};
  EXPECT_EQ(we::any_managed_install_process_running("C:\\Codex", table.scan()), true);
  // Process 41 is still alive in the table, so it is the failed scan that keeps the check from
  // answering true.
  table.scan_error = we::WinEngineError::install("read next process snapshot entry: gone");
  EXPECT_FALSE(we::any_managed_install_process_running("C:\\Codex", table.scan()));
}

// ---- the system's table ----

class RealInstall : public ::testing::Test {
 protected:
  RealInstall() { fs::create_directories(install); }
  // Ends and reaps whatever a test left running, such as the sibling with its 60 s sleep, also
  // when an assertion returned early.
  ~RealInstall() override {
    for (auto& child : children) {
      child.kill_tree();
      child.reap();
    }
  }

  // Codex.exe in `folder`, started with `steps`; returns once it has set up
  // its answer to a polite close.
  tvq::platform::Child& start_codex(const fs::path& folder, std::vector<std::string> steps) {
    fs::create_directories(folder);
    const fs::path program = folder / "Codex.exe";
    // Copied once per folder; a second start in the same folder reuses the file, which Windows
    // would not let be overwritten while it runs.
    if (!fs::exists(program)) fs::copy_file(tvq::testing::test_child_program(), program);
    // `children` never shrinks during a test, so its size gives each child a marker file of its
    // own.
    const fs::path ready = sandbox.root() / ("ready-" + std::to_string(children.size()));
    // The marker is written after the close mode is set, or a close could arrive before the child
    // is prepared for it. {"close-mode", "end", "wait-close", ...} becomes close-mode end,
    // truncate <ready>, wait-close and so on; {"sleep", "60000"} gets the marker step first.
    // `steps` must not be empty, since front() is read.
    steps.insert(steps.begin() + (steps.front() == "close-mode" ? 2 : 0), {"truncate", tvq::platform::path_to_utf8(ready)});
    tvq::platform::ProcessCommand command;
    command.program = program;
    command.args = std::move(steps);
    command.output = tvq::platform::ProcessCommand::Output::discard;
    auto child = tvq::platform::Child::start(command);
    if (!child) throw std::runtime_error(child.error());
    children.push_back(std::move(*child));
    const auto give_up = Clock::now() + 20s;
    while (!fs::exists(ready) && Clock::now() < give_up) std::this_thread::sleep_for(10ms);
    return children.back();
  }

  // Polls for up to 20 s and gives nothing if the child has not ended by then. A failed try_wait
  // is treated like a child that still runs, so it too leads to another try.
  static std::optional<tvq::platform::ExitStatus> wait_end(tvq::platform::Child& child) {
    const auto give_up = Clock::now() + 20s;
    while (Clock::now() < give_up) {
      if (auto ended = child.try_wait(); ended && *ended) return **ended;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // Declared before `install`, whose initializer reads sandbox.root(); members are initialized in
  // the order of declaration.
  tvq::testing::Sandbox sandbox;
  const fs::path install = sandbox.root() / "Programs" / "Codex";
  std::deque<tvq::platform::Child> children;  // references stay valid as it grows
};

TEST_F(RealInstall, FindsCodexInTheFolderOnly) {
  EXPECT_EQ(we::managed_install_running(install), false);
  // "CodexBeta" starts with "Codex", so comparing the paths as plain text prefixes would wrongly
  // find this sibling.
  auto& sibling = start_codex(sandbox.root() / "Programs" / "CodexBeta", {"sleep", "60000"});
  EXPECT_EQ(we::managed_install_running(install), false);
  auto& codex = start_codex(install, {"sleep", "60000"});
  EXPECT_EQ(we::managed_install_running(install), true);

  const auto found = we::find_managed_install_processes(install);
  ASSERT_TRUE(found) << found.error().display();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().pid, codex.id());
  EXPECT_TRUE(found->front().can_terminate);
  EXPECT_NE(found->front().pid, sibling.id());
}

// Scans the folder of the test program itself, where its own process would match. Other processes
// may run from there too, so only the own pid is ruled out, not a non-empty result.
TEST_F(RealInstall, NeverFindsItself) {
  const auto own = tvq::platform::OpenedProcess::open(tvq::platform::current_process_id(), false);
  ASSERT_TRUE(own);
  const auto own_folder = own->image_path().value().parent_path();
  const auto found = we::find_managed_install_processes(own_folder);
  ASSERT_TRUE(found) << found.error().display();
  for (const auto& process : *found) EXPECT_NE(process.pid, tvq::platform::current_process_id());
}

// Without a window to close (or, on POSIX, a handler for the polite close)
// the program ends all the same: by the polite close's default on POSIX, by
// termination with exit code 1 on Windows.
TEST_F(RealInstall, EndsCodexWithoutAWindow) {
  auto& codex = start_codex(install, {"sleep", "60000"});
  const auto closed = we::close_managed_install_processes(1s, install);
  ASSERT_TRUE(closed) << closed.error().display();
  const auto status = wait_end(codex);
  ASSERT_TRUE(status);
#ifdef _WIN32
  // The same exit code that the fake handle expects in terminate().
  EXPECT_EQ(status->code, 1);
#else
  EXPECT_EQ(status->signal, SIGTERM);
#endif
  EXPECT_EQ(we::managed_install_running(install), false);
}

TEST_F(RealInstall, ClosesCodexThatEndsOnAPoliteClose) {
  TVQ_SKIP_UNDER_WINE("a window-less Wine session delivers no WM_CLOSE");
  tvq::testing::LogCapture log;
  // "exit 7" comes after the wait, so the 0 expected below cannot come from the steps running to
  // their end.
  auto& codex = start_codex(install, {"close-mode", "end", "wait-close", "60000", "exit", "7"});
  ASSERT_TRUE(we::close_managed_install_processes(30s, install));
  const auto status = wait_end(codex);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(log.count("managed install processes required native force-close pids="), 0u);
}

TEST_F(RealInstall, EndsCodexThatIgnoresThePoliteClose) {
  TVQ_SKIP_UNDER_WINE("a window-less Wine session delivers no WM_CLOSE");
  tvq::testing::LogCapture log;
  auto& codex = start_codex(install, {"close-mode", "ignore", "wait-close", "60000"});
  ASSERT_TRUE(we::close_managed_install_processes(1s, install));
  const auto status = wait_end(codex);
  ASSERT_TRUE(status);
  // Compared as an optional, so an end that leaves no exit code also passes as different from 0.
  EXPECT_NE(status->code, std::optional<std::int32_t>(0));
  EXPECT_TRUE(log.has(Level::Warn, fmt::format("managed install processes required native force-close pids=[{}]",
                                               codex.id())));
}

TEST_F(RealInstall, ClosesTheCopyARestartingCodexStarts) {
  TVQ_SKIP_UNDER_WINE("a window-less Wine session delivers no WM_CLOSE");
  tvq::testing::LogCapture log;
  // The copy is started by the child and is not in `children`; that it has ended is seen from the
  // running check below, not from wait_end.
  start_codex(install, {"close-mode", "restart", "wait-close", "60000"});
  ASSERT_TRUE(we::close_managed_install_processes(30s, install));
  EXPECT_EQ(we::managed_install_running(install), false);
  std::size_t discovered = 0;
  for (const auto& line : log.messages()) discovered += line.starts_with("managed install process discovered pid=");
  EXPECT_GE(discovered, 2u);  // the first and its copy
}

}  // namespace
