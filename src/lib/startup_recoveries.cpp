#include "src/lib/startup_recoveries.h"

#include "codex-win-engine/src/powershell.h"
#include "src/app/install_tx.h"
#include "src/app/install_tx_recovery.h"
#include "src/app/msix_policy_tx.h"
#include "src/app/paths.h"
#include "src/app/staging.h"

namespace tvq {

StartupRecoveries program_startup_recoveries(const state::ManagerState& state) {
  StartupRecoveries recoveries;
  // Each step finds the data folder afresh, as every other step does.
  auto journals = [&state] { return app::program_journal_context(state.codex_self_update, state.host); };
  recoveries.recover_msix_policy_transactions = [lock = state.operation_lock, journals] {
    return app::recover_msix_policy_transactions(lock, journals(), &win_engine::query_registered_msix_full_name);
  };
  recoveries.recover_install_transactions = [lock = state.operation_lock, journals] {
    return app::recover_install_transactions(lock, journals());
  };
  recoveries.cleanup_staging = [lock = state.operation_lock, journals] {
    return app::cleanup_staging({
        .is_busy = [&lock] { return lock.is_busy(); },
        .pending_transaction_paths = [journals] { return app::pending_transaction_paths(journals()); },
        .store_folder = app::manager_data_dir(),
    });
  };
  return recoveries;
}

}  // namespace tvq
