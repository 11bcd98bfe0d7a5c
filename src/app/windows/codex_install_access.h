#pragma once
// The installed Windows Codex as the skin runtime and the configuration
// editor ask about it: where it is, which version, whether it runs, where
// its config.toml and the native backup lie, and how it starts, plainly or
// with the DevTools port on 127.0.0.1. Every call reads the settings; the
// install found is remembered (when the access carries a memory) until it
// can have changed, so the skin status, asked every few seconds, starts no
// PowerShell to find a packaged Codex. The calls that close, pause or
// launch block: run them off the interface thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "codex-theme-engine/src/native_units.h"
#include "codex-win-engine/src/portable_integration.h"
#include "codex-win-engine/src/windows_process.h"
#include "records/win_update_records.h"
#include "src/app/core/host.h"
#include "src/app/windows/win_update.h"
#include "src/app/windows/windows_update_context.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

// The skin runtime's one DevTools port.
inline constexpr std::uint16_t codex_debug_port = 9345;
inline constexpr std::chrono::seconds codex_close_timeout{30};
// A close that did not end every process, with the engine's text.
inline constexpr std::string_view codex_close_failed_text = "退出 Codex 失败: {}";
// After a close, before the start: Codex's single-instance lock and files
// are released a little after its last process ends.
inline constexpr std::chrono::seconds codex_restart_pause{2};

inline constexpr std::string_view codex_theme_log_target = "zorv_tessarin_lib::app::codex_theme";

// The install last located, for one manager. It is looked for again only
// when it can have changed: the settings name another install root, the
// manager installed, updated or uninstalled Codex (a provenance save), a
// launch failed, or the remembered folder is gone (Codex updated or removed
// outside the manager). No install found is not remembered: one made
// outside the manager must be found at the next question.
class LocatedInstallMemory {
 public:
  std::optional<records::InstalledWindowsCodex> recall(std::string_view install_root) const;
  // `saves` is provenance_saves_begun() from before the install was looked for.
  void remember(std::string install_root, std::uint64_t saves, records::InstalledWindowsCodex installed);
  void forget();

 private:
  struct Entry {
    std::string install_root;
    std::uint64_t saves = 0;
    records::InstalledWindowsCodex installed;
  };
  mutable std::mutex mutex_;
  std::optional<Entry> entry_;
};

// What the questions and starts use besides the settings file. The program
// takes the engine's process table, a real sleep and launch_windows_codex;
// tests replace the steps they watch.
struct CodexInstallAccess {
  HostInfo host;              // the settings' rules
  WindowsLaunchTools launch;  // the self-update switch, activation, the PAC address
  InstallRunningCheck running = [](const std::filesystem::path& folder) {
    return win_engine::managed_install_running(folder);
  };
  win_engine::InstallCloser close = [](std::chrono::seconds deadline, const std::filesystem::path& folder) {
    return win_engine::close_managed_install_processes(deadline, folder);
  };
  std::chrono::seconds close_deadline = codex_close_timeout;
  std::function<void(std::chrono::seconds)> pause = nullptr;  // nothing: a real sleep
  // The plain start; nothing: launch_windows_codex with `launch`.
  std::function<std::expected<void, errors::ManagerError>(const WindowsUpdateContext&)> launch_plain = nullptr;
  // The manager's memory of the located install; nothing: look every time.
  std::shared_ptr<LocatedInstallMemory> located = nullptr;
};

// The settings' install root and self-update switch; no release feed.
WindowsUpdateContext win_context_from_settings(const HostInfo& host);

// The detected install (or the remembered one), managed or not; Engine
// "没有可用的 Codex 安装" without one.
std::expected<records::WinInstallStatus, errors::ManagerError> locate_codex_install(const CodexInstallAccess& access);
std::expected<std::filesystem::path, errors::ManagerError> codex_install_path(const CodexInstallAccess& access);
// The located install's version; nothing on any failure.
std::optional<std::string> codex_version_hint(const CodexInstallAccess& access);
// Whether a process runs from the located install's folder; false on any failure.
bool is_codex_running(const CodexInstallAccess& access);

// launch_windows_codex with the settings' context.
std::expected<void, errors::ManagerError> launch_codex_plain(const CodexInstallAccess& access);

// Closes every process running from `folder` within the close deadline;
// Engine "退出 Codex 失败: {}" with the engine's text.
std::expected<void, errors::ManagerError> close_codex_install(const CodexInstallAccess& access,
                                                              const std::filesystem::path& folder);
// The pause after a close, before config.toml is touched or Codex starts.
void pause_after_close(const CodexInstallAccess& access);

// Closes a running Codex within the close deadline ("退出 Codex 失败: {}",
// and no start, when that fails), pauses, and starts it plainly; a Codex
// that was not running starts at once.
std::expected<void, errors::ManagerError> restart_codex_plain(const CodexInstallAccess& access);

// Starts Codex with the DevTools port on 127.0.0.1, after the caller closed
// the install at `expected`; an install now found elsewhere is not started.
// With `disable_self_update` the updater switch is applied first.
std::expected<void, errors::ManagerError> launch_codex_with_cdp(const CodexInstallAccess& access,
                                                                const std::filesystem::path& expected,
                                                                std::uint16_t port, bool disable_self_update);

// config.toml in the Codex home and the native backup in the data folder;
// Internal "无法定位 ~/.codex" (checked first) or "无法定位数据目录".
std::expected<theme::NativeThemePaths, errors::ManagerError> native_theme_paths();
std::expected<theme::NativeThemePaths, errors::ManagerError> native_theme_paths_in(
    const std::optional<std::filesystem::path>& codex_home, const std::optional<std::filesystem::path>& data_dir);

}  // namespace tvq::app
