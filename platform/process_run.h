#pragma once
// Runs of child processes under deadlines, for every tool the engines and
// the manager start (curl, PowerShell, taskkill, the macOS tools, Codex
// itself): a total deadline, downloads also a stall deadline, polled every
// 50 ms, a stop flag honoured, output held to a size limit, and the whole
// process tree killed on every way out other than a normal exit. Nothing
// here knows what a child is for.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace tvq::platform {

// The limits of one run.
struct Deadlines {
  // Taken into account only when the run has a progress probe.
  std::optional<std::chrono::nanoseconds> stall;
  // Measured from just before the first poll.
  std::chrono::nanoseconds total{0};
  // Captured standard output or standard error holding more than this many
  // bytes ends the tree: no more than one byte past it is ever kept.
  std::optional<std::uint64_t> output_limit{};
  // With a probe: a measure above this ends the tree the same way (what a
  // child writes to a file rather than to us).
  std::optional<std::uint64_t> progress_limit{};
};

enum class DeadlineKind : std::uint8_t { Total = 0, Stall = 1 };
std::string_view deadline_kind_name(DeadlineKind kind);  // "Total", "Stall"

// Why a run produced no output.
struct ChildError {
  enum class Kind : std::uint8_t { Spawn, Deadline, Cancelled, Wait, OutputLimit };
  Kind kind = Kind::Spawn;
  std::string os_text;                          // Spawn, Wait
  DeadlineKind deadline = DeadlineKind::Total;  // Deadline
  std::uint64_t limit = 0;                      // OutputLimit: the limit passed

  static ChildError spawn(std::string text) { return {Kind::Spawn, std::move(text), {}, 0}; }
  static ChildError deadline_passed(DeadlineKind which) { return {Kind::Deadline, {}, which, 0}; }
  static ChildError cancelled() { return {Kind::Cancelled, {}, {}, 0}; }
  static ChildError wait(std::string text) { return {Kind::Wait, std::move(text), {}, 0}; }
  static ChildError output_limit(std::uint64_t bytes) { return {Kind::OutputLimit, {}, {}, bytes}; }
  friend bool operator==(const ChildError&, const ChildError&) = default;
};

// "spawn failed: {}", "process exceeded total deadline", "process made no
// progress within stall timeout", "process cancelled", "wait failed: {}",
// "process output exceeded {} bytes".
std::string child_error_text(const ChildError& error);

struct ChildOutput {
  std::optional<std::int32_t> exit_code;  // nothing when a signal ended it
  std::string stdout_bytes;
  std::string stderr_bytes;
  std::optional<int> signal;  // the signal that ended it (POSIX)
};

// The exit code in decimal, or "signal" where there is none.
std::string exit_code_text(std::optional<std::int32_t> code);

using ProgressProbe = std::function<std::uint64_t()>;
using ProgressSink = std::function<void(std::uint64_t)>;
// Owned by the caller; this layer only reads it.
using StopFlag = const std::atomic<bool>*;

// Runs `command` with standard output and error captured (the command's own
// output choice is overridden). A non-zero exit is not an error here.
std::expected<ChildOutput, ChildError> run_with_deadline(const ProcessCommand& command, const Deadlines& deadlines,
                                                         StopFlag stop = nullptr);

// As run_with_deadline, with a progress probe (called at most once per
// iteration) whose growth feeds the sink and holds off the stall deadline.
std::expected<ChildOutput, ChildError> run_download_child(const ProcessCommand& command, const Deadlines& deadlines,
                                                          StopFlag stop, const ProgressProbe& probe,
                                                          const ProgressSink& sink);

// For a child the caller started itself with its output captured (to write
// its input first): waits under the deadlines, as run_with_deadline does,
// collects its output and reaps it; on every failure its tree is killed.
std::expected<ChildOutput, ChildError> collect_captured(Child& child, const Deadlines& deadlines,
                                                        StopFlag stop = nullptr,
                                                        const ProgressProbe* probe = nullptr,
                                                        const ProgressSink* sink = nullptr);

// The polling loop behind both runners, for a child just started: returns
// once the child has ended (unreaped, output not collected), else kills its
// tree and says why.
std::expected<void, ChildError> wait_child_with_deadline(Child& child, const Deadlines& deadlines,
                                                         StopFlag stop = nullptr,
                                                         const ProgressProbe* probe = nullptr,
                                                         const ProgressSink* sink = nullptr);

// Ends the child and every descendant, then reaps it; failures are ignored.
void taskkill_tree(Child& child);

struct EarlyExitOutcome {
  enum class Kind : std::uint8_t { Running, Exited };
  Kind kind = Kind::Running;
  // Running: the caller owns it; dropping it leaves the program running.
  std::optional<Child> child;
  std::optional<std::int32_t> exit_code;  // Exited; nothing for a signal
};

// Starts a program with its output discarded and watches it for `window`.
std::expected<EarlyExitOutcome, ChildError> wait_for_early_exit(const ProcessCommand& command,
                                                                std::chrono::nanoseconds window);

}  // namespace tvq::platform
