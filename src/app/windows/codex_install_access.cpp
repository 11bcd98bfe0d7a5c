/*
 * Locates the installed Codex and builds the other questions and actions on that lookup: its path,
 * its version, whether it runs, and closing, starting or restarting it. locate_codex_install takes
 * the settings' install root, tries the shared memory and otherwise runs the full lookup, storing
 * what it finds. A launch that fails clears the memory, so the next question looks again. A
 * restart must keep the order close, pause, launch. Errors are handed up as ManagerError, except
 * where a caller needs only a hint or a yes or no.
 */
#include "src/app/windows/codex_install_access.h"

#include <thread>
#include <utility>

#include <fmt/format.h>

#include "codex-win-engine/src/install_paths.h"
#include "codex-win-engine/src/launch.h"
#include "logging/log.h"
#include "src/app/windows/codex_self_update.h"
#include "src/app/core/paths.h"
#include "src/app/core/provenance.h"
#include "src/app/core/settings_store.h"
#include "platform/file_entries.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;

constexpr std::string_view restart_log = "zorv_tessarin_lib::app::win_update";

// An entry whose kind can't be read counts as no folder, which sends recall's caller to a full
// lookup.
bool is_folder(const std::string& path) {
  const auto kind = platform::entry_kind(platform::path_from_utf8(path));
  return kind && *kind == platform::EntryKind::Directory;
}

// A failed start may mean the install is not where it was found.
template <class Result>
Result forgetting_on_failure(const CodexInstallAccess& access, Result result) {
  // The memory is optional, hence the null check. The result goes back unchanged, whether it holds
  // an error or not.
  if (!result && access.located) access.located->forget();
  return result;
}

}  // namespace

// Answers only when the install root and the save count both match the entry and the folder still
// exists. A mismatch leaves the old entry in place; the next remember or forget replaces it.
std::optional<records::InstalledWindowsCodex> LocatedInstallMemory::recall(std::string_view install_root) const {
  std::optional<records::InstalledWindowsCodex> known;
  {
    // The lock covers only the comparison and the copy. The folder check below touches the disk,
    // so it runs on the copy after the lock is released and can't hold up remember or forget.
    std::lock_guard lock(mutex_);
    if (!entry_ || entry_->install_root != install_root || entry_->saves != provenance_saves_begun()) {
      return std::nullopt;
    }
    known = entry_->installed;
  }
  if (!is_folder(known->path)) return std::nullopt;
  return known;
}

// There is one entry, so remembering an install under another root drops the earlier one.
void LocatedInstallMemory::remember(std::string install_root, std::uint64_t saves,
                                    records::InstalledWindowsCodex installed) {
  std::lock_guard lock(mutex_);
  entry_ = Entry{std::move(install_root), saves, std::move(installed)};
}

void LocatedInstallMemory::forget() {
  std::lock_guard lock(mutex_);
  entry_.reset();
}

// The settings are loaded at each call, so a changed install root or switch takes effect at the
// next question without a restart of the manager.
WindowsUpdateContext win_context_from_settings(const HostInfo& host) {
  records::AppSettings settings = load_settings(manager_data_dir(), host).settings;
  return WindowsUpdateContext{
      .release_base = {},
      .install_root = std::move(settings.install_root),
      .manager_owned = true,
      .disable_codex_self_updates = settings.disable_codex_self_updates,
  };
}

std::expected<records::WinInstallStatus, ManagerError> locate_codex_install(const CodexInstallAccess& access) {
  const WindowsUpdateContext context = win_context_from_settings(access.host);
  if (access.located) {
    if (auto known = access.located->recall(context.install_root)) {
      return windows_install_status(std::move(*known), access.running);
    }
  }
  // The count must be read before the lookup. If it is 4 here and a save begins during the lookup,
  // making it 5, the entry is stored with 4; the next recall sees 4 against 5 and looks again, so
  // an outdated result isn't reused.
  const std::uint64_t saves = provenance_saves_begun();
  auto state = windows_provenance_state(context, access.running);
  if (!state.installed) {
    // An entry from an earlier lookup must not outlive a lookup that found nothing.
    if (access.located) access.located->forget();
    return std::unexpected(ManagerError::engine("没有可用的 Codex 安装"));
  }
  // An install without a path is still returned to the caller but not stored, as recall checks the
  // folder at that path.
  if (access.located && !state.installed->path.empty()) {
    access.located->remember(context.install_root, saves, *state.installed);
  }
  return state;
}

std::expected<fs::path, ManagerError> codex_install_path(const CodexInstallAccess& access) {
  auto located = locate_codex_install(access);
  if (!located) return std::unexpected(std::move(located.error()));
  return platform::path_from_utf8(located->installed->path);
}

std::optional<std::string> codex_version_hint(const CodexInstallAccess& access) {
  auto located = locate_codex_install(access);
  if (!located) return std::nullopt;
  return std::move(located->installed->version);
}

bool is_codex_running(const CodexInstallAccess& access) {
  const auto folder = codex_install_path(access);
  if (!folder) return false;
  // A running check that gives no answer counts as not running.
  return access.running(*folder).value_or(false);
}

// The replacement start gets the same settings context as the real one, and a failure of either
// clears the memory.
std::expected<void, ManagerError> launch_codex_plain(const CodexInstallAccess& access) {
  const WindowsUpdateContext context = win_context_from_settings(access.host);
  if (access.launch_plain) return forgetting_on_failure(access, access.launch_plain(context));
  return forgetting_on_failure(access, launch_windows_codex(context, access.launch));
}

std::expected<void, ManagerError> close_codex_install(const CodexInstallAccess& access, const fs::path& folder) {
  if (auto closed = access.close(access.close_deadline, folder); !closed) {
    return std::unexpected(ManagerError::engine(fmt::format(codex_close_failed_text, closed.error().display())));
  }
  return {};
}

void pause_after_close(const CodexInstallAccess& access) {
  if (access.pause) {
    access.pause(codex_restart_pause);
  } else {
    std::this_thread::sleep_for(codex_restart_pause);
  }
}

// The folder is located before anything is closed, so without an install the restart ends with the
// lookup's error and touches no process.
std::expected<void, ManagerError> restart_codex_plain(const CodexInstallAccess& access) {
  const auto folder = codex_install_path(access);
  if (!folder) return std::unexpected(folder.error());
  if (is_codex_running(access)) {
    const std::string path = platform::path_to_utf8(*folder);
    if (auto closed = close_codex_install(access, *folder); !closed) {
      TVQ_ERROR(restart_log, "Windows restart could not close Codex path={} error={}", path, closed.error().text);
      // Returning here keeps a second Codex from being started beside one that could not be
      // closed.
      return closed;
    }
    TVQ_INFO(restart_log, "Windows restart closed Codex path={}", path);
    // The pause belongs to the close: a Codex that was not running has no lock or files to
    // release, so that path skips it.
    pause_after_close(access);
  }
  return launch_codex_plain(access);
}

std::expected<void, ManagerError> launch_codex_with_cdp(const CodexInstallAccess& access, const fs::path& expected,
                                                        std::uint16_t port, bool disable_self_update) {
  if (disable_self_update) {
    // This has to come before child_environment below, which reports only a value already applied.
    // A failure ends the call before Codex is looked for.
    if (auto applied = set_codex_self_update_env(access.launch.self_update, true); !applied) return applied;
  }
  auto located = locate_codex_install(access);
  if (!located) return std::unexpected(std::move(located.error()));
  // A reference into the local result, valid until this function returns.
  const records::InstalledWindowsCodex& installed = *located->installed;
  const std::string expected_text = platform::path_to_utf8(expected);
  // The caller closed the install at `expected`. If the lookup now gives another folder, a Codex
  // there may still be running, so nothing is started and the memory is cleared.
  if (!win_engine::same_install_path(expected, platform::path_from_utf8(installed.path))) {
    if (access.located) access.located->forget();
    return std::unexpected(ManagerError::engine(
        fmt::format("Codex 安装位置在重启前发生变化：{} -> {}", expected_text, installed.path)));
  }
  TVQ_INFO(codex_theme_log_target, "launching Windows Codex with CDP port={} path={}", port, expected_text);

  win_engine::CodexLaunchOptions options;
  // Without a listening proxy Codex gets no PAC option at all.
  if (std::string pac = access.launch.proxy_pac_url(); !pac.empty()) options.proxy_pac_url = std::move(pac);
  options.debug_port = port;
  options.disable_self_update = disable_self_update;
  options.early_exit_window = access.launch.early_exit_window;
  // The list is a temporary that belongs to this loop, so its strings can be moved out. A change
  // without a value stands for removing the variable, and the empty optional is passed on as such.
  for (auto& change : access.launch.self_update.child_environment()) {
    options.environment.emplace_back(std::move(change.name), std::move(change.value));
  }
  if (auto launched = win_engine::launch_codex(installed, options, access.launch.activator); !launched) {
    if (access.located) access.located->forget();
    return std::unexpected(
        ManagerError::engine(fmt::format("以调试模式打开 Codex 失败: {}", launched.error().display())));
  }
  return {};
}

std::expected<theme::NativeThemePaths, ManagerError> native_theme_paths() {
  return native_theme_paths_in(codex_home(), manager_data_dir());
}

// Takes both folders as arguments, so it can run without the real home and data folders. It only
// composes the two paths; neither file has to exist.
std::expected<theme::NativeThemePaths, ManagerError> native_theme_paths_in(const std::optional<fs::path>& codex_home,
                                                                          const std::optional<fs::path>& data_dir) {
  if (!codex_home) return std::unexpected(ManagerError::internal("无法定位 ~/.codex"));
  if (!data_dir) return std::unexpected(ManagerError::internal(std::string(no_data_folder_text)));
  return theme::NativeThemePaths{.config = *codex_home / "config.toml",
                                 .backup = *data_dir / "codex-theme-native-backup.json"};
}

}  // namespace tvq::app
