#include "src/lib/startup_recoveries.h"

#include "codex-win-engine/src/powershell.h"
#include "src/app/windows/install_tx.h"
#include "src/app/windows/install_tx_recovery.h"
#include "src/app/windows/msix_policy_tx.h"
#include "src/app/windows/win_uninstall.h"
#include "src/app/core/oplock.h"
#include "src/app/core/provenance.h"
#include "src/app/skins/native_theme_tx.h"
#include "src/app/core/host.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/app/core/staging.h"
#include "src/app/routing/quorix_paths.h"
#include "src/commands/codex_running.h"
#include "platform/environment.h"
#include "platform/path_text.h"

namespace tvq {
namespace {

namespace fs = std::filesystem;

void add_place(std::vector<fs::path>& places, const fs::path& place) {
  if (!place.is_absolute()) return;
  for (const fs::path& known : places) {
    if (app::same_path_components(known, place)) return;
  }
  places.push_back(place);
}

// Where an install stages beside itself. A Mac: the system's applications
// folder and the user's own. Windows: the parents of the install root the
// settings name, of the default one and of every recorded install, read
// when the cleanup runs.
std::vector<fs::path> install_places(const state::ManagerState& state) {
  std::vector<fs::path> places;
  if (state.host.platform == app::Platform::Macos) {
    add_place(places, platform::path_from_utf8(state.mac_tools.applications_folder));
    if (const auto home = platform::env_var("HOME"); home && !home->empty()) {
      add_place(places, platform::path_from_utf8(*home) / "Applications");
    }
  } else if (state.host.platform == app::Platform::Windows) {
    const auto parent_of = [](const std::string& install) { return platform::path_from_utf8(install).parent_path(); };
    add_place(places, parent_of(app::load_settings(app::manager_data_dir(), state.host).settings.install_root));
    add_place(places, parent_of(app::default_codex_location(state.host)));
    for (const auto& record : app::load_provenance_store().managed) add_place(places, parent_of(record.path));
  }
  return places;
}

}  // namespace

StartupRecoveries program_startup_recoveries(const state::ManagerState& state) {
  StartupRecoveries recoveries;
  recoveries.recover_theme_state = [&state] {
    app::recover_theme_state_at_startup({
        .paths = [] { return app::native_theme_paths(); },
        .chosen_skin = [&state] { return app::load_settings(app::manager_data_dir(), state.host).settings.codex_theme; },
        .codex_running = [&state] { return commands::is_codex_running(state); },
    });
  };
  // Each step finds the data folder afresh, as every other step does.
  auto journals = [&state] { return app::program_journal_context(state.codex_self_update, state.host); };
  recoveries.recover_msix_policy_transactions = [lock = state.operation_lock, journals] {
    return app::recover_msix_policy_transactions(lock, journals(), &win_engine::query_registered_msix_full_name);
  };
  recoveries.recover_install_transactions = [lock = state.operation_lock, journals] {
    return app::recover_install_transactions(lock, journals());
  };
  // Before the staging clean-up: the leftovers of an interrupted uninstall
  // sit in a staging folder and mark what is still to do.
  if (state.host.platform == app::Platform::Windows) {
    recoveries.finish_interrupted_uninstalls = [lock = state.operation_lock, &state] {
      // Held while it runs: the page may already ask for an install or an uninstall.
      const auto guard = app::OperationGuard::acquire(lock, records::OperationKind::Uninstall);
      if (!guard) return std::size_t{0};
      std::vector<std::string> roots{app::load_settings(app::manager_data_dir(), state.host).settings.install_root};
      for (const auto& record : app::load_provenance_store().managed) roots.push_back(record.path);
      return app::finish_interrupted_uninstalls(roots, std::nullopt).size();
    };
  }
  recoveries.cleanup_staging = [&state, lock = state.operation_lock, journals] {
    return app::cleanup_staging({
        .is_busy = [&lock] { return lock.is_busy(); },
        .pending_transaction_paths = [journals] { return app::pending_transaction_paths(journals()); },
        .store_folder = app::manager_data_dir(),
        .more_store_folders = app::routing::quorix_store_folders(),
        .install_places = install_places(state),
    });
  };
  return recoveries;
}

}  // namespace tvq
