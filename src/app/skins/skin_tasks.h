#pragma once
// The blocking steps of the skin flows: everything that closes or starts
// Codex, pauses, or rewrites config.toml under a transaction. Each runs on
// one blocking thread and holds no lock of its own; the transaction's lock
// is held from its begin until it ends or is dropped. What a failed step
// leaves behind is part of each task's contract (see the .cpp).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "codex-theme-engine/src/codex_theme.h"
#include "codex-theme-engine/src/native_units.h"
#include "codex-theme-engine/src/theme_tx.h"
#include "records/appearance_records.h"
#include "src/app/windows/codex_install_access.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

// The install questions and starts, where config.toml and the journals lie,
// and the DevTools port. The program takes the state's access and the
// real folders; tests make the close and the pause small.
struct SkinTaskContext {
  CodexInstallAccess access;
  std::function<std::expected<theme::NativeThemePaths, errors::ManagerError>()> paths = [] {
    return native_theme_paths();
  };
  std::function<std::expected<std::filesystem::path, errors::ManagerError>()> tx_root = nullptr;  // native_tx_root
  std::uint16_t port = codex_debug_port;
};

// Closes Codex, writes the skin's units under an "apply" transaction (a
// missing Codex home made owner-only first) and starts Codex with the
// DevTools port; the transaction comes back open in
// phase codex_launched for the caller to confirm and commit.
std::expected<theme::ThemeTx, errors::ManagerError> cold_apply_task(const SkinTaskContext& context,
                                                                    std::string theme_id,
                                                                    const theme::NativeThemeTarget& target,
                                                                    std::optional<std::string> previous_active_theme,
                                                                    bool disable_self_update);

// Closes Codex, puts the preimage back and, with `restart`, starts Codex
// plainly. What went wrong is in the journal.
void rollback_task(const SkinTaskContext& context, theme::ThemeTx tx, std::string_view reason, bool restart);

// Closes Codex and starts it again with the DevTools port.
std::expected<void, errors::ManagerError> restart_with_cdp_task(const SkinTaskContext& context,
                                                                bool disable_self_update);

// Codex's own appearance back from the native backup, the backup and the
// try-on stash gone, Codex running again (plainly) exactly when it ran.
std::expected<void, errors::ManagerError> full_restore_task(const SkinTaskContext& context);

// The snapshot into config.toml; the caller made sure Codex does not run.
std::expected<void, errors::ManagerError> snapshot_restore_task(const records::NativeSettingsSnapshot& snapshot);

}  // namespace tvq::app
