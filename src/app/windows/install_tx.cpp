/*
 * Records an install swap on disk step by step and closes the record once the outcome is known.
 * begin_install_transaction writes the first state, set_install_transaction_step rewrites the file
 * as the swap advances, and the completing and finalizing functions write a last step, apply the
 * updater setting and then delete the file. Deletion comes last so that an error on the way leaves
 * a journal to recover from. An install's live journal sits in an InstallTransactionGuard, and
 * take() empties it so that one ending handles it. Unfinished journals also yield the paths that
 * path_matches_any is meant to compare with.
 */
#include "src/app/windows/install_tx.h"

#include <fmt/format.h>

#include <chrono>
#include <system_error>

#include "common/utf8.h"
#include "logging/log.h"
#include "src/app/windows/journal_files.h"
#include "src/app/core/json_store.h"
#include "src/app/core/paths.h"
#include "platform/path_text.h"
#include "platform/random_uuid.h"
#include "platform/stop_points.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;

constexpr std::string_view no_folder_text = "无法定位 install-transactions 数据目录";

std::unexpected<ManagerError> fail(std::string text) { return std::unexpected(ManagerError::internal(std::move(text))); }

// Resolves where the journal for an id lives, turning both a missing data folder and a rejected id
// into an error, so writing and deleting go through the same name check.
std::expected<fs::path, ManagerError> journal_target(const JournalContext& context,
                                                     const records::UncheckedName& id) {
  const auto folder = install_transactions_dir(context);
  if (!folder) return fail(std::string(no_folder_text));
  auto file = journal_file(*folder, id);
  if (!file) return fail(std::move(file.error()));
  return *file;
}

// symlink_status looks at the entry itself, so a link whose target is gone still counts as
// present. The error_code overload reports a failed lookup without throwing, which matters because
// the guard's destructor gets here.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Splits a path so that two spellings of one location compare equal part by part. On Windows
// "C:\a\.\b\" gives "C:", "\", "a", "b": the "." and the empty part after the trailing separator
// are dropped. The text alone is used; the disk is not consulted.
std::vector<fs::path> path_parts(const fs::path& path) {
  std::vector<fs::path> parts;
  if (path.has_root_name()) parts.push_back(path.root_name());
  if (path.has_root_directory()) parts.push_back(path.root_directory());
  for (const fs::path& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    parts.push_back(part);
  }
  return parts;
}

// Comparing whole parts keeps "app2" from counting as inside "app", which a plain text prefix test
// would allow. An empty head is a prefix of everything, so callers must handle empty paths
// themselves.
bool starts_with_parts(const std::vector<fs::path>& whole, const std::vector<fs::path>& head) {
  if (head.size() > whole.size()) return false;
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (whole[i] != head[i]) return false;
  }
  return true;
}

// Staging and rollback folders whose names the install and update code
// gives them; a journal's paths lie inside them.
bool is_staging_ancestor_name(std::string_view name) {
  // The staging folder with the leading dot must match in full, while the others match by prefix:
  // "update-7" qualifies, "update" does not.
  return name.starts_with("update-") || name.starts_with("portable-") || name.starts_with("macos-") ||
         name == ".zorv-tessarin-staging" ||
         name.starts_with("Codex.rollback") || name.starts_with("backup-");
}

// Climbs from the parent folder and collects names only while they match without a gap. For
// "data/update-7/portable-x/app" it adds "portable-x" and then "update-7", and stops at "data".
// The parent of a root is the root itself, so the has_relative_path test is what ends the loop
// there.
void add_staging_ancestors(const fs::path& path, std::vector<fs::path>& out) {
  for (fs::path at = path.parent_path(); at.has_relative_path(); at = at.parent_path()) {
    const std::string name = platform::path_to_utf8(at.filename());
    if (!common::is_valid_utf8(name) || !is_staging_ancestor_name(name)) return;
    out.push_back(at);
  }
}

}  // namespace

// The callback holds self_update by reference but data_dir and host by value. The switch must
// therefore outlive the returned context and every copy of it, including the one an
// InstallTransactionGuard stores.
JournalContext program_journal_context(const CodexSelfUpdateSwitch& self_update, const HostInfo& host) {
  auto data_dir = manager_data_dir();
  return JournalContext{
      .data_dir = data_dir,
      .apply_self_update = [&self_update, data_dir, host](bool disabled) {
        return apply_codex_self_update_setting(self_update, disabled, data_dir, host);
      },
  };
}

std::uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // The count is signed, so a negative value has to be clamped before the cast, which would
  // otherwise turn -1 into a huge timestamp.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

std::optional<fs::path> install_transactions_dir(const JournalContext& context) {
  if (!context.data_dir) return std::nullopt;
  return *context.data_dir / install_transactions_folder_name;
}

// Drops the reason for a failure; callers that must report it use journal_target.
std::optional<fs::path> install_transaction_path(const JournalContext& context, const records::UncheckedName& id) {
  auto target = journal_target(context, id);
  if (!target) return std::nullopt;
  return *target;
}

std::expected<InstallTransaction, ManagerError> begin_install_transaction(
    const JournalContext& context, InstallTransactionKind kind, const fs::path& install_path, const fs::path& new_path,
    const fs::path& backup_path, bool had_previous, std::optional<bool> was_running,
    std::optional<SelfUpdatePolicyTransition> self_update_policy) {
  // Read once so that a new journal has equal start and update times; later steps change only
  // updated_unix.
  const std::uint64_t now = unix_now();
  InstallTransaction tx{
      .schema_version = 1,
      .id = records::UncheckedName(platform::random_uuid_v4()),
      .kind = kind,
      .step = InstallTransactionStep::Prepared,
      .install_path = journal_path_text(install_path),
      .new_path = journal_path_text(new_path),
      .backup_path = journal_path_text(backup_path),
      .had_previous = had_previous,
      .was_running = was_running,
      .self_update_policy = self_update_policy,
      .started_unix = now,
      .updated_unix = now,
      .notes = {},
  };
  // On failure the caller receives no transaction at all, so there is nothing to put into a guard.
  if (auto written = write_install_transaction(context, tx); !written) return std::unexpected(written.error());
  TVQ_INFO(install_tx_log_target, "install transaction prepared id={} kind={} install={}", tx.id.unchecked(),
           records::install_transaction_kind_text(kind), tx.install_path.unchecked());
  return tx;
}

std::expected<void, ManagerError> set_install_transaction_step(const JournalContext& context, InstallTransaction& tx,
                                                               InstallTransactionStep step) {
  tx.step = step;
  tx.updated_unix = unix_now();
  if (auto written = write_install_transaction(context, tx); !written) return written;
  TVQ_INFO(install_tx_log_target, "install transaction step id={} step={}", tx.id.unchecked(),
           records::install_transaction_step_text(step));
  return {};
}

// Every change of a journal passes through here and replaces the whole file. The bytes are built
// in full before atomic_write is called, so a serialization error leaves the existing file as it
// was.
std::expected<void, ManagerError> write_install_transaction(const JournalContext& context,
                                                            const InstallTransaction& tx) {
  auto target = journal_target(context, tx.id);
  if (!target) return std::unexpected(target.error());
  std::error_code ec;
  fs::create_directories(target->parent_path(), ec);
  if (ec) return fail(fmt::format("创建事务日志目录失败: {}", ec.message()));
  auto bytes = records::write_install_transaction(tx);
  if (!bytes) return fail(fmt::format("序列化事务日志失败: {}", bytes.error().message));
  if (auto written = atomic_write(*target, *bytes); !written) {
    return fail(fmt::format("写入事务日志失败: {}", written.error().display()));
  }
  // Reached only after a successful write and named after the step just recorded, so a stop here
  // finds that step already in the journal.
  platform::stop_point(fmt::format("after journal {}", records::install_transaction_step_text(tx.step)));
  return {};
}

std::expected<InstallTransaction, ManagerError> read_install_transaction(const fs::path& file) {
  auto text = read_file_text(file);
  if (!text) return fail(fmt::format("读取事务日志失败: {}", text.error().display()));
  auto tx = records::read_install_transaction_text(*text);
  if (!tx) return fail(fmt::format("解析事务日志失败: {}", tx.error().message));
  // Without this check an edited id could make a later delete_install_transaction, which builds
  // its target from the id, remove a different journal.
  if (auto id = check_journal_id(file, tx->id); !id) return fail(fmt::format("解析事务日志失败: {}", id.error()));
  return std::move(*tx);
}

std::expected<void, ManagerError> delete_install_transaction(const JournalContext& context,
                                                             const records::UncheckedName& id) {
  auto target = journal_target(context, id);
  if (!target) return std::unexpected(target.error());
  if (const auto ec = remove_journal_file(*target)) {
    return fail(fmt::format("删除事务日志失败（{}）: {}", platform::path_to_utf8(*target), ec.message()));
  }
  return {};
}

// Takes its own copy, so the change to Completed does not show in the caller's transaction.
// Completed is written before the setting is applied: if that call fails, the next recovery sees
// Completed, applies the requested setting again and then deletes the file, without looking at the
// swap any more.
std::expected<void, ManagerError> complete_install_transaction(const JournalContext& context, InstallTransaction tx) {
  if (auto stepped = set_install_transaction_step(context, tx, InstallTransactionStep::Completed); !stepped) {
    return stepped;
  }
  if (tx.self_update_policy) {
    if (auto applied = context.apply_self_update(tx.self_update_policy->requested_disabled); !applied) return applied;
  }
  return delete_install_transaction(context, tx.id);
}

InstallTransactionGuard::~InstallTransactionGuard() { install_tx_pending_note(*this); }

std::optional<InstallTransaction> InstallTransactionGuard::take() {
  auto tx = std::move(tx_);
  // Moving out of an optional leaves it engaged with a moved-from value. Without the reset the
  // guard would still seem to hold a journal, and its destructor would act on it.
  tx_.reset();
  return tx;
}

// Unlike complete_install_transaction, this turns failures into warnings and goes on where it can.
// The guard is emptied first, so its destructor has nothing left to do whatever happens here.
std::vector<std::string> finalize_live_install_transaction(InstallTransactionGuard& guard) {
  std::vector<std::string> warnings;
  auto tx = guard.take();
  if (!tx) return warnings;
  const JournalContext& context = guard.context();
  const std::string& id = tx->id.unchecked();
  const auto completed = set_install_transaction_step(context, *tx, InstallTransactionStep::Completed);
  // A failed write does not stop the updater setting below, but it does prevent the deletion, so
  // the file stays with the last step that reached the disk.
  if (!completed) {
    const std::string error = completed.error().display();
    warnings.push_back(
        fmt::format("应用已安装，但安装事务的完成状态暂未写入（{}）；管理器下次启动会按磁盘状态恢复", error));
    TVQ_WARN(install_tx_log_target, "live install transaction finalization warning id={} error={}", id, error);
  }
  if (tx->self_update_policy) {
    if (auto applied = context.apply_self_update(tx->self_update_policy->requested_disabled); !applied) {
      const std::string error = applied.error().display();
      warnings.push_back(fmt::format("应用已安装，但所选自动更新策略暂未完成（{}）；管理器下次启动会重试", error));
      TVQ_WARN(install_tx_log_target, "live install policy finalization warning id={} error={}", id, error);
      // Returning before the deletion keeps the requested setting on record; deleting the journal
      // now would lose the only note that it still has to be applied.
      return warnings;
    }
  }
  if (completed) {
    if (auto deleted = delete_install_transaction(context, tx->id); !deleted) {
      const std::string error = deleted.error().display();
      warnings.push_back(fmt::format("应用已安装，但安装事务日志暂未清理（{}）；管理器下次启动会自动清理", error));
      TVQ_WARN(install_tx_log_target, "live install transaction cleanup warning id={} error={}", id, error);
    }
  }
  return warnings;
}

// Mirrors the completing path with the setting that was in force before the install. Any error
// returns with the journal still on disk but no longer in the guard, so the guard's destructor
// will not look at it again.
std::expected<void, ManagerError> finalize_rolled_back_install_transaction(InstallTransactionGuard& guard) {
  auto tx = guard.take();
  if (!tx) return {};
  const JournalContext& context = guard.context();
  if (auto stepped = set_install_transaction_step(context, *tx, InstallTransactionStep::RolledBack); !stepped) {
    return stepped;
  }
  if (tx->self_update_policy) {
    if (auto applied = context.apply_self_update(tx->self_update_policy->previous_disabled); !applied) return applied;
  }
  return delete_install_transaction(context, tx->id);
}

// Runs from the guard's destructor too; after a direct call the guard is empty and the second run
// returns at once.
void install_tx_pending_note(InstallTransactionGuard& guard) {
  auto tx = guard.take();
  if (!tx) return;
  const bool install_exists = entry_exists(unchecked_path(tx->install_path));
  const bool backup_exists = entry_exists(unchecked_path(tx->backup_path));
  const bool new_exists = entry_exists(unchecked_path(tx->new_path));
  // A missing install alone is not enough, since that is normal before a fresh install. With a
  // staged copy present, however, even an untouched fresh install counts as half swapped; its
  // journal stays and recovery clears it.
  const bool half_swapped = !install_exists && (backup_exists || new_exists);
  // The step is the one in memory, which may be ahead of the file when a write failed, so an
  // attempted step is enough to keep the journal. A recorded policy keeps it as well, because
  // recovery still has to put the previous setting back.
  if (tx->step != InstallTransactionStep::Prepared || half_swapped || tx->self_update_policy) {
    TVQ_WARN(install_tx_log_target, "install transaction left pending for recovery id={} step={} half_swapped={}",
             tx->id.unchecked(), records::install_transaction_step_text(tx->step), half_swapped);
    return;
  }
  (void)delete_install_transaction(guard.context(), tx->id);
}

// Journals at NeedsManual are included, so files waiting for the user stay listed. A journal that
// cannot be read or parsed adds no paths.
std::vector<fs::path> pending_transaction_paths(const JournalContext& context) {
  std::vector<fs::path> paths;
  const auto folder = install_transactions_dir(context);
  if (!folder) return paths;
  for (const fs::path& file : journal_files_in(*folder)) {
    auto tx = read_install_transaction(file);
    if (!tx || tx->step == InstallTransactionStep::Completed || tx->step == InstallTransactionStep::RolledBack) {
      continue;
    }
    const fs::path install = unchecked_path(tx->install_path);
    const fs::path new_copy = unchecked_path(tx->new_path);
    const fs::path backup = unchecked_path(tx->backup_path);
    paths.insert(paths.end(), {install, new_copy, backup});
    add_staging_ancestors(new_copy, paths);
    add_staging_ancestors(backup, paths);
  }
  return paths;
}

bool path_matches_any(const fs::path& path, const std::vector<fs::path>& paths) {
  const auto parts = path_parts(path);
  for (const fs::path& listed : paths) {
    const auto listed_parts = path_parts(listed);
    if (listed_parts.empty()) continue;  // an empty path would keep everything
    if (starts_with_parts(parts, listed_parts) || starts_with_parts(listed_parts, parts)) return true;
  }
  return false;
}

}  // namespace tvq::app
