/*
 * Restarts Codex through four replaceable steps: ask whether it runs, close it, pause, launch.
 * system_restart_steps fills them with the real engine calls, and restart_codex_plain fixes their
 * order and decides which are skipped. A failed close ends the restart, so no launch is tried
 * while the old processes may still be there.
 */
#include "src/app/codex_restart.h"

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "codex-win-engine/src/windows_process.h"
#include "logging/log.h"
#include "src/app/provenance.h"
#include "src/platform/path_text.h"

namespace tvq::app {
namespace {

constexpr std::string_view log_target = "zorv_tessarin_lib::app::win_update";

}  // namespace

CodexRestartSteps system_restart_steps(const WindowsUpdateContext& context, WindowsLaunchTools tools,
                                       std::function<void(std::chrono::seconds)> pause) {
  return CodexRestartSteps{
      .running = [](const std::filesystem::path& folder) { return win_engine::managed_install_running(folder); },
      .close = [](std::chrono::seconds timeout, const std::filesystem::path& folder) {
        return win_engine::close_managed_install_processes(timeout, folder);
      },
      .pause = pause ? std::move(pause) : [](std::chrono::seconds wait) { std::this_thread::sleep_for(wait); },
      .launch = [context, tools] { return launch_windows_codex(context, tools); },
  };
}

std::expected<void, errors::ManagerError> restart_codex_plain(const WindowsUpdateContext& context,
                                                              const CodexRestartSteps& steps) {
  const auto installed = detect_windows_codex(context.install_root, load_provenance_store().managed);
  // With no install detected there is nothing to close, and the launch step alone decides the
  // outcome.
  if (installed) {
    const std::filesystem::path folder = platform::path_from_utf8(installed->path);
    const auto running = steps.running(folder);
    if (!running) {
      TVQ_WARN(log_target, "Windows restart could not tell whether Codex runs path={} error={}", installed->path,
               running.error().display());
    }
    // An unanswered check counts as running. The order of the operands matters too, since *running
    // may be read only when it holds a value.
    if (!running || *running) {
      if (auto closed = steps.close(codex_close_timeout, folder); !closed) {
        TVQ_ERROR(log_target, "Windows restart could not close Codex path={} error={}", installed->path,
                  closed.error().display());
        return std::unexpected(errors::ManagerError::internal(fmt::format("退出 Codex 失败: {}", closed.error().display())));
      }
      TVQ_INFO(log_target, "Windows restart closed Codex path={}", installed->path);
      // Sits inside the branch, so a Codex that was not running starts without the wait.
      steps.pause(codex_restart_pause);
    }
  }
  return steps.launch();
}

}  // namespace tvq::app
