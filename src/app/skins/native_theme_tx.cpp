/*
 * Carries a change of config.toml through a journalled transaction and undoes it from the stored
 * preimage when a step fails. write_config_in_tx is the shared write path: callers supply a
 * rewrite function and an open transaction, and it leaves the transaction open for them to commit
 * or roll back. A snapshot restore runs that whole cycle itself, while the native backup restore
 * works inside its caller's transaction. At start-up an interrupted transaction is settled first
 * and a leftover try-on stash is considered after it.
 */
#include "src/app/skins/native_theme_tx.h"

#include <utility>

#include <fmt/format.h>

#include "codex-theme-engine/src/native_backup.h"
#include "codex-theme-engine/src/native_config_file.h"
#include "codex-theme-engine/src/native_render.h"
#include "codex-theme-engine/src/theme_tx_recovery.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "src/app/windows/codex_install_access.h"
#include "src/app/codex_config/config_toml_lock.h"
#include "src/app/core/paths.h"
#include "src/app/skins/try_on_stash.h"
#include "platform/config_toml_target.h"
#include "platform/file_read.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;
using theme::ThemeEngineError;
using theme::ThemeTx;
using theme::TxPhase;

ManagerError engine_error(const ThemeEngineError& error) { return ManagerError::engine(error.display()); }

std::string io_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

std::expected<fs::path, ManagerError> native_tx_root_in(const std::optional<fs::path>& data_dir) {
  if (!data_dir) return std::unexpected(ManagerError::internal(std::string(no_data_folder_text)));
  return *data_dir / native_tx_folder_name;
}

std::expected<fs::path, ManagerError> native_tx_root() { return native_tx_root_in(manager_data_dir()); }

std::expected<void, ManagerError> unfinished_native_tx_error_at(const fs::path& root) {
  auto found = theme::peek_unfinished_transaction(root);
  // A look that fails refuses as well, so success means that no unfinished transaction was found.
  if (!found) return std::unexpected(engine_error(found.error()));
  if (!*found) return {};
  const theme::UnfinishedTx& tx = **found;
  return std::unexpected(ManagerError::engine(
      fmt::format("存在未完结的原生主题事务（txId={}，phase={}）——重启 Manager 可触发自动恢复，或手动检查 {}",
                  tx.journal.tx_id, theme::tx_phase_name(tx.journal.phase), platform::path_to_utf8(tx.folder))));
}

std::expected<void, ManagerError> unfinished_native_tx_error() {
  auto root = native_tx_root();
  if (!root) return std::unexpected(std::move(root.error()));
  return unfinished_native_tx_error_at(*root);
}

std::expected<void, ManagerError> refuse_linked_config(const theme::NativeThemePaths& paths) {
  // An entry that cannot be looked at is left to the reads that follow.
  if (auto target = platform::writable_config_toml(paths.config); !target && target.error().link) {
    return std::unexpected(ManagerError::engine(std::move(target.error().text)));
  }
  return {};
}

ConfigRewrite merge_units_rewrite(theme::UnitEdits edits) {
  // The edits are moved into the closure, so the rewrite can outlive the call that made it.
  return [edits = std::move(edits)](std::string_view current) -> std::expected<std::string, ManagerError> {
    auto merged = theme::merge_managed_units(current, edits);
    if (!merged) return std::unexpected(engine_error(merged.error()));
    return std::move(*merged);
  };
}

std::expected<void, ManagerError> write_config_in_tx(ThemeTx& tx, const theme::NativeThemePaths& paths,
                                                     const ConfigRewrite& rewrite, bool remove_when_blank) {
  // Both texts are declared outside the lock's scope because the verification after it compares
  // them with what is on disk.
  std::string current;
  std::string next;
  {
    // From the read to the replace no other writer of config.toml may land
    // a save, or the merge below would silently drop it.
    const ConfigTomlLock config_lock;
    // No file is an empty one here; only a restore to "no file" removes it.
    auto read = theme::read_config_if_present(paths.config);
    if (!read) return std::unexpected(ManagerError::internal(fmt::format("读取 config.toml 失败: {}", io_text(read.error()))));
    current = read->value_or(std::string());
    auto computed = rewrite(current);
    // A failed rewrite returns before anything is staged, with config.toml unchanged and the
    // transaction still open.
    if (!computed) return std::unexpected(std::move(computed.error()));
    next = std::move(*computed);
    // Trimming only tests for blankness. A result of "\n \n" is written as it stands when
    // remove_when_blank is false; when it is true, next becomes empty, which matches the read-back
    // below, where a missing file also counts as empty text.
    const bool remove = remove_when_blank && common::trim_unicode(next).empty();
    if (remove) next.clear();
    // Staging has to come before the replace: a write-ahead transaction must hold the new text
    // before the file changes. If it fails, config.toml has not been touched.
    if (auto staged = tx.stage_config(next); !staged) return std::unexpected(engine_error(staged.error()));
    theme::observe_tx_step("replace config", false);
    auto replaced = remove ? theme::remove_config_durably(paths) : theme::replace_config_atomically(paths, next);
    theme::observe_tx_step("replace config", true);
    // Checked only after the second observe_tx_step, so an observer sees the end of the step on
    // failure too.
    if (!replaced) return std::unexpected(engine_error(replaced.error()));
  }
  auto back = theme::read_config_if_present(paths.config);
  if (!back) return std::unexpected(ManagerError::internal(fmt::format("回读 config.toml 失败: {}", io_text(back.error()))));
  if (auto verified = theme::verify_committed_config(current, next, back->value_or(std::string())); !verified) {
    return std::unexpected(engine_error(verified.error()));
  }
  // The phase moves on only after the read-back was verified, so a failure up to here never leaves
  // config_committed recorded by this call.
  if (auto phase = tx.set_phase(TxPhase::ConfigCommitted); !phase) return std::unexpected(engine_error(phase.error()));
  return {};
}

// Takes the transaction by value, so the caller cannot use it afterwards. The results of the two
// journal notes below are dropped on purpose: failing to record the reason or phase must not stop
// the preimage from being put back.
void rollback_native_tx(ThemeTx tx, const theme::NativeThemePaths& paths, std::string_view reason) {
  (void)tx.record_error(std::string(reason));
  (void)tx.set_phase(TxPhase::RollingBack);
  auto preimage = tx.read_preimage();
  if (!preimage) {
    (void)std::move(tx).mark_recovery_required(
        fmt::format("{}; 读取 preimage 失败: {}", reason, preimage.error().display()));
    return;
  }
  // The preimage is checked against the digest in the journal before it is written, so a damaged
  // copy cannot replace config.toml. A digest that cannot be computed counts as a mismatch, and
  // the file stays as it is.
  auto digest = theme::sha256_hex(*preimage);
  if (!digest || *digest != tx.journal().preimage_sha256) {
    (void)std::move(tx).mark_recovery_required(fmt::format("{}; preimage 校验失败", reason));
    return;
  }
  {
    const ConfigTomlLock config_lock;
    // When there was no config.toml before the transaction, undoing means removing the file, not
    // writing an empty one.
    auto written = tx.preimage_absent() ? theme::remove_config_durably(paths)
                                        : theme::replace_config_atomically(paths, *preimage);
    if (!written) {
      (void)std::move(tx).mark_recovery_required(fmt::format("{}; 回滚写入失败: {}", reason, written.error().display()));
      return;
    }
  }
  // config.toml already holds its old content here, so a failure to finish is only logged.
  if (auto finished = std::move(tx).finish_rolled_back(); !finished) {
    TVQ_WARN(codex_theme_log_target, "回滚成功但事务清理失败: {}", finished.error().display());
  }
}

std::expected<void, ManagerError> restore_snapshot_to_config_at(const records::NativeSettingsSnapshot& snapshot,
                                                                std::string operation,
                                                                const theme::NativeThemePaths& paths,
                                                                const fs::path& root) {
  // Asked before begin, so a refusal leaves no transaction to settle.
  if (auto refused = refuse_linked_config(paths); !refused) return refused;
  auto tx = ThemeTx::begin(root, paths.config, std::move(operation), std::nullopt, std::nullopt, false);
  if (!tx) return std::unexpected(engine_error(tx.error()));
  auto written = write_config_in_tx(*tx, paths, merge_units_rewrite(theme::render_snapshot_units(snapshot)));
  if (!written) {
    // The error's text serves as the rollback reason, so the error itself may be moved out only
    // after this call.
    rollback_native_tx(std::move(*tx), paths, written.error().display());
    return std::unexpected(std::move(written.error()));
  }
  // The new text is already in place and verified, so a failed commit is reported without rolling
  // the file back.
  if (auto committed = std::move(*tx).commit(); !committed) return std::unexpected(engine_error(committed.error()));
  return {};
}

std::expected<void, ManagerError> restore_snapshot_to_config(const records::NativeSettingsSnapshot& snapshot,
                                                             std::string operation) {
  auto paths = native_theme_paths();
  if (!paths) return std::unexpected(std::move(paths.error()));
  auto root = native_tx_root();
  if (!root) return std::unexpected(std::move(root.error()));
  return restore_snapshot_to_config_at(snapshot, std::move(operation), *paths, *root);
}

std::expected<void, ManagerError> restore_native_theme_in_tx(ThemeTx& tx, const theme::NativeThemePaths& paths) {
  // This only records the phase; nothing here stops Codex, so the caller must have done that
  // already.
  if (auto phase = tx.set_phase(TxPhase::CodexStopped); !phase) return std::unexpected(engine_error(phase.error()));
  // A config.toml the first change created goes again, unless something
  // besides the skin's units was written into it since.
  const bool none_before = theme::native_backup_config_absent(paths);
  // Holding paths by reference is enough because the rewrite runs before write_config_in_tx
  // returns.
  return write_config_in_tx(
      tx, paths,
      [&paths](std::string_view current) -> std::expected<std::string, ManagerError> {
        auto restored = theme::restore_from_native_backup(paths, current);
        if (!restored) return std::unexpected(engine_error(restored.error()));
        // An outer error means the restore failed, an empty inner value that there is no backup;
        // both end the rewrite before anything is staged.
        if (!*restored) return std::unexpected(ManagerError::engine("原生备份缺失"));
        return std::move(**restored);
      },
      none_before);
}

void recover_theme_state_at_startup(const ThemeStartupContext& context) {
  auto root = native_tx_root();
  auto paths = context.paths();
  if (!root || !paths) return;
  // Declared outside the block so that the lock is released before logging and before the stash
  // restore, which takes the same lock itself in write_config_in_tx.
  std::expected<std::optional<theme::TxRecoveryAction>, ThemeEngineError> recovered;
  {
    // Recovery may write the preimage back: no editor save may interleave.
    const ConfigTomlLock config_lock;
    recovered = theme::recover_theme_transaction(*root, paths->config);
  }
  // A failed recovery is logged but does not end start-up handling; the stash is still looked at.
  if (!recovered) {
    TVQ_WARN(codex_theme_log_target, "native theme transaction recovery failed: {}", recovered.error().display());
  } else if (*recovered) {
    TVQ_WARN(codex_theme_log_target, "native theme transaction recovery: {}",
             theme::tx_recovery_action_name(**recovered));
  }

  const auto stash = read_try_on_stash();
  if (!stash) return;
  // With a skin chosen, or Codex running, the function returns with the stash still on disk, so a
  // later start can take it up.
  if (context.chosen_skin()) return;
  if (context.codex_running()) return;
  if (auto restored = restore_snapshot_to_config_at(stash->settings, "snapshot_restore", *paths, *root); !restored) {
    TVQ_WARN(codex_theme_log_target, "try-on stash restore failed: {}", restored.error().display());
    return;
  }
  // The stash goes only after the restore has committed. A failure above keeps it, and the next
  // start can merge the same units again.
  remove_try_on_stash();
  TVQ_INFO(codex_theme_log_target, "restored pre-try-on native settings from stash");
}

}  // namespace tvq::app
