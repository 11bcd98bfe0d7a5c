// Runs under deadlines with real children (the test child program).
// Deadlines are short, with margins for a loaded machine.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/process_run.h"
#include "platform/process_table.h"
#include "platform/path_text.h"
#include "testing/deadlines.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "testing/test_programs.h"

namespace {

using namespace std::chrono_literals;
namespace pr = tvq::platform;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

pr::ProcessCommand child_command(std::vector<std::string> steps) {
  pr::ProcessCommand command;
  command.program = tvq::testing::test_child_program();
  command.args = std::move(steps);
  return command;
}

std::string text(const fs::path& path) { return tvq::platform::path_to_utf8(path); }

std::vector<unsigned long> read_pids(const fs::path& file) {
  std::vector<unsigned long> pids;
  std::istringstream lines(tvq::testing::read_file(file));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) pids.push_back(std::stoul(line));
  }
  return pids;
}

// Polls for an event; the limit only ends a hang (two loaded cores can
// leave a process unscheduled for seconds).
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 120s) {
  const auto give_up = Clock::now() + limit;
  while (Clock::now() < give_up) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return condition();
}

std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

struct Run {
  std::expected<pr::ChildOutput, pr::ChildError> result;
  std::chrono::milliseconds took;
};

Run timed(const std::function<std::expected<pr::ChildOutput, pr::ChildError>()>& run) {
  const auto start = Clock::now();
  auto result = run();
  return {std::move(result), std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
}

TEST(ProcessRun, LargeOutputOnBothPipesComesBackWhole) {
  tvq::testing::Sandbox sandbox;
  const auto run = pr::run_with_deadline(child_command({"stdout", "20971520", "stderr", "1048576", "exit", "3"}),
                                         {std::nullopt, 120s});
  ASSERT_TRUE(run) << pr::child_error_text(run.error());
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_EQ(run->stdout_bytes.size(), 20971520u);
  EXPECT_EQ(run->stderr_bytes.size(), 1048576u);
  EXPECT_EQ(run->stdout_bytes.find_first_not_of('x'), std::string::npos);
}

// A child that writes past the output limit is ended there, without waiting
// for a deadline, and no more than one byte past the limit is held; up to
// the limit everything comes back whole, on either stream.
TEST(ProcessRun, OutputPastTheLimitEndsTheTree) {
  tvq::testing::Sandbox sandbox;
  constexpr std::uint64_t limit = 1 << 20;
  const pr::Deadlines limits{.stall = std::nullopt, .total = 600s, .output_limit = limit};
  struct Case {
    std::vector<std::string> steps;
    bool refused;
  };
  const std::vector<Case> cases{
      {{"stdout", "104857600", "sleep", "600000"}, true},
      {{"stderr", "1048577", "sleep", "600000"}, true},
      {{"stdout", "1048577"}, true},  // ended already: what it left is over
      {{"stdout", "1048576", "stderr", "1048576", "exit", "4"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps.front() + " " + c.steps[1]);
    const auto run = timed([&] { return pr::run_with_deadline(child_command(c.steps), limits); });
    EXPECT_LT(run.took, 120s);
    if (c.refused) {
      ASSERT_FALSE(run.result);
      EXPECT_EQ(run.result.error(), pr::ChildError::output_limit(limit));
      EXPECT_EQ(pr::child_error_text(run.result.error()), "process output exceeded 1048576 bytes");
    } else {
      ASSERT_TRUE(run.result) << pr::child_error_text(run.result.error());
      EXPECT_EQ(run.result->exit_code, 4);
      EXPECT_EQ(run.result->stdout_bytes.size(), limit);
      EXPECT_EQ(run.result->stderr_bytes.size(), limit);
    }
  }
}

TEST(ProcessRun, LimitedOutputHoldsOneBytePastTheLimitAtMost) {
  tvq::testing::Sandbox sandbox;
  auto child = tvq::platform::Child::start(child_command({"stdout", "20971520", "sleep", "600000"}));
  ASSERT_TRUE(child) << child.error();
  child->limit_output(1000);
  ASSERT_TRUE(eventually([&] {
    child->pump_output(50ms);
    return child->output_over_limit();
  }, 60s));
  // More pumping reads nothing more: the writer is left blocked.
  child->pump_output(100ms);
  EXPECT_EQ(child->take_stdout().size(), 1001u);
  pr::taskkill_tree(*child);
}

// A file the child writes, measured by the probe, past its limit: while
// the child runs and when it has already ended.
TEST(ProcessRun, ProgressPastItsLimitEndsTheTree) {
  tvq::testing::Sandbox sandbox;
  const fs::path written = sandbox.root() / "written";
  const auto file = text(written);
  const pr::ProgressProbe probe = [&] { return file_size_or_zero(written); };
  const pr::ProgressSink sink = [](std::uint64_t) {};
  const pr::Deadlines limits{.stall = std::nullopt, .total = 600s, .progress_limit = 6000};
  for (const std::vector<std::string>& steps : {std::vector<std::string>{"grow", file, "3000", "0", "3", "sleep",
                                                                          "600000"},
                                                 std::vector<std::string>{"grow", file, "7000", "0", "1"}}) {
    fs::remove(written);
    const auto run = timed([&] { return pr::run_download_child(child_command(steps), limits, nullptr, probe, sink); });
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), pr::ChildError::output_limit(6000));
    EXPECT_LT(run.took, 120s);
  }
  fs::remove(written);
  const auto exact = pr::run_download_child(child_command({"grow", file, "3000", "0", "2"}), limits, nullptr, probe,
                                            sink);
  EXPECT_TRUE(exact) << pr::child_error_text(exact.error());
}

TEST(ProcessRun, TotalDeadlineKillsTheWholeTree) {
  tvq::testing::Sandbox sandbox;
  const auto pids = sandbox.root() / "pids.txt";
  // The whole chain runs before the deadline's clock starts (the collection
  // of run_with_deadline, on a child started as it starts them), however
  // long a loaded machine takes to start it.
  pr::ProcessCommand command = child_command({"chain", text(pids), "3", "sleep", "600000"});
  command.output = pr::ProcessCommand::Output::capture;
  auto child = pr::Child::start(command);
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(eventually([&] { return read_pids(pids).size() == 3; })) << "the chain did not start";
  const auto run = timed([&] { return pr::collect_captured(*child, {std::nullopt, 1s}); });
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), pr::ChildError::deadline_passed(pr::DeadlineKind::Total));
  EXPECT_GE(run.took, 1s);
  const auto descendants = read_pids(pids);
  ASSERT_EQ(descendants.size(), 3u);
  for (const auto pid : descendants) {
    EXPECT_TRUE(eventually([&] { return !tvq::testing::process_alive(pid); })) << pid;
  }
}

TEST(ProcessRun, StopFlagCancelsTheRun) {
  tvq::testing::Sandbox sandbox;
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(500ms);
    stop = true;
  });
  const auto run = timed([&] { return pr::run_with_deadline(child_command({"sleep", "600000"}), {std::nullopt, 120s}, &stop); });
  stopper.join();
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), pr::ChildError::cancelled());
  // One 50 ms iteration plus the kill (taskkill under Wine takes a while),
  // not the child's ten minutes.
  EXPECT_LT(run.took, 120s);
}

TEST(ProcessRun, PresetStopFlagCancelsAtTheFirstIteration) {
  tvq::testing::Sandbox sandbox;
  std::atomic<bool> stop{true};
  const auto run = pr::run_with_deadline(child_command({"sleep", "600000"}), {std::nullopt, 120s}, &stop);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), pr::ChildError::cancelled());
}

// A file a child grows, and every value the sink received. The child
// starts growing it only once the size at the start has been reported
// (`go`): on a loaded machine it could otherwise write first.
struct GrowingFile {
  tvq::testing::Sandbox sandbox;
  fs::path file = sandbox.root() / "growing";
  fs::path go = sandbox.root() / "go";
  std::vector<std::uint64_t> seen;

  std::expected<pr::ChildOutput, pr::ChildError> run(std::vector<std::string> growth) {
    std::vector<std::string> args{"wait-file", text(go), "60000"};
    args.insert(args.end(), growth.begin(), growth.end());
    const pr::ProgressProbe probe = [this] { return file_size_or_zero(file); };
    const pr::ProgressSink sink = [this](std::uint64_t value) {
      if (seen.empty()) tvq::testing::write_file(go, "");
      seen.push_back(value);
    };
    return pr::run_download_child(child_command(args), {10s, 120s}, nullptr, probe, sink);
  }
};

TEST(ProcessRun, GrowingFileFeedsTheSinkStrictlyIncreasingValues) {
  GrowingFile growing;
  const auto file = text(growing.file);
  // Grows to 30,000 bytes, is emptied, then grows to 36,000: nothing is
  // reported again until it passes 30,000.
  const auto run =
      growing.run({"grow", file, "3000", "60", "10", "truncate", file, "grow", file, "3000", "60", "12"});
  ASSERT_TRUE(run) << pr::child_error_text(run.error());
  const auto& seen = growing.seen;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0u);  // the size at the start, from the second probe
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]) << i;
  EXPECT_EQ(seen.back(), 36000u);
  EXPECT_GE(seen.size(), 4u);
}

// The child writes its only chunk and ends at once, between two probes.
TEST(ProcessRun, GrowthJustBeforeTheChildEndsStillReachesTheSink) {
  GrowingFile growing;
  const auto run = growing.run({"grow", text(growing.file), "3000", "0", "1"});
  ASSERT_TRUE(run) << pr::child_error_text(run.error());
  ASSERT_FALSE(growing.seen.empty());
  EXPECT_EQ(growing.seen.back(), 3000u);
}

TEST(ProcessRun, FileThatNeverGrowsEndsAtTheStallDeadline) {
  tvq::testing::Sandbox sandbox;
  std::uint64_t probes = 0;
  const pr::ProgressProbe probe = [&] {
    ++probes;
    return std::uint64_t{5};
  };
  const pr::ProgressSink sink = [](std::uint64_t) {};
  const auto run = timed([&] {
    return pr::run_download_child(child_command({"sleep", "600000"}), {1s, 120s}, nullptr, probe, sink);
  });
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), pr::ChildError::deadline_passed(pr::DeadlineKind::Stall));
  EXPECT_GE(run.took, 1s);
  EXPECT_LT(run.took, 120s);  // the stall deadline, not the total one
  // Twice before the first iteration, then at most once per 50 ms.
  EXPECT_GE(probes, 3u);
  EXPECT_LE(probes, 2u + static_cast<std::uint64_t>(run.took / 50ms) + 1);
}

TEST(ProcessRun, ChildThatAlreadyEndedReturnsNormallyEvenWithZeroTotal) {
  tvq::testing::Sandbox sandbox;
  auto child = tvq::platform::Child::start(child_command({"exit", "0"}));
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(eventually([&] { return child->try_wait().value_or(std::nullopt).has_value(); }, 30s));
  EXPECT_TRUE(pr::wait_child_with_deadline(*child, {std::nullopt, 0s}));
  child->reap();
}

TEST(ProcessRun, MissingProgramIsASpawnError) {
  tvq::testing::Sandbox sandbox;
  pr::ProcessCommand command;
  command.program = sandbox.root() / "missing" / "tool";
  const auto run = pr::run_with_deadline(command, {std::nullopt, 5s});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind, pr::ChildError::Kind::Spawn);
  EXPECT_TRUE(pr::child_error_text(run.error()).starts_with("spawn failed: ")) << pr::child_error_text(run.error());
  EXPECT_GT(pr::child_error_text(run.error()).size(), std::string("spawn failed: ").size());
}

TEST(ProcessRun, DescendantHoldingTheOutputCannotOutlastTheTotalDeadline) {
  tvq::testing::Sandbox sandbox;
  const auto run = timed([&] {
    return pr::run_with_deadline(child_command({"echo", "done", "hold-output", "600000", "exit", "0"}),
                                 {std::nullopt, 5s});
  });
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error(), pr::ChildError::deadline_passed(pr::DeadlineKind::Total));
  EXPECT_LT(run.took, 120s);  // not the descendant's ten minutes
}

TEST(ProcessRun, ExitCodeTextSaysSignalWhereThereIsNone) {
  EXPECT_EQ(pr::exit_code_text(0), "0");
  EXPECT_EQ(pr::exit_code_text(-1073741510), "-1073741510");
  EXPECT_EQ(pr::exit_code_text(std::nullopt), "signal");
}

TEST(ProcessRun, ChildErrorTexts) {
  const std::vector<std::pair<pr::ChildError, std::string>> cases{
      {pr::ChildError::spawn("No such file or directory"), "spawn failed: No such file or directory"},
      {pr::ChildError::deadline_passed(pr::DeadlineKind::Total), "process exceeded total deadline"},
      {pr::ChildError::deadline_passed(pr::DeadlineKind::Stall), "process made no progress within stall timeout"},
      {pr::ChildError::cancelled(), "process cancelled"},
      {pr::ChildError::wait("Access is denied."), "wait failed: Access is denied."},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(pr::child_error_text(error), expected);
  EXPECT_EQ(pr::deadline_kind_name(pr::DeadlineKind::Total), "Total");
  EXPECT_EQ(pr::deadline_kind_name(pr::DeadlineKind::Stall), "Stall");
  EXPECT_EQ(static_cast<int>(pr::DeadlineKind::Total), 0);
  EXPECT_EQ(static_cast<int>(pr::DeadlineKind::Stall), 1);
}

TEST(ProcessRun, EarlyExitInsideTheWindowIsReportedWithItsCode) {
  tvq::testing::Sandbox sandbox;
  for (const auto& [code, expected] : std::vector<std::pair<std::string, int>>{{"0", 0}, {"9", 9}}) {
    // The watch ends when the child exits; the wide window only keeps a slow
    // start (Wine beside a load) from passing for a child that lived.
    const auto outcome = pr::wait_for_early_exit(child_command({"exit", code}), tvq::testing::total_safety_net);
    ASSERT_TRUE(outcome) << pr::child_error_text(outcome.error());
    EXPECT_EQ(outcome->kind, pr::EarlyExitOutcome::Kind::Exited);
    EXPECT_EQ(outcome->exit_code, expected);
    EXPECT_FALSE(outcome->child);
  }
}

TEST(ProcessRun, ProgramStillRunningAfterTheWindowOutlivesItsHandle) {
  tvq::testing::Sandbox sandbox;
  std::uint32_t pid = 0;
  {
    // Asleep for far longer than a loaded machine may hold this test up.
    auto outcome = pr::wait_for_early_exit(child_command({"sleep", "600000"}), 500ms);
    ASSERT_TRUE(outcome) << pr::child_error_text(outcome.error());
    ASSERT_EQ(outcome->kind, pr::EarlyExitOutcome::Kind::Running);
    ASSERT_TRUE(outcome->child);
    pid = outcome->child->id();
  }
  EXPECT_TRUE(tvq::testing::process_alive(pid));
  const auto opened = tvq::platform::OpenedProcess::open(pid, true);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->terminate(1));
  EXPECT_TRUE(eventually([&] { return !tvq::testing::process_alive(pid); }));
}

TEST(ProcessRun, EarlyExitWatchOfAMissingProgramIsASpawnError) {
  tvq::testing::Sandbox sandbox;
  pr::ProcessCommand command;
  command.program = sandbox.root() / "missing.exe";
  const auto outcome = pr::wait_for_early_exit(command, 1s);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind, pr::ChildError::Kind::Spawn);
}

}  // namespace
