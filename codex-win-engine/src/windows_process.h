#pragma once
// Finding and closing the processes that run from a Codex install folder,
// before that install is replaced, removed or restarted: first politely
// (the program's windows are asked to close), then by force. Log target
// codex_win_engine::windows_process::imp.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "codex-win-engine/src/error.h"
#include "platform/process_table.h"

namespace tvq::win_engine {

// One opened process; its handle closes when this is dropped.
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  virtual platform::ZeroWait wait_zero() = 0;
  virtual void request_close() = 0;
  virtual std::expected<void, std::string> terminate(std::uint32_t exit_code) = 0;
};

struct ManagedInstallProcess {
  std::unique_ptr<ProcessHandle> handle;
  std::uint32_t pid = 0;
  bool can_terminate = false;
};

// Where the processes come from: the system's table, or a test's.
using ProcessScan =
    std::function<std::expected<std::vector<ManagedInstallProcess>, WinEngineError>(const std::filesystem::path&)>;

// Time as the closer sees it.
struct ClosePacing {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
};
ClosePacing real_close_pacing();

// Every process (this one excepted) whose image lies inside `install_folder`,
// in the table's order; Install errors when the table cannot be read.
std::expected<std::vector<ManagedInstallProcess>, WinEngineError> find_managed_install_processes(
    const std::filesystem::path& install_folder);

// The zero-time wait of one process: a failed or odd wait counts as alive.
bool managed_process_alive(ManagedInstallProcess& process);

// True once no process from the folder has been seen for 750 ms.
std::expected<bool, WinEngineError> confirm_no_managed_process(const std::filesystem::path& install_folder,
                                                               const ProcessScan& scan, const ClosePacing& pacing);

std::expected<bool, WinEngineError> any_managed_install_process_running(const std::filesystem::path& install_folder,
                                                                        const ProcessScan& scan);
inline std::expected<bool, WinEngineError> managed_install_running(const std::filesystem::path& install_folder) {
  return any_managed_install_process_running(install_folder, find_managed_install_processes);
}

// Closes every process running from the folder: asks them to close for up to
// `close_timeout`, then ends them for up to 5 seconds. Fails naming the
// survivors.
std::expected<void, WinEngineError> close_managed_install_processes_impl(std::chrono::seconds close_timeout,
                                                                         const std::filesystem::path& install_folder,
                                                                         const ProcessScan& scan,
                                                                         const ClosePacing& pacing);
inline std::expected<void, WinEngineError> close_managed_install_processes(
    std::chrono::seconds close_timeout, const std::filesystem::path& install_folder) {
  return close_managed_install_processes_impl(close_timeout, install_folder, find_managed_install_processes,
                                              real_close_pacing());
}

}  // namespace tvq::win_engine
