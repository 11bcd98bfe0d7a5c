#pragma once
// The one object every command receives: the host, the release feed, the
// macOS tool table, the operation lock, the skin daemon's handle, the
// configuration health taken at start-up, the shell's
// readiness state and the shell's three flags. Settings and provenance are
// never cached here; every use reads their files.
//
// Built once before the window exists and never replaced. Building never
// fails: without a data folder the lock file goes to the user's private
// runtime folder and the health says so.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "codex-mac-engine/src/tools.h"
#include "codex-win-engine/src/launch.h"
#include "src/app/windows/codex_self_update.h"
#include "src/app/codex_config/config_health.h"
#include "src/app/core/host.h"
#include "src/app/macos/mac_update_source.h"
#include "src/app/core/oplock.h"
#include "src/app/windows/release_rules.h"
#include "src/app/shell/shell.h"
#include "platform/user_environment.h"

namespace tvq::app {
class LocatedInstallMemory;
struct ThemeRuntime;
}

namespace tvq::state {

inline constexpr std::string_view operation_lock_file_name = "operation.lock";

// "operation.lock" in the data folder, else in the user's private runtime
// folder (never under a shared name in the temporary folder); the runtime
// folder's error when neither can be had.
std::expected<std::filesystem::path, std::string> operation_lock_path(
    const std::optional<std::filesystem::path>& data_dir,
    const std::function<std::expected<std::filesystem::path, std::string>()>& runtime_dir);

// What building the state reads from the system. The program uses
// current_sources(); tests describe another host or a missing data folder.
struct ManagerStateSources {
  app::HostInfo host;
  std::string release_base;
  // Resolved afresh by each step that needs it.
  std::function<std::optional<std::filesystem::path>()> data_dir;
  // The user's private runtime folder, for the lock file without a data
  // folder.
  std::function<std::expected<std::filesystem::path, std::string>()> runtime_dir;
  // Loads settings.json and provenance.json (each falling back to its
  // backup) and turns the two loads into a health record; the backup flags
  // are set afterwards from the data folder. Never fails.
  std::function<app::ConfigHealth()> load_config_health;
  app::OperationClock clock = app::system_operation_clock();
  app::RandomSource shell_random = app::system_random_source();
  // Where Codex's self-update switch persists; null means this system's.
  std::shared_ptr<platform::UserEnvironment> user_environment = nullptr;
  // What starts a packaged Codex; null means the system's activation manager.
  win_engine::MsixActivator msix_activator = nullptr;
  // The PAC address Codex launches pass on; null means the process's
  // localisation proxy (started on first use).
  std::function<std::string()> i18n_proxy_pac_url = nullptr;
  // Where the macOS system tools are and how long each may run.
  mac_engine::MacTools mac_tools = mac_engine::default_mac_tools();
  // Where older releases are listed and downloaded from.
  app::ReleaseMirror release_mirror = {};
  // Codex's macOS update feed and signing key.
  app::MacUpdateSource mac_update_source = app::built_in_mac_update_source();
};

// This machine, the configured release feed, the real data and temporary
// folders; `load_config_health` is the settings and provenance stores' load.
ManagerStateSources current_sources(std::function<app::ConfigHealth()> load_config_health);

class ManagerState {
 public:
  explicit ManagerState(ManagerStateSources sources);
  ManagerState(const ManagerState&) = delete;
  ManagerState& operator=(const ManagerState&) = delete;

  const app::HostInfo host;
  const std::string release_base;
  const app::ReleaseFeedUrls release_urls;
  const app::OperationLock operation_lock;
  // Locked internally; created empty (generation 0, no token, no events).
  app::ShellState shell;
  // quit_approved, safety_gate_done, safety_gate_failed: all false at start.
  app::ShellFlags flags;
  // Locked internally; not applied until a command changes it.
  const app::CodexSelfUpdateSwitch codex_self_update;
  const win_engine::MsixActivator msix_activator;
  const std::function<std::string()> i18n_proxy_pac_url;
  // The macOS tools every macOS engine call is given.
  const mac_engine::MacTools mac_tools;
  const app::ReleaseMirror release_mirror;
  const app::MacUpdateSource mac_update_source;
  // The skin daemon's handle, empty until the first skin flow starts it;
  // guarded by its own async mutex.
  const std::shared_ptr<app::ThemeRuntime> theme_runtime;
  // Where Codex was last found, for the questions asked every few seconds.
  const std::shared_ptr<app::LocatedInstallMemory> located_codex;

  // Copies in and out; the repair commands replace it whole.
  app::ConfigHealth config_health() const;
  void set_config_health(app::ConfigHealth health);

 private:
  struct Built;
  ManagerState(Built built, app::RandomSource shell_random,
               std::shared_ptr<platform::UserEnvironment> user_environment, win_engine::MsixActivator activator,
               std::function<std::string()> pac_url);

  mutable std::mutex config_health_mutex_;
  app::ConfigHealth config_health_;
};

}  // namespace tvq::state
