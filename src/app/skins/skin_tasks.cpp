#include "src/app/skins/skin_tasks.h"

#include <utility>

#include <fmt/format.h>

#include "codex-theme-engine/src/native_backup.h"
#include "codex-theme-engine/src/native_render.h"
#include "src/app/skins/native_theme_tx.h"
#include "src/app/skins/try_on_stash.h"
#include "platform/private_folders.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;
using theme::ThemeTx;
using theme::TxPhase;

ManagerError skin_engine_error(const theme::ThemeEngineError& error) { return ManagerError::engine(error.display()); }

std::expected<fs::path, ManagerError> tx_root_of(const SkinTaskContext& context) {
  return context.tx_root ? context.tx_root() : native_tx_root();
}

// Rolls back with the failure's text and starts Codex again plainly when it
// ran before; a failed start changes nothing about the answer.
ManagerError roll_back_after(const SkinTaskContext& context, ThemeTx tx, const theme::NativeThemePaths& paths,
                             ManagerError failure, bool was_running) {
  rollback_native_tx(std::move(tx), paths, failure.display());
  if (was_running) (void)launch_codex_plain(context.access);
  return failure;
}

}  // namespace

std::expected<ThemeTx, ManagerError> cold_apply_task(const SkinTaskContext& context, std::string theme_id,
                                                     const theme::NativeThemeTarget& target,
                                                     std::optional<std::string> previous_active_theme,
                                                     bool disable_self_update) {
  const auto folder = codex_install_path(context.access);
  if (!folder) return std::unexpected(folder.error());
  auto paths = context.paths();
  if (!paths) return std::unexpected(paths.error());
  if (auto refused = refuse_linked_config(*paths); !refused) return std::unexpected(refused.error());
  const bool was_running = is_codex_running(context.access);
  if (auto closed = close_codex_install(context.access, *folder); !closed) return std::unexpected(closed.error());
  // Even a Codex that was not running may have just been closed by hand:
  // its files are released a little after its last process ends.
  pause_after_close(context.access);

  // From here on a failure leaves Codex stopped: the user asked for a skin,
  // not for the old window back half-way.
  auto root = tx_root_of(context);
  if (!root) return std::unexpected(root.error());
  auto tx = ThemeTx::begin(*root, paths->config, "apply", std::move(theme_id), std::move(previous_active_theme),
                           was_running);
  if (!tx) return std::unexpected(skin_engine_error(tx.error()));

  auto written = [&]() -> std::expected<void, ManagerError> {
    if (auto phase = tx->set_phase(TxPhase::CodexStopped); !phase) return std::unexpected(skin_engine_error(phase.error()));
    // A user who never started Codex (or removed its home) has no folder
    // for config.toml yet: it is made as Codex makes it, for its owner
    // alone, and stays when the apply is undone.
    if (auto ec = platform::create_private_folders(paths->config.parent_path())) {
      return std::unexpected(ManagerError::internal(fmt::format("创建 Codex 目录失败: {}", ec.message())));
    }
    if (auto backup = theme::ensure_native_backup(*paths); !backup) {
      return std::unexpected(skin_engine_error(backup.error()));
    }
    return write_config_in_tx(*tx, *paths, merge_units_rewrite(theme::render_target_units(target)));
  }();
  if (!written) return std::unexpected(roll_back_after(context, std::move(*tx), *paths, written.error(), was_running));

  // A failed start keeps the skin's units in config.toml and the journal at
  // config_committed; the refusal of new skin work holds until start-up
  // recovery settles it. Dropping the transaction only releases its lock.
  if (auto launched = launch_codex_with_cdp(context.access, *folder, context.port, disable_self_update); !launched) {
    return std::unexpected(launched.error());
  }
  (void)tx->set_phase(TxPhase::CodexLaunched);
  return std::move(*tx);
}

void rollback_task(const SkinTaskContext& context, ThemeTx tx, std::string_view reason, bool restart) {
  auto paths = context.paths();
  if (!paths) {
    (void)std::move(tx).mark_recovery_required(fmt::format("{}; 回滚失败: {}", reason, paths.error().display()));
    return;
  }
  if (const auto folder = codex_install_path(context.access)) {
    (void)close_codex_install(context.access, *folder);
    pause_after_close(context.access);
  }
  rollback_native_tx(std::move(tx), *paths, reason);
  if (restart) (void)launch_codex_plain(context.access);
}

std::expected<void, ManagerError> restart_with_cdp_task(const SkinTaskContext& context, bool disable_self_update) {
  const auto folder = codex_install_path(context.access);
  if (!folder) return std::unexpected(folder.error());
  if (auto closed = close_codex_install(context.access, *folder); !closed) return closed;
  return launch_codex_with_cdp(context.access, *folder, context.port, disable_self_update);
}

std::expected<void, ManagerError> full_restore_task(const SkinTaskContext& context) {
  const auto folder = codex_install_path(context.access);
  if (!folder) return std::unexpected(folder.error());
  auto paths = context.paths();
  if (!paths) return std::unexpected(paths.error());
  // Only a backup to restore writes config.toml.
  const bool restore = theme::native_backup_exists(*paths);
  if (restore) {
    if (auto refused = refuse_linked_config(*paths); !refused) return refused;
  }
  const bool was_running = is_codex_running(context.access);
  if (auto closed = close_codex_install(context.access, *folder); !closed) return closed;
  pause_after_close(context.access);

  if (!restore) {
    // No skin ever changed Codex's own settings: only the trial is settled.
    if (was_running) {
      if (auto launched = launch_codex_plain(context.access); !launched) return launched;
    }
    remove_try_on_stash();
    return {};
  }

  auto root = tx_root_of(context);
  if (!root) return std::unexpected(root.error());
  auto tx = ThemeTx::begin(*root, paths->config, "off_full", std::nullopt, std::nullopt, was_running);
  if (!tx) return std::unexpected(skin_engine_error(tx.error()));
  if (auto restored = restore_native_theme_in_tx(*tx, *paths); !restored) {
    return std::unexpected(roll_back_after(context, std::move(*tx), *paths, restored.error(), was_running));
  }
  // Commit first, delete the backup after: a crash between the two leaves a
  // backup that a later full restore applies again, never a file restored
  // with its only copy gone and the journal still open.
  if (auto committed = std::move(*tx).commit(); !committed) return std::unexpected(skin_engine_error(committed.error()));
  if (auto deleted = theme::delete_native_backup(*paths); !deleted) return std::unexpected(skin_engine_error(deleted.error()));
  remove_try_on_stash();
  if (was_running) return launch_codex_plain(context.access);
  return {};
}

std::expected<void, ManagerError> snapshot_restore_task(const records::NativeSettingsSnapshot& snapshot) {
  return restore_snapshot_to_config(snapshot, "snapshot_restore");
}

}  // namespace tvq::app
