/*
 * Turns a set of sources into the one long-lived state object. The work runs in two stages:
 * Built::from does the steps that depend on each other, and a private constructor then moves the
 * results into members, most of them const. The data folder is passed as a callback and asked for
 * again at each step, so a later step sees what the health load left behind. Once built, only the
 * configuration health is changed here, and its mutex guards both the read and the replacement.
 */
#include "src/state/manager_state.h"

#include <utility>

#include "src/app/core/build_config.h"
#include "src/app/core/paths.h"
#include "src/app/core/service_addresses.h"
#include "src/app/skins/theme_runtime.h"
#include "src/app/windows/codex_install_access.h"
#include "platform/known_folders.h"

namespace tvq::state {

// runtime_dir is called only when there is no data folder, so its failure cannot matter while one
// exists.
std::expected<std::filesystem::path, std::string> operation_lock_path(
    const std::optional<std::filesystem::path>& data_dir,
    const std::function<std::expected<std::filesystem::path, std::string>()>& runtime_dir) {
  if (data_dir) return *data_dir / operation_lock_file_name;
  auto runtime = runtime_dir();
  if (!runtime) return std::unexpected(runtime.error());
  return *runtime / operation_lock_file_name;
}

// Neither folder is resolved here: data_dir and runtime_dir are stored as functions and run later.
// Fields not set here keep the defaults from the struct.
ManagerStateSources current_sources(std::function<app::ConfigHealth()> load_config_health) {
  ManagerStateSources sources;
  sources.host = app::HostInfo::current();
  sources.release_base = std::string(build_config::release_feed_base);
  sources.data_dir = app::manager_data_dir;
  sources.runtime_dir = platform::private_runtime_folder;
  sources.load_config_health = std::move(load_config_health);
  return sources;
}

// The fields in the order they are built: the first data-folder resolution
// (and with it a legacy migration) happens inside the health load.
struct ManagerState::Built {
  app::HostInfo host;
  std::string release_base;
  app::ConfigHealth health;
  app::ReleaseFeedUrls release_urls;
  app::OperationLock lock;
  mac_engine::MacTools mac_tools;
  app::ReleaseMirror release_mirror;
  app::MacUpdateSource mac_update_source;

  // Takes the sources by reference and moves out only the fields it uses; the caller still needs
  // the others.
  static Built from(ManagerStateSources& sources) {
    auto host = std::move(sources.host);
    auto release_base = std::move(sources.release_base);
    auto health = sources.load_config_health();
    app::refresh_backup_flags(health, sources.data_dir());
    // Reads release_base, so it must come before the move in the return below.
    auto release_urls = app::release_feed_urls(release_base);
    const auto lock_path = operation_lock_path(sources.data_dir(), sources.runtime_dir);
    // A missing path does not stop the build: the lock is made without a file and carries the
    // error text. Only one branch runs, so the clock is moved once.
    app::OperationLock lock = lock_path ? app::OperationLock(*lock_path, std::move(sources.clock))
                                        : app::OperationLock::without_file(lock_path.error(), std::move(sources.clock));
    return Built{std::move(host),         std::move(release_base), std::move(health),
                 std::move(release_urls), std::move(lock),         std::move(sources.mac_tools),
                 std::move(sources.release_mirror), std::move(sources.mac_update_source)};
  }
};

// The order in which these arguments are evaluated is unspecified. That is harmless only because
// Built::from leaves shell_random, user_environment, msix_activator and i18n_proxy_pac_url
// untouched; a source used in both places would break this.
ManagerState::ManagerState(ManagerStateSources sources)
    : ManagerState(Built::from(sources), std::move(sources.shell_random), std::move(sources.user_environment),
                   std::move(sources.msix_activator), std::move(sources.i18n_proxy_pac_url)) {}

// Members are initialised in the order the class declares them, whatever the order of this list.
// An empty activator or pac_url is replaced here by the system's own, so the defaults are chosen
// in one place.
ManagerState::ManagerState(Built built, app::RandomSource shell_random,
                           std::shared_ptr<platform::UserEnvironment> user_environment,
                           win_engine::MsixActivator activator, std::function<std::string()> pac_url)
    : host(std::move(built.host)),
      release_base(std::move(built.release_base)),
      release_urls(std::move(built.release_urls)),
      operation_lock(std::move(built.lock)),
      shell(std::move(shell_random)),
      codex_self_update(std::move(user_environment)),
      msix_activator(activator ? std::move(activator) : win_engine::system_msix_activator()),
      i18n_proxy_pac_url(pac_url ? std::move(pac_url) : std::function<std::string()>(app::i18n_proxy_pac_url)),
      mac_tools(std::move(built.mac_tools)),
      release_mirror(std::move(built.release_mirror)),
      mac_update_source(std::move(built.mac_update_source)),
      theme_runtime(std::make_shared<app::ThemeRuntime>()),
      located_codex(std::make_shared<app::LocatedInstallMemory>()),
      config_health_(std::move(built.health)) {}

// The copy is made before the guard releases the mutex, so a caller never sees a half-replaced
// record.
app::ConfigHealth ManagerState::config_health() const {
  std::lock_guard lock(config_health_mutex_);
  return config_health_;
}

// The lock covers this one call; a read followed by a set is two separate steps.
void ManagerState::set_config_health(app::ConfigHealth health) {
  std::lock_guard lock(config_health_mutex_);
  config_health_ = std::move(health);
}

}  // namespace tvq::state
