/*
 * Finds the processes whose image lies in an install folder and gets them to end, by request and
 * then by termination. Each round works on a new scan, whose records own the open handles, so
 * processes that start midway are caught as well. An empty scan is not trusted alone:
 * confirm_no_managed_process must watch the folder stay empty before closing succeeds. Scan and
 * clock are passed in, so the loops depend on neither the real process table nor real time.
 */
#include "codex-win-engine/src/windows_process.h"

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "codex-win-engine/src/install_paths.h"
#include "logging/log.h"
#include "platform/path_text.h"
#include "platform/process_info.h"

namespace tvq::win_engine {

namespace {

constexpr std::string_view windows_process_log = "codex_win_engine::windows_process::imp";
constexpr std::chrono::milliseconds settle_window{750};
constexpr std::chrono::milliseconds pacing_step{250};
constexpr std::chrono::seconds forced_phase{5};
constexpr std::uint32_t forced_exit_code = 1;

// Puts an opened system process behind the interface the closing loops use, and owns it.
class SystemProcessHandle final : public ProcessHandle {
 public:
  explicit SystemProcessHandle(platform::OpenedProcess process) : process_(std::move(process)) {}
  platform::ZeroWait wait_zero() override { return process_.wait_zero(); }
  void request_close() override { process_.request_close(); }
  std::expected<void, std::string> terminate(std::uint32_t exit_code) override {
    return process_.terminate(exit_code);
  }

 private:
  platform::OpenedProcess process_;
};

WinEngineError list_error(const platform::ProcessListError& error) {
  switch (error.step) {
    case platform::ProcessListError::Step::Snapshot:
      return WinEngineError::install(fmt::format("create process snapshot: {}", error.os_text));
    case platform::ProcessListError::Step::First:
      return WinEngineError::install(fmt::format("read first process snapshot entry: {}", error.os_text));
    case platform::ProcessListError::Step::Next:
      break;
  }
  return WinEngineError::install(fmt::format("read next process snapshot entry: {}", error.os_text));
}

// Pids 12 and 34 give "[12, 34]"; no pids give "[]".
std::string pid_list(const std::vector<std::uint32_t>& pids) { return fmt::format("[{}]", fmt::join(pids, ", ")); }

// Sleeps toward `deadline`, never longer than one pacing step.
void pace_toward(const ClosePacing& pacing, std::chrono::steady_clock::time_point deadline) {
  // With 600 ms left, successive calls sleep 250, 250 and 100 ms; at or past the deadline there is
  // no sleep.
  const auto left = deadline - pacing.now();
  if (left <= std::chrono::steady_clock::duration::zero()) return;
  pacing.sleep(std::min<std::chrono::steady_clock::duration>(left, pacing_step));
}

}  // namespace

ClosePacing real_close_pacing() {
  // The steady clock keeps changes to the system time from moving a deadline.
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::steady_clock::duration span) { std::this_thread::sleep_for(span); }};
}

std::expected<std::vector<ManagedInstallProcess>, WinEngineError> find_managed_install_processes(
    const std::filesystem::path& install_folder) {
  auto ids = platform::list_process_ids();
  if (!ids) return std::unexpected(list_error(ids.error()));
  const std::uint32_t own_pid = platform::current_process_id();
  std::vector<ManagedInstallProcess> found;
  for (const std::uint32_t pid : *ids) {
    // Without this, a caller running from the folder would ask itself to close, then terminate
    // itself.
    if (pid == own_pid) continue;
    // Opened without the right to terminate, which is enough to read the image path. A process
    // that cannot be opened is left out rather than failing the scan.
    auto opened = platform::OpenedProcess::open(pid, false);
    if (!opened) continue;
    const auto image = opened->image_path();
    if (!image || !path_within(*image, install_folder)) continue;
    TVQ_INFO(windows_process_log, "managed install process discovered pid={} image={}", pid, platform::path_to_utf8(*image));
    ManagedInstallProcess record;
    record.pid = pid;
    // The stronger access is requested only for processes inside the folder. If it is refused, the
    // first handle is kept, so the process still counts as running and can still be asked to
    // close.
    if (auto strong = platform::OpenedProcess::open(pid, true)) {
      record.handle = std::make_unique<SystemProcessHandle>(std::move(*strong));
      record.can_terminate = true;
    } else {
      record.handle = std::make_unique<SystemProcessHandle>(std::move(*opened));
    }
    found.push_back(std::move(record));
  }
  return found;
}

bool managed_process_alive(ManagedInstallProcess& process) {
  const platform::ZeroWait wait = process.handle->wait_zero();
  switch (wait.kind) {
    case platform::ZeroWait::Kind::Exited:
      return false;
    case platform::ZeroWait::Kind::Running:
      return true;
    case platform::ZeroWait::Kind::Failed:
      TVQ_WARN(windows_process_log, "wait for managed install process failed pid={}", process.pid);
      // Reporting an unknown state as alive keeps callers from taking the folder as free too
      // early.
      return true;
    case platform::ZeroWait::Kind::Unexpected:
      break;
  }
  TVQ_WARN(windows_process_log, "wait for managed install process returned unexpected status pid={} status={}", process.pid,
           wait.status);
  return true;
}

std::expected<bool, WinEngineError> confirm_no_managed_process(const std::filesystem::path& install_folder,
                                                               const ProcessScan& scan, const ClosePacing& pacing) {
  // If scans take no time, they run at 0, 250, 500 and 750 ms, and the fourth empty one returns
  // true.
  const auto deadline = pacing.now() + settle_window;
  for (;;) {
    auto found = scan(install_folder);
    if (!found) return std::unexpected(found.error());
    // Any record ends the watch at once, with no check of whether that process is still alive.
    if (!found->empty()) return false;
    if (pacing.now() >= deadline) return true;
    pace_toward(pacing, deadline);
  }
}

std::expected<bool, WinEngineError> any_managed_install_process_running(const std::filesystem::path& install_folder,
                                                                        const ProcessScan& scan) {
  auto found = scan(install_folder);
  if (!found) return std::unexpected(found.error());
  // Here a listed process that has already exited does not count.
  return std::ranges::any_of(*found, [](ManagedInstallProcess& process) { return managed_process_alive(process); });
}

std::expected<void, WinEngineError> close_managed_install_processes_impl(std::chrono::seconds close_timeout,
                                                                         const std::filesystem::path& install_folder,
                                                                         const ProcessScan& scan,
                                                                         const ClosePacing& pacing) {
  {
    // With nothing running, this returns before any close request. A process that appears during
    // the watch leads on to the polite phase.
    auto found = scan(install_folder);
    if (!found) return std::unexpected(found.error());
    if (found->empty()) {
      const auto settled = confirm_no_managed_process(install_folder, scan, pacing);
      if (!settled) return std::unexpected(settled.error());
      if (*settled) return {};
    }
  }

  // Polite phase: a window that closes lets the program save its state.
  const auto close_deadline = pacing.now() + close_timeout;
  for (;;) {
    auto found = scan(install_folder);
    if (!found) return std::unexpected(found.error());
    if (found->empty()) {
      const auto settled = confirm_no_managed_process(install_folder, scan, pacing);
      if (!settled) return std::unexpected(settled.error());
      if (*settled) return {};
      // Something started during the watch, so scan again at once. The deadline is tested only
      // after a round of requests, so the newcomer is asked at least once even if the watch
      // outlasted it.
      continue;
    }
    for (auto& process : *found) {
      if (managed_process_alive(process)) process.handle->request_close();
    }
    // Tested after the requests, so a timeout of zero still sends one round.
    if (pacing.now() >= close_deadline) break;
    // Releases the process handles before the sleep; the next scan opens its own.
    found->clear();
    pace_toward(pacing, close_deadline);
  }

  // Counted from the end of the polite phase: a 10 second timeout gives about 15 seconds in all,
  // plus scans and watches.
  const auto forced_deadline = pacing.now() + forced_phase;
  // Gathered across rounds for the warning below; it also includes processes that could not be
  // terminated.
  std::vector<std::uint32_t> forced;
  for (;;) {
    auto found = scan(install_folder);
    if (!found) return std::unexpected(found.error());
    if (found->empty()) {
      const auto settled = confirm_no_managed_process(install_folder, scan, pacing);
      if (!settled) return std::unexpected(settled.error());
      if (!*settled) continue;
      TVQ_WARN(windows_process_log, "managed install processes required native force-close pids={}", pid_list(forced));
      return {};
    }
    for (auto& process : *found) {
      if (!managed_process_alive(process)) continue;
      // One entry per process, however many rounds it took.
      if (std::ranges::find(forced, process.pid) == forced.end()) forced.push_back(process.pid);
      // Not final: the next scan tries for the stronger access again.
      if (!process.can_terminate) {
        TVQ_WARN(windows_process_log, "managed install process cannot be force-closed without PROCESS_TERMINATE access pid={}",
                 process.pid);
        continue;
      }
      // A failure is only logged, since later rounds retry until the deadline.
      if (auto ended = process.handle->terminate(forced_exit_code); !ended) {
        TVQ_WARN(windows_process_log, "force-close managed install process failed pid={} error={}", process.pid,
                 ended.error());
      }
    }
    if (pacing.now() >= forced_deadline) break;
    found->clear();
    pace_toward(pacing, forced_deadline);
  }

  // The loop can end right after a round of terminations, so a new scan shows what is still there.
  // Only processes alive now are named, not all those in `forced`.
  auto last = scan(install_folder);
  if (!last) return std::unexpected(last.error());
  std::vector<std::uint32_t> survivors;
  for (auto& process : *last) {
    if (managed_process_alive(process)) survivors.push_back(process.pid);
  }
  return std::unexpected(WinEngineError::install(fmt::format(
      "managed install process is still running after native close request (pids={}); no files were replaced",
      pid_list(survivors))));
}

}  // namespace tvq::win_engine
