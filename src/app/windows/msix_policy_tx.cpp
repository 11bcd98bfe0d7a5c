/*
 * Keeps a journal on disk while an MSIX deployment and a change of the updater policy are both in
 * flight, and settles it afterwards. The normal path is write_msix_policy_journal before
 * deploying, the result held in a MsixPolicyGuard, then finish_msix_policy_transaction with the
 * outcome. If that does not happen, the file remains and recover_msix_policy_transactions picks
 * the value from the package registered by then. Both ways apply the policy first and delete the
 * journal second, so a failure in between leaves a file that can be settled again.
 */
#include "src/app/windows/msix_policy_tx.h"

#include <fmt/format.h>

#include <system_error>

#include "common/utf8.h"
#include "logging/log.h"
#include "src/app/core/install_common.h"
#include "src/app/windows/journal_files.h"
#include "src/app/core/json_store.h"
#include "platform/path_text.h"
#include "platform/random_uuid.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;

constexpr std::string_view no_policy_folder_text = "无法定位 MSIX 策略事务目录";
constexpr std::size_t max_target_bytes = 512;
constexpr std::string_view codex_full_name_start = "openai.codex_";

std::unexpected<ManagerError> policy_fail(std::string text) { return std::unexpected(ManagerError::internal(std::move(text))); }

std::optional<fs::path> journals_dir(const JournalContext& context) {
  if (!context.data_dir) return std::nullopt;
  return *context.data_dir / msix_policy_transactions_folder_name;
}

// Both the write and the delete get their path here, so they agree on the file for an id. A
// context without a data folder is an error, not a fallback location.
std::expected<fs::path, ManagerError> policy_journal_target(const JournalContext& context, const records::UncheckedName& id) {
  const auto folder = journals_dir(context);
  if (!folder) return policy_fail(std::string(no_policy_folder_text));
  auto file = journal_file(*folder, id);
  if (!file) return policy_fail(std::move(file.error()));
  return *file;
}

std::expected<MsixPolicyJournal, ManagerError> read_journal(const fs::path& file) {
  auto text = read_file_text(file);
  if (!text) return policy_fail(fmt::format("读取 MSIX 策略事务失败: {}", text.error().display()));
  auto journal = records::read_msix_policy_journal_text(*text);
  if (!journal) return policy_fail(fmt::format("解析 MSIX 策略事务失败: {}", journal.error().message));
  // settle deletes by the id in the journal, so the id has to lead back to this very file.
  if (auto id = check_journal_id(file, journal->id); !id) {
    return policy_fail(fmt::format("解析 MSIX 策略事务失败: {}", id.error()));
  }
  // A version other than 1 is refused rather than read with the wrong meaning; the file stays
  // where it is and the recovery counts it as failed.
  if (journal->schema_version != 1) {
    return policy_fail(fmt::format("不支持的 MSIX 策略事务版本 {}", journal->schema_version));
  }
  return std::move(*journal);
}

enum class Settled { Committed, RolledBack };

// Settles one journal from the state of the system, not from what the journal says happened. Every
// early return leaves the file in place, and repeating the work is harmless to the outcome because
// the value is chosen afresh each time.
std::expected<Settled, ManagerError> settle(const fs::path& file, const JournalContext& context,
                                            const RegisteredPackageQuery& registered_full_name) {
  auto journal = read_journal(file);
  if (!journal) return std::unexpected(journal.error());
  auto registered = registered_full_name();
  if (!registered) return std::unexpected(ManagerError::engine(registered.error().display()));
  // Only the exact target counts as deployed, letter case aside. No registered package, or one of
  // another version, leads to the previous value; a failed query has already returned, so it is
  // not mistaken for "not deployed".
  const bool deployed = registered->has_value() && eq_ignore_ascii_case(**registered, journal->target_package_full_name);
  const auto& transition = journal->transition;
  // For a journal with previous false and requested true, a deployed target applies true and
  // anything else applies false.
  if (auto applied = context.apply_self_update(deployed ? transition.requested_disabled : transition.previous_disabled);
      !applied) {
    return std::unexpected(applied.error());
  }
  if (auto deleted = delete_msix_policy_journal(context, journal->id); !deleted) {
    return std::unexpected(deleted.error());
  }
  return deployed ? Settled::Committed : Settled::RolledBack;
}

}  // namespace

// Drops the reason for a refusal: a missing data folder and an unfit id both give none.
std::optional<fs::path> msix_policy_journal_path(const JournalContext& context, const records::UncheckedName& id) {
  auto target = policy_journal_target(context, id);
  if (!target) return std::nullopt;
  return *target;
}

bool journal_dir_has_json(const fs::path& folder) { return !journal_files_in(folder).empty(); }

std::expected<MsixPolicyJournal, ManagerError> write_msix_policy_journal(const JournalContext& context,
                                                                         std::string_view target_full_name,
                                                                         bool previous_disabled,
                                                                         bool requested_disabled) {
  // Trimmed before the checks, so the 512-byte limit and the emptiness test apply to the text that
  // is stored. The prefix is compared on a lowered copy, and the journal keeps the caller's letter
  // case.
  const std::string target(common::trim_unicode(target_full_name));
  if (target.empty() || target.size() > max_target_bytes ||
      !common::ascii_lower(target).starts_with(codex_full_name_start)) {
    return policy_fail("MSIX 策略事务的目标包身份无效");
  }
  // Goes by the extension alone, so a journal that cannot be parsed also blocks a new one. A
  // folder not created yet lists as empty and lets the first write through; a missing data folder
  // is reported by policy_journal_target below.
  if (const auto folder = journals_dir(context); folder && journal_dir_has_json(*folder)) {
    return policy_fail("仍有上一次 MSIX 安装策略等待恢复，请重启管理器后再试");
  }
  const MsixPolicyJournal journal{
      .schema_version = 1,
      .id = records::UncheckedName(platform::random_uuid_v4()),
      .target_package_full_name = target,
      .transition = {.previous_disabled = previous_disabled, .requested_disabled = requested_disabled},
      .started_unix = unix_now(),
  };
  auto file = policy_journal_target(context, journal.id);
  if (!file) return std::unexpected(file.error());
  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  if (ec) return policy_fail(fmt::format("创建 MSIX 策略事务目录失败: {}", ec.message()));
  auto bytes = records::write_msix_policy_journal(journal);
  if (!bytes) return policy_fail(fmt::format("序列化 MSIX 策略事务失败: {}", bytes.error().message));
  if (auto written = atomic_write(*file, *bytes); !written) {
    return policy_fail(fmt::format("写入 MSIX 策略事务失败: {}", written.error().display()));
  }
  TVQ_INFO(msix_policy_tx_log_target, "MSIX policy transaction prepared id={} target={}", journal.id.unchecked(),
           journal.target_package_full_name);
  return journal;
}

std::expected<void, ManagerError> delete_msix_policy_journal(const JournalContext& context,
                                                             const records::UncheckedName& id) {
  auto file = policy_journal_target(context, id);
  if (!file) return std::unexpected(file.error());
  if (const auto ec = remove_journal_file(*file)) {
    return policy_fail(fmt::format("删除 MSIX 策略事务失败（{}）: {}", platform::path_to_utf8(*file), ec.message()));
  }
  return {};
}

// Gives at most one warning, since a failed apply returns before the delete is tried. Failures
// here are reported as warnings and not errors because the package step is already over.
std::vector<std::string> finalize_msix_policy_transaction(const JournalContext& context,
                                                          const MsixPolicyJournal& journal, MsixPolicyValue value) {
  std::vector<std::string> warnings;
  const std::string& id = journal.id.unchecked();
  const bool disabled = value == MsixPolicyValue::Requested ? journal.transition.requested_disabled
                                                            : journal.transition.previous_disabled;
  if (auto applied = context.apply_self_update(disabled); !applied) {
    const std::string error = applied.error().display();
    warnings.push_back(fmt::format("MSIX 已处理，但自动更新策略暂未完成（{}）；管理器下次启动会重试", error));
    TVQ_WARN(msix_policy_tx_log_target, "MSIX policy transaction finalization warning id={} error={}", id, error);
    return warnings;
  }
  if (auto deleted = delete_msix_policy_journal(context, journal.id); !deleted) {
    const std::string error = deleted.error().display();
    warnings.push_back(
        fmt::format("自动更新策略已生效，但 MSIX 策略事务日志暂未清理（{}）；下次启动会自动清理", error));
    TVQ_WARN(msix_policy_tx_log_target, "MSIX policy transaction cleanup warning id={} error={}", id, error);
  }
  return warnings;
}

// Changes neither the policy nor the file; it only logs a journal still held, which the next
// recovery will find on disk.
MsixPolicyGuard::~MsixPolicyGuard() { msix_policy_pending_note(*this); }

std::optional<MsixPolicyJournal> MsixPolicyGuard::take() {
  auto journal = std::move(journal_);
  // Moving from an optional leaves it engaged with a moved-from value, so without the reset a
  // second take() would hand out a hollow journal.
  journal_.reset();
  return journal;
}

// Empties the guard before finalizing, so a second call does nothing and the destructor logs no
// pending note, even when finalizing ends in a warning.
std::vector<std::string> finish_msix_policy_transaction(MsixPolicyGuard& guard, bool deployed) {
  auto journal = guard.take();
  if (!journal) return {};
  return finalize_msix_policy_transaction(guard.context(), *journal,
                                          deployed ? MsixPolicyValue::Requested : MsixPolicyValue::Previous);
}

void msix_policy_pending_note(MsixPolicyGuard& guard) {
  auto journal = guard.take();
  if (!journal) return;
  TVQ_WARN(msix_policy_tx_log_target, "MSIX policy transaction left pending for startup recovery id={} target={}",
           journal->id.unchecked(), journal->target_package_full_name);
}

MsixPolicyRecoverySummary recover_msix_policy_transactions(const OperationLock& lock, const JournalContext& context,
                                                           const RegisteredPackageQuery& registered_full_name) {
  // Held until the function returns, covering the whole loop. When it cannot be had, the summary
  // is all zeros, the same as for an empty folder; only the log tells them apart.
  auto guard = OperationGuard::acquire(lock, OperationKind::Install);
  if (!guard) {
    TVQ_WARN(msix_policy_tx_log_target, "MSIX policy transaction recovery deferred (operation busy) error={}",
             guard.error().display());
    return {};
  }
  MsixPolicyRecoverySummary summary;
  const auto folder = journals_dir(context);
  if (!folder) return summary;
  for (const fs::path& file : journal_files_in(*folder)) {
    ++summary.scanned;
    auto settled = settle(file, context, registered_full_name);
    if (!settled) {
      ++summary.failed;
      TVQ_ERROR(msix_policy_tx_log_target, "MSIX policy transaction recovery failed path={} error={}",
                platform::path_to_utf8(file), settled.error().display());
      // One bad journal does not keep the others from being settled.
      continue;
    }
    // The conditional picks the counter itself, so each scanned file adds to exactly one of
    // committed, rolled_back or failed: 3 scanned with 1 failed leaves 2 for the other two.
    ++(*settled == Settled::Committed ? summary.committed : summary.rolled_back);
  }
  if (summary.scanned > 0) {
    TVQ_INFO(msix_policy_tx_log_target,
             "MSIX policy transaction recovery summary scanned={} committed={} rolled_back={} failed={}",
             summary.scanned, summary.committed, summary.rolled_back, summary.failed);
  }
  return summary;
}

}  // namespace tvq::app
