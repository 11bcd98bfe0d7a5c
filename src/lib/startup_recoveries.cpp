#include "src/lib/startup_recoveries.h"

#include "src/app/paths.h"
#include "src/app/staging.h"

namespace tvq {

StartupRecoveries program_startup_recoveries(const state::ManagerState& state) {
  StartupRecoveries recoveries;
  recoveries.cleanup_staging = [lock = state.operation_lock] {
    return app::cleanup_staging({
        .is_busy = [&lock] { return lock.is_busy(); },
        .pending_transaction_paths = {},
        .store_folder = app::manager_data_dir(),
    });
  };
  return recoveries;
}

}  // namespace tvq
