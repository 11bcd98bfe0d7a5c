#pragma once
// Settles a native appearance transaction that a crashed or killed run left
// behind, once at start-up. An interrupted change is never completed: the
// file is put back to the preimage when it holds the staged copy, the
// transaction is dropped when the file never changed (or the change had
// finished), and anything else is kept for the user.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "codex-theme-engine/src/theme_tx.h"

namespace tvq::theme {

enum class TxRecoveryAction : std::uint8_t { MarkRolledBack, RestorePreimage, RequireManual };

// "MarkRolledBack", "RestorePreimage", "RequireManual".
std::string_view tx_recovery_action_name(TxRecoveryAction action);

// What config.toml on disk matches.
enum class DiskMatch : std::uint8_t { Preimage, Staged, Neither };
TxRecoveryAction decide_tx_recovery(TxPhase phase, DiskMatch disk);

// Nothing when the root holds no transaction; then no lock file is made
// either. The lock is taken only once a "tx-" folder is seen, and the
// folders are scanned again under it.
std::expected<std::optional<TxRecoveryAction>, ThemeEngineError> recover_theme_transaction(
    const std::filesystem::path& root, const std::filesystem::path& config,
    const LockOwnerCheck& owner_runs = system_lock_owner_check());

}  // namespace tvq::theme
