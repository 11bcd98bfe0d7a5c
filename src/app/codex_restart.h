#pragma once
// Restarting the installed Windows Codex the plain way: a running Codex is
// closed first (its windows asked, then its processes ended), given a moment
// to let go of its files, and started again as launch_windows_codex starts
// it. Blocks; run it off the interface thread. Log target
// zorv_tessarin_lib::app::win_update.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>

#include "codex-win-engine/src/error.h"
#include "src/app/win_update.h"
#include "src/app/windows_update_context.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

inline constexpr std::chrono::seconds codex_close_timeout{30};
// After a close, before the start: Codex's single-instance lock and files
// are released a little after its last process ends.
inline constexpr std::chrono::seconds codex_restart_pause{2};

// The steps a restart takes; tests replace the pause and the close.
struct CodexRestartSteps {
  // Whether a process runs from the install folder.
  std::function<std::expected<bool, win_engine::WinEngineError>(const std::filesystem::path&)> running;
  std::function<std::expected<void, win_engine::WinEngineError>(std::chrono::seconds, const std::filesystem::path&)>
      close;
  std::function<void(std::chrono::seconds)> pause;
  std::function<std::expected<void, errors::ManagerError>()> launch;
};

// The engine's process table, a real sleep and launch_windows_codex with
// `context`; `pause` replaces the sleep when given.
CodexRestartSteps system_restart_steps(const WindowsUpdateContext& context, WindowsLaunchTools tools,
                                       std::function<void(std::chrono::seconds)> pause = nullptr);

// Detects the install as launches do. When a Codex runs from it (or the
// check itself fails: the close then says why), closes it within
// codex_close_timeout ("退出 Codex 失败: {}" and no start when it cannot)
// and pauses; then starts Codex, running or not before.
std::expected<void, errors::ManagerError> restart_codex_plain(const WindowsUpdateContext& context,
                                                              const CodexRestartSteps& steps);

}  // namespace tvq::app
