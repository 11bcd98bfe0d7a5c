/*
 * Binds the quit decision to the manager state and packs it with the download cancels and the
 * decision writer into QuitHooks. The decision hook keeps a reference, so each call sees the lock
 * and flags as they are then.
 */
#include "src/lib/quit_hooks.h"

#include "records/shell_records.h"
#include "src/app/core/download_flags.h"
#include "src/app/core/paths.h"
#include "src/app/shell/quit_evaluation.h"
#include "src/app/core/settings_store.h"

namespace tvq {

bool read_confirm_close(const state::ManagerState& manager) {
  return app::load_settings(app::manager_data_dir(), manager.host).settings.confirm_close;
}

app::QuitDecision current_quit_decision(state::ManagerState& manager, bool confirmed) {
  // The setting goes in as a callback, so the file is read only if the evaluation calls it.
  return app::current_quit_decision(
      manager.operation_lock, manager.flags, [&manager] { return read_confirm_close(manager); },
      confirmed);
}

QuitHooks manager_quit_hooks(state::ManagerState& manager) {
  return QuitHooks{
      .current_quit_decision = [&manager](bool confirmed) {
        return current_quit_decision(manager, confirmed);
      },
      .request_mac_download_cancel = app::request_mac_download_cancel,
      .request_download_cancel = app::request_download_cancel,
      .write_quit_decision = [](const app::QuitDecision& d) { return records::write_quit_decision(d); },
  };
}

}  // namespace tvq
