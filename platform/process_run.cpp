/*
 * Runs child processes under time, size and stop limits and reports their end as a result or a
 * ChildError. For captured runs, run_captured starts the child, poll_child watches it until it
 * ends, and collect_captured drains the pipes, reads the status and reaps. Once a child has
 * started, an error return kills its tree and reaps it first. wait_for_early_exit has its own loop
 * and can hand a child that is still running back to its caller.
 */
#include "platform/process_run.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>


namespace tvq::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto poll_interval = std::chrono::milliseconds(50);

// The start time travels with the outcome so that draining the pipes counts against the same total
// deadline: with a total of 10 s and a child that ends after 7 s, 3 s remain.
struct LoopResult {
  std::expected<void, ChildError> outcome;
  Clock::time_point started;
};

LoopResult poll_child(Child& child, const Deadlines& deadlines, StopFlag stop, const ProgressProbe* probe,
                      const ProgressSink* sink) {
  const auto started = Clock::now();
  const auto fail = [&](ChildError error) {
    taskkill_tree(child);
    return LoopResult{std::unexpected(std::move(error)), started};
  };
  if (deadlines.output_limit) child.limit_output(*deadlines.output_limit);
  // The limit itself is still allowed: with a limit of 100, a value of 100 passes and 101 fails.
  const auto past_progress_limit = [&](std::uint64_t value) {
    return deadlines.progress_limit && value > *deadlines.progress_limit;
  };
  std::uint64_t highest = 0;
  auto last_progress = started;
  if (probe != nullptr && *probe) {
    // Whatever the probe reports at the start is the baseline, so only growth beyond it counts as
    // progress. The stall clock starts after this call, so a slow first probe does not use up
    // stall time.
    highest = (*probe)();
    last_progress = Clock::now();
    if (sink != nullptr && *sink) (*sink)((*probe)());
  }
  for (;;) {
    // The stop flag and the output limit are checked before the status, so a child that has
    // already ended can still be reported as cancelled or over the limit.
    if (stop != nullptr && stop->load()) return fail(ChildError::cancelled());
    if (child.output_over_limit()) return fail(ChildError::output_limit(*deadlines.output_limit));
    auto ended = child.try_wait();
    if (!ended) return fail(ChildError::wait(ended.error()));
    if (*ended) {
      // Its last writes can land after the previous probe: without this the
      // sink's final value could fall short of what the child wrote.
      if (probe != nullptr && *probe && (deadlines.progress_limit || (sink != nullptr && *sink))) {
        const std::uint64_t value = (*probe)();
        if (past_progress_limit(value)) return fail(ChildError::output_limit(*deadlines.progress_limit));
        if (value > highest && sink != nullptr && *sink) (*sink)(value);
      }
      // The child is left unreaped here, because collect_captured still has to ask for its status.
      return {{}, started};
    }
    const auto now = Clock::now();
    if (now - started >= deadlines.total) return fail(ChildError::deadline_passed(DeadlineKind::Total));
    if (probe != nullptr && *probe) {
      const std::uint64_t value = (*probe)();
      if (past_progress_limit(value)) return fail(ChildError::output_limit(*deadlines.progress_limit));
      // Only a new maximum resets the stall clock. After 500, readings of 200 and then 400 are no
      // progress; 501 is.
      if (value > highest) {
        highest = value;
        last_progress = Clock::now();
        if (sink != nullptr && *sink) (*sink)(value);
        // This is also the loop's pause. Emptying the pipes meanwhile keeps a talkative child from
        // blocking on a full one.
        child.pump_output(poll_interval);
        continue;
      }
      // Stalls are judged only inside the probe branch; without a probe, the total deadline is the
      // only time limit.
      if (deadlines.stall && now - last_progress >= *deadlines.stall) {
        return fail(ChildError::deadline_passed(DeadlineKind::Stall));
      }
    }
    child.pump_output(poll_interval);
  }
}

std::expected<ChildOutput, ChildError> run_captured(const ProcessCommand& command, const Deadlines& deadlines,
                                                    StopFlag stop, const ProgressProbe* probe,
                                                    const ProgressSink* sink) {
  // The caller's command stays untouched; capture is forced because the result is built from both
  // streams.
  ProcessCommand captured = command;
  captured.output = ProcessCommand::Output::capture;
  auto started = Child::start(captured);
  if (!started) return std::unexpected(ChildError::spawn(started.error()));
  return collect_captured(*started, deadlines, stop, probe, sink);
}

}  // namespace

std::expected<ChildOutput, ChildError> collect_captured(Child& child, const Deadlines& deadlines,
                                                        StopFlag stop, const ProgressProbe* probe,
                                                        const ProgressSink* sink) {
  auto loop = poll_child(child, deadlines, stop, probe, sink);
  if (!loop.outcome) return std::unexpected(loop.outcome.error());
  // A descendant may hold the pipes open after the child ended: what is left
  // is collected within the total deadline only.
  for (;;) {
    // Rounding up turns a remaining 0.4 ms into a wait of 1 ms instead of a busy loop at 0. With
    // 120 ms left the wait is 50 ms, and a negative rest becomes 0, so output that is already
    // waiting is still picked up once after the deadline.
    const auto left = deadlines.total - (Clock::now() - loop.started);
    child.pump_output(std::clamp(std::chrono::ceil<std::chrono::milliseconds>(left), std::chrono::milliseconds(0),
                                 std::chrono::milliseconds(poll_interval)));
    if (child.output_over_limit()) {
      taskkill_tree(child);
      return std::unexpected(ChildError::output_limit(*deadlines.output_limit));
    }
    if (child.output_closed()) break;
    if (Clock::now() - loop.started >= deadlines.total) {
      taskkill_tree(child);
      return std::unexpected(ChildError::deadline_passed(DeadlineKind::Total));
    }
  }
  // poll_child does not pass the status on, so it is asked for again, which has to happen before
  // reap.
  auto ended = child.try_wait();
  if (!ended || !*ended) {
    taskkill_tree(child);
    return std::unexpected(ChildError::wait(ended ? std::string("the process had not ended") : ended.error()));
  }
  child.reap();
  return ChildOutput{(*ended)->code, child.take_stdout(), child.take_stderr(), (*ended)->signal};
}

std::string_view deadline_kind_name(DeadlineKind kind) { return kind == DeadlineKind::Total ? "Total" : "Stall"; }

std::string child_error_text(const ChildError& error) {
  switch (error.kind) {
    case ChildError::Kind::Spawn:
      return fmt::format("spawn failed: {}", error.os_text);
    case ChildError::Kind::Deadline:
      return error.deadline == DeadlineKind::Total ? "process exceeded total deadline"
                                                   : "process made no progress within stall timeout";
    case ChildError::Kind::Cancelled:
      return "process cancelled";
    case ChildError::Kind::Wait:
      return fmt::format("wait failed: {}", error.os_text);
    case ChildError::Kind::OutputLimit:
      return fmt::format("process output exceeded {} bytes", error.limit);
  }
  return {};
}

std::string exit_code_text(std::optional<std::int32_t> code) {
  // A child ended by a signal has no exit code, hence the word in its place.
  return code ? std::to_string(*code) : std::string("signal");
}

std::expected<ChildOutput, ChildError> run_with_deadline(const ProcessCommand& command, const Deadlines& deadlines,
                                                         StopFlag stop) {
  return run_captured(command, deadlines, stop, nullptr, nullptr);
}

std::expected<ChildOutput, ChildError> run_download_child(const ProcessCommand& command, const Deadlines& deadlines,
                                                          StopFlag stop, const ProgressProbe& probe,
                                                          const ProgressSink& sink) {
  return run_captured(command, deadlines, stop, &probe, &sink);
}

// On success the child has ended but is not reaped, and its remaining output is not drained; both
// are left to the caller. After an error it is already killed and reaped.
std::expected<void, ChildError> wait_child_with_deadline(Child& child, const Deadlines& deadlines,
                                                         StopFlag stop, const ProgressProbe* probe,
                                                         const ProgressSink* sink) {
  return poll_child(child, deadlines, stop, probe, sink).outcome;
}

void taskkill_tree(Child& child) {
  // The kill comes first: on POSIX the group id is reserved only until reap, and reap would
  // otherwise wait for a child that is still running.
  child.kill_tree();
  child.reap();
}

std::expected<EarlyExitOutcome, ChildError> wait_for_early_exit(const ProcessCommand& command,
                                                                std::chrono::nanoseconds window) {
  ProcessCommand watched = command;
  // Nobody collects output here, so it is discarded instead of filling a pipe. Detaching lets the
  // program live on when the returned handle is dropped.
  watched.output = ProcessCommand::Output::discard;
  watched.detached = true;
  auto started = Child::start(watched);
  if (!started) return std::unexpected(ChildError::spawn(started.error()));
  const auto watch_end = Clock::now() + window;
  for (;;) {
    auto ended = started->try_wait();
    if (!ended) {
      taskkill_tree(*started);
      return std::unexpected(ChildError::wait(ended.error()));
    }
    if (*ended) {
      const auto code = (*ended)->code;
      started->reap();
      return EarlyExitOutcome{EarlyExitOutcome::Kind::Exited, std::nullopt, code};
    }
    // Tested after the status, so even a window of zero notices a child that has already ended.
    if (Clock::now() >= watch_end) {
      // The child keeps running and its handle moves to the caller; the exit code stays empty.
      return EarlyExitOutcome{EarlyExitOutcome::Kind::Running, std::move(*started), std::nullopt};
    }
    started->pump_output(poll_interval);
  }
}

}  // namespace tvq::platform
