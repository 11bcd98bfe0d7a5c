#include "codex-theme-engine/src/theme_tx_recovery.h"

#include <array>

#include <fmt/format.h>

#include "codex-theme-engine/src/native_config_file.h"
#include "codex-theme-engine/src/native_messages.h"
#include "codex-theme-engine/src/native_units.h"
#include "platform/file_read.h"

namespace tvq::theme {

namespace {

namespace fs = std::filesystem;

using enum TxRecoveryAction;

// Indexed by phase. The staged copy on disk is put back for every phase
// short of a finish: a change that was interrupted is undone, not completed.
constexpr std::array<TxRecoveryAction, tx_phase_count> when_preimage = {
    MarkRolledBack, MarkRolledBack, MarkRolledBack, MarkRolledBack, MarkRolledBack, MarkRolledBack,
    MarkRolledBack, MarkRolledBack, MarkRolledBack, MarkRolledBack, RequireManual};
constexpr std::array<TxRecoveryAction, tx_phase_count> when_staged = {
    RestorePreimage, RestorePreimage, RestorePreimage, RestorePreimage, RestorePreimage, RestorePreimage,
    RestorePreimage, MarkRolledBack,  RestorePreimage, MarkRolledBack,  RequireManual};

ThemeEngineError recovery_native_error(std::string message) { return ThemeEngineError::native_theme(std::move(message)); }

void remove_quietly(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

std::expected<std::optional<TxRecoveryAction>, ThemeEngineError> mark(const UnfinishedTx& tx, std::string_view reason) {
  Journal journal = tx.journal;
  journal.last_error = std::string(reason);
  journal.phase = TxPhase::RecoveryRequired;
  if (auto written = write_tx_file_durable(tx.folder / "journal.json", write_journal(journal)); !written) {
    return std::unexpected(written.error());
  }
  return RequireManual;
}

// What config.toml holds now, as recovery compares it. No file is a state
// of its own in two cases: there was none at begin (the empty preimage
// stands for it), or the change staged nothing, which is a turn-off that
// takes the file away. Otherwise a missing file cannot be judged.
std::expected<DiskMatch, ThemeEngineError> match_disk(const UnfinishedTx& tx, const fs::path& config) {
  auto disk = platform::read_regular_file(config);
  if (!disk && disk.error() == std::errc::no_such_file_or_directory) {
    auto removal = sha256_hex("");
    if (!removal) return std::unexpected(removal.error());
    if (tx.preimage_absent) return DiskMatch::Preimage;
    if (tx.journal.staged_sha256 == *removal) return DiskMatch::Staged;
  }
  if (!disk) return std::unexpected(recovery_native_error(fmt::format(messages::recovery_read_config, disk.error().message())));
  auto digest = sha256_hex(*disk);
  if (!digest) return std::unexpected(digest.error());
  if (*digest == tx.journal.preimage_sha256) return DiskMatch::Preimage;
  if (*digest == tx.journal.staged_sha256) return DiskMatch::Staged;
  return DiskMatch::Neither;
}

std::expected<std::optional<TxRecoveryAction>, ThemeEngineError> settle(const UnfinishedTx& tx, const fs::path& config) {
  auto match = match_disk(tx, config);
  if (!match) return std::unexpected(match.error());

  switch (decide_tx_recovery(tx.journal.phase, *match)) {
    case MarkRolledBack:
      remove_quietly(tx.folder);
      return MarkRolledBack;
    case RequireManual:
      return mark(tx, messages::disk_matches_neither);
    case RestorePreimage:
      break;
  }
  auto preimage = platform::read_regular_file(tx.preimage);
  if (!preimage) return std::unexpected(recovery_native_error(fmt::format(messages::read_preimage, preimage.error().message())));
  auto preimage_digest = sha256_hex(*preimage);
  if (!preimage_digest) return std::unexpected(preimage_digest.error());
  if (*preimage_digest != tx.journal.preimage_sha256) return mark(tx, messages::preimage_mismatch);
  const NativeThemePaths paths{config, {}};
  if (auto put_back = tx.preimage_absent ? remove_config_durably(paths) : replace_config_atomically(paths, *preimage);
      !put_back) {
    return std::unexpected(put_back.error());
  }
  remove_quietly(tx.folder);
  return RestorePreimage;
}

}  // namespace

std::string_view tx_recovery_action_name(TxRecoveryAction action) {
  switch (action) {
    case MarkRolledBack: return "MarkRolledBack";
    case RestorePreimage: return "RestorePreimage";
    case RequireManual: break;
  }
  return "RequireManual";
}

TxRecoveryAction decide_tx_recovery(TxPhase phase, DiskMatch disk) {
  const auto index = static_cast<std::size_t>(phase);
  switch (disk) {
    case DiskMatch::Preimage: return when_preimage[index];
    case DiskMatch::Staged: return when_staged[index];
    case DiskMatch::Neither: break;
  }
  return RequireManual;
}

std::expected<std::optional<TxRecoveryAction>, ThemeEngineError> recover_theme_transaction(
    const fs::path& root, const fs::path& config, const LockOwnerCheck& owner_runs) {
  // A first look that removes nothing: the folders may belong to another
  // process's transaction, and deleting needs its lock.
  auto seen = peek_unfinished_transaction(root);
  if (!seen) return std::unexpected(seen.error());
  if (!any_tx_folder(root)) return std::nullopt;

  // The lock counts this process's own id as stale: the slot keeps a
  // transaction of this process out, whose temporary may be in flight.
  auto slot = TxProcessSlot::try_take();
  if (!slot) return std::unexpected(recovery_native_error(std::string(messages::lock_busy)));
  auto lock = acquire_tx_lock(root / "lock", owner_runs);
  if (!lock) return std::unexpected(lock.error());
  // A run killed between a temporary's write and its rename left it in the
  // Codex home; no replace can be under way now.
  remove_config_temporaries(NativeThemePaths{config, {}});
  auto found = find_unfinished_transaction(root);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::nullopt;
  return settle(**found, config);
}

}  // namespace tvq::theme
