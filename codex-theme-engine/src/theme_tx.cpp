/*
 * Keeps a change to config.toml recoverable with a folder per transaction that holds the old
 * bytes, the staged bytes and a journal. ThemeTx::begin claims the process slot and then the lock
 * file, clears settled leftovers, saves the preimage and writes the journal last. After that the
 * caller stages, moves the phase on and ends with commit, finish_rolled_back or
 * mark_recovery_required. Transaction files go through a temporary, a rename and a folder sync, so
 * that a crash leaves a folder scan can classify. Writing config.toml and putting the preimage
 * back are left to the caller.
 */
#include "codex-theme-engine/src/theme_tx.h"

#include <array>
#include <atomic>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "codex-theme-engine/src/native_config_file.h"
#include "codex-theme-engine/src/native_messages.h"
#include "codex-theme-engine/src/native_units.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "records/json_writer.h"
#include "records/record_reader.h"
#include "platform/config_toml_target.h"
#include "platform/durable_files.h"
#include "platform/file_entries.h"
#include "platform/file_read.h"
#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/process_info.h"

namespace tvq::records {

template <>
struct EnumSchema<theme::TxPhase> {
  // In the same order as the names in tx_phase_name, which is indexed by the enum's value; a new
  // phase needs its place in both.
  static constexpr std::array<std::string_view, theme::tx_phase_count> texts = {
      "validating",     "prepared",  "codex_stopped", "config_committed", "codex_launched",   "injection_verified",
      "selection_persisted", "committed", "rolling_back", "rolled_back", "recovery_required"};
};

template <>
struct RecordSchema<theme::Journal> {
  using S = theme::Journal;
  static constexpr std::string_view name = "struct Journal";
  // The keys match those write_journal puts out, so a renamed key must change in both. A journal
  // without a required key fails to read, and scan then reports an error and keeps the folder.
  static constexpr std::array fields = {
      field<&S::format_version>("formatVersion", ReadRule::required),
      field<&S::tx_id>("txId", ReadRule::required),
      field<&S::operation>("operation", ReadRule::required),
      field<&S::theme_id>("themeId", ReadRule::optional),
      field<&S::phase>("phase", ReadRule::required),
      field<&S::started_at>("startedAt", ReadRule::required),
      field<&S::was_codex_running>("wasCodexRunning", ReadRule::required),
      field<&S::previous_active_theme>("previousActiveTheme", ReadRule::optional),
      field<&S::preimage_sha256>("preimageSha256", ReadRule::required),
      field<&S::staged_sha256>("stagedSha256", ReadRule::optional),
      field<&S::last_error>("lastError", ReadRule::optional),
  };
};

}  // namespace tvq::records

namespace tvq::theme {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view tx_log_target = "codex_theme_engine::tx";

constexpr std::string_view lock_name = "lock";
constexpr std::string_view journal_name = "journal.json";
constexpr std::string_view preimage_name = "config.preimage.toml";
constexpr std::string_view staged_name = "config.staged.toml";
// Present when config.toml did not exist at begin: the empty preimage then
// stands for no file, and putting it back removes the file.
constexpr std::string_view absent_name = "config.absent";
// An unreadable lock may be one whose owner died between creating and
// writing it; after an hour it is taken for abandoned.
constexpr auto unreadable_lock_age = std::chrono::seconds(3601);
constexpr auto tasklist_deadline = std::chrono::seconds(5);

// Keeps ids apart when one process begins two transactions at the same clock reading.
std::atomic<std::uint64_t> tx_counter{0};
std::atomic<TxStepObserver> step_observer{nullptr};

ThemeEngineError tx_native_error(std::string message) { return ThemeEngineError::native_theme(std::move(message)); }

ThemeEngineError tx_failure(std::string_view format, const std::error_code& code) {
  return tx_native_error(fmt::format(fmt::runtime(format), code.message()));
}

std::unexpected<ThemeEngineError> tx_fail(std::string_view format, const std::error_code& code) {
  return std::unexpected(tx_failure(format, code));
}

std::string name_for_temp(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty()) return "tx";
  std::string text = platform::path_to_utf8(name);
  return common::is_valid_utf8(text) ? text : "tx";
}

// Parses a process id strictly, allowing outer white space and one leading plus: " +4321 " gives
// 4321, while an empty text, "43x" and 4294967296, one past 32 bits, give none. Also used on the
// first part of a transaction id.
std::optional<std::uint32_t> owner_id(std::string_view text) {
  text = common::trim_unicode(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return pid;
}

// Says whether a lock may be removed; in doubt the answer is no. Our own pid counts as stale
// because begin takes the process slot first, so no open transaction of this process can own the
// file: it is left from an earlier run with the same pid or from a release that could not delete
// it. Another caller must hold the slot too.
bool lock_is_stale(const fs::path& lock_path, const LockOwnerCheck& owner_runs) {
  auto text = platform::read_regular_file(lock_path);
  if (!text || !common::is_valid_utf8(*text)) return false;
  if (const auto pid = owner_id(*text)) {
    if (*pid == platform::current_process_id()) return true;
    return !owner_runs(*pid);
  }
  std::error_code ec;
  const auto modified = fs::last_write_time(lock_path, ec);
  if (ec) return false;
  const auto now = fs::file_time_type::clock::now();
  if (modified > now) return false;
  return now - modified >= unreadable_lock_age;
}

bool is_directory_entry(const fs::path& path) {
  const auto kind = platform::entry_kind(path);
  return kind && *kind == platform::EntryKind::Directory;
}

bool tx_names_regular_file(const fs::path& path) {
  const auto kind = platform::entry_kind(path);
  return kind && *kind == platform::EntryKind::File;
}

void remove_folder_quietly(const fs::path& folder) {
  observed_tx_step("remove tx folder", [&] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
  });
}

// RemoveSettled deletes folders and so belongs under the lock. The peeks take no lock and use
// ReadOnly, since a folder without a journal may be one a live begin has just created.
enum class ScanMode : std::uint8_t { RemoveSettled, ReadOnly };

// "tx-" folders whose names are UTF-8; links and files are passed over.
std::vector<fs::path> tx_folders(const fs::path& root) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path path = it->path();
    const std::string name = platform::path_to_utf8(path.filename());
    if (!common::is_valid_utf8(name) || !name.starts_with("tx-")) continue;
    if (is_directory_entry(path)) found.push_back(path);
  }
  return found;
}

// Sorts the folders into settled and unfinished and returns the one unfinished transaction, if
// there is one. With one committed folder, one without a journal and one in prepared, the first
// two are removed or passed over, by mode, and the third is returned. Two unfinished ones are an
// error, as there is no rule for choosing between them.
std::expected<std::optional<UnfinishedTx>, ThemeEngineError> scan(const fs::path& root, ScanMode mode) {
  std::vector<UnfinishedTx> unfinished;
  for (const fs::path& folder : tx_folders(root)) {
    const fs::path journal_path = folder / journal_name;
    auto text = platform::read_regular_file(journal_path);
    // Only a journal that is not there, or not text, marks a begin that died
    // early. Any other read failure may pass, and the folder may hold a live
    // transaction's only preimage: keep it and stop.
    const bool missing = !text && (text.error() == std::errc::no_such_file_or_directory);
    if (missing || (text && !common::is_valid_utf8(*text))) {
      if (mode == ScanMode::RemoveSettled) remove_folder_quietly(folder);
      continue;
    }
    const std::string shown = platform::path_to_utf8(journal_path);
    if (!text) return std::unexpected(tx_native_error(fmt::format(messages::journal_parse, shown, text.error().message())));
    auto journal = read_journal_text(*text);
    if (!journal) return std::unexpected(tx_native_error(fmt::format(messages::journal_parse, shown, journal.error().message)));
    if (tx_phase_finished(journal->phase)) {
      if (mode == ScanMode::RemoveSettled) remove_folder_quietly(folder);
      continue;
    }
    UnfinishedTx tx{folder, std::move(*journal), folder / preimage_name, std::nullopt,
                    tx_names_regular_file(folder / absent_name)};
    if (tx_names_regular_file(folder / staged_name)) tx.staged = folder / staged_name;
    unfinished.push_back(std::move(tx));
  }
  if (unfinished.empty()) return std::nullopt;
  if (unfinished.size() > 1) return std::unexpected(tx_native_error(fmt::format(messages::many_unfinished, unfinished.size())));
  return std::optional<UnfinishedTx>(std::move(unfinished.front()));
}

std::string_view tx_write_step_message(platform::WriteStep step) {
  switch (step) {
    case platform::WriteStep::Create: return messages::tx_temp;
    case platform::WriteStep::Write: return messages::tx_write;
    case platform::WriteStep::Flush: break;
  }
  return messages::tx_fsync;
}

}  // namespace

std::string_view tx_phase_name(TxPhase phase) {
  static constexpr std::array<std::string_view, tx_phase_count> names = {
      "Validating",         "Prepared",  "CodexStopped", "ConfigCommitted", "CodexLaunched",   "InjectionVerified",
      "SelectionPersisted", "Committed", "RollingBack",  "RolledBack",      "RecoveryRequired"};
  return names[static_cast<std::size_t>(phase)];
}

std::string_view tx_phase_text(TxPhase phase) { return records::enum_text(phase); }

// RecoveryRequired is not finished, so such a folder survives scans and makes begin refuse.
bool tx_phase_finished(TxPhase phase) { return phase == TxPhase::Committed || phase == TxPhase::RolledBack; }

std::expected<Journal, records::RecordReadError> read_journal_text(std::string_view text) {
  return records::read_record_text<Journal>(text);
}

std::string write_journal(const Journal& journal) {
  std::string out;
  records::JsonWriter w(out, records::JsonStyle::pretty);
  w.begin_object();
  w.member("formatVersion", journal.format_version);
  w.member("txId", journal.tx_id);
  w.member("operation", journal.operation);
  w.member("themeId", journal.theme_id);
  w.member("phase", tx_phase_text(journal.phase));
  w.member("startedAt", journal.started_at);
  w.member("wasCodexRunning", journal.was_codex_running);
  w.member("previousActiveTheme", journal.previous_active_theme);
  w.member("preimageSha256", journal.preimage_sha256);
  w.member("stagedSha256", journal.staged_sha256);
  w.member("lastError", journal.last_error);
  w.end_object();
  return out;
}

// The pid comes first because tx_owned_by_live_run reads it back up to the first dash. Pid 4321 at
// 1700000000.000000500 s with counter 0 gives "4321-500-0": the middle part is the nanoseconds
// within the second, without padding.
std::string make_tx_id(std::uint32_t pid, std::chrono::system_clock::time_point now, std::uint64_t counter) {
  const auto since = now.time_since_epoch();
  const auto nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000;
  return fmt::format("{}-{}-{}", pid, nanos, counter);
}

std::string unix_stamp(std::chrono::system_clock::time_point now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return fmt::format("unix:{}", seconds < 0 ? 0 : seconds);
}

void set_tx_step_observer(TxStepObserver observer) { step_observer.store(observer); }

// Reports the writer's steps to the observer. The callback marks the start of a step, so entering
// the next one closes the one before, and the last is closed here on success; after an error the
// step last entered stays without its done report.
std::error_code write_temp_observed(const fs::path& temp, std::string_view bytes, std::string_view name,
                                    platform::WriteStep& failed_step) {
  static constexpr std::array<std::string_view, 3> labels = {"temp create", "temp write", "temp flush"};
  std::string entered;
  const auto enter = [&](platform::WriteStep step) {
    if (!entered.empty()) observe_tx_step(entered, true);
    entered = fmt::format("{} {}", labels[static_cast<std::size_t>(step)], name);
    observe_tx_step(entered, false);
  };
  const std::error_code error =
      platform::write_new_file_by_step(temp, bytes, platform::FileAccess::OwnerOnly, failed_step, enter);
  if (!error && !entered.empty()) observe_tx_step(entered, true);
  return error;
}

void observe_tx_step(std::string_view step, bool done) {
  // Loaded once, so that an observer cleared meanwhile can't turn null between the test and the
  // call.
  if (const TxStepObserver observer = step_observer.load()) observer(step, done);
}

// Asks by signal first and starts tasklist only where that gives no answer. The full path from the
// system folder is preferred; the bare name leaves the search to the system.
LockOwnerCheck system_lock_owner_check() {
  return [](std::uint32_t pid) {
    if (const auto runs = platform::process_runs_by_signal(pid)) return *runs;
    const auto folder = platform::system_program_folder();
    const fs::path tasklist = folder ? *folder / "tasklist.exe" : fs::path("tasklist");
    return lock_owner_in_tasklist(tasklist, pid, tasklist_deadline);
  };
}

// Asks tasklist for rows with that pid, without a header, and looks for the pid in quotes, as CSV
// output writes it. The quotes keep 432 from matching "4321", and an answer without the quoted pid
// means the owner is gone.
bool lock_owner_in_tasklist(const fs::path& tasklist, std::uint32_t pid, std::chrono::milliseconds deadline) {
  platform::ProcessCommand command;
  command.program = tasklist;
  command.args = {"/FI", fmt::format("PID eq {}", pid), "/NH", "/FO", "CSV"};
  command.creation_flags = platform::create_no_window;
  // Unanswered, the owner counts as running: a live transaction is never
  // taken over on a guess.
  auto child = platform::Child::start(command);
  if (!child) {
    TVQ_WARN(tx_log_target, "lock owner check: tasklist could not start pid={} error={}", pid, child.error());
    return true;
  }
  std::string output;
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    child->pump_output(std::chrono::milliseconds(50));
    output += child->take_stdout();
    (void)child->take_stderr();
    auto status = child->try_wait();
    if (!status) break;
    // Exit alone isn't enough: the last rows may still be in the pipe until it closes.
    if (*status && child->output_closed()) break;
    if (std::chrono::steady_clock::now() >= until) {
      child->kill_tree();
      child->reap();
      TVQ_WARN(tx_log_target, "lock owner check: tasklist gave no answer in time pid={}", pid);
      return true;
    }
  }
  child->reap();
  return common::utf8_lossy(output).find(fmt::format("\"{}\"", pid)) != std::string::npos;
}

TxLock& TxLock::operator=(TxLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, std::nullopt);
  }
  return *this;
}

// A failed removal is ignored: the file then keeps this process's pid, which lock_is_stale accepts
// as stale here at once and elsewhere when the process has ended. Clearing path_ makes a second
// call do nothing.
void TxLock::release() {
  if (!path_) return;
  (void)platform::remove_file(*path_);
  path_.reset();
}

namespace {
// One flag for the whole process, set and cleared by the slots and read by tx_owned_by_live_run to
// tell a live transaction of this process from a leftover.
std::atomic<bool> process_tx_open{false};
}  // namespace

// The exchange tests and sets in one step, so of two threads one gets the slot and the other gets
// none; it does not wait.
std::optional<TxProcessSlot> TxProcessSlot::try_take() {
  bool expected = false;
  if (!process_tx_open.compare_exchange_strong(expected, true)) return std::nullopt;
  return TxProcessSlot();
}

TxProcessSlot& TxProcessSlot::operator=(TxProcessSlot&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

// Clears the flag only if this object still held it; a moved-from or released slot must not free
// one that another flow has taken since.
void TxProcessSlot::release() {
  if (std::exchange(held_, false)) process_tx_open.store(false);
}

// Creating the file is the claim, as create_new_file refuses one that exists. The first try may
// find a stale lock and remove it, and the second then claims it; if another run is faster, the
// second try finds that run's file and reports busy without judging it.
std::expected<TxLock, ThemeEngineError> acquire_tx_lock(const fs::path& lock_path, const LockOwnerCheck& owner_runs) {
  if (const fs::path parent = lock_path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return tx_fail(messages::lock_dir, ec);
  }
  const std::string pid = std::to_string(platform::current_process_id());
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::error_code ec = platform::create_new_file(lock_path, pid, platform::FileAccess::Normal);
    if (!ec) return TxLock(lock_path);
    if (ec != std::errc::file_exists) return tx_fail(messages::acquire_lock, ec);
    if (attempt == 1 || !lock_is_stale(lock_path, owner_runs)) break;
    (void)platform::remove_file(lock_path);
  }
  return std::unexpected(tx_native_error(std::string(messages::lock_busy)));
}

// Writes beside the target and renames over it, so a reader finds the old content or the new, not
// a part. For journal.json in process 4321 the temporary is ".journal.json.tmp-4321"; being in the
// same folder, it is renamed within one file system.
std::expected<void, ThemeEngineError> write_tx_file_durable(const fs::path& path, std::string_view bytes) {
  const fs::path folder = path.parent_path();
  if (folder.empty()) return std::unexpected(tx_native_error(std::string(messages::tx_no_parent)));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return tx_fail(messages::tx_dir, ec);

  const std::string name = name_for_temp(path);
  const fs::path temp = folder / platform::path_from_utf8(fmt::format(".{}.tmp-{}", name, platform::current_process_id()));
  platform::WriteStep step{};
  if (auto error = write_temp_observed(temp, bytes, name, step)) return tx_fail(tx_write_step_message(step), error);
  if (auto error = observed_tx_step(fmt::format("rename {}", name), [&] { return platform::replace_file(temp, path); })) {
    return tx_fail(messages::tx_commit, error);
  }
  // The rename is only as durable as the folder entry that holds it.
  if (auto error = observed_tx_step(fmt::format("sync folder {}", name), [&] { return platform::sync_folder(folder); })) {
    return tx_fail(messages::tx_commit, error);
  }
  return {};
}

std::expected<std::optional<UnfinishedTx>, ThemeEngineError> find_unfinished_transaction(const fs::path& root) {
  return scan(root, ScanMode::RemoveSettled);
}

std::expected<std::optional<UnfinishedTx>, ThemeEngineError> peek_unfinished_transaction(const fs::path& root) {
  return scan(root, ScanMode::ReadOnly);
}

bool any_tx_folder(const fs::path& root) { return !tx_folders(root).empty(); }

// Compares the creator's pid in the transaction id with the lock's holder: for "4321-500-0" the
// lock must say 4321 and that process must be running. An unreadable lock or id counts as not
// owned.
bool tx_owned_by_live_run(const fs::path& root, const UnfinishedTx& tx, const LockOwnerCheck& owner_runs) {
  // Marked for recovery, a transaction waits for a person even while the
  // run that marked it is still letting its lock go.
  if (tx.journal.phase == TxPhase::RecoveryRequired) return false;
  const std::string_view id = tx.journal.tx_id;
  const auto creator = owner_id(id.substr(0, id.find('-')));
  if (!creator) return false;
  auto text = platform::read_regular_file(root / lock_name);
  if (!text || !common::is_valid_utf8(*text)) return false;
  const auto holder = owner_id(*text);
  // A lock another run took for itself (recovery, or a begin about to
  // refuse) does not make this transaction that run's.
  if (!holder || *holder != *creator) return false;
  // That this process runs proves nothing, since the pid may be an old one used again; the slot
  // tells whether a transaction is open here.
  if (*holder == platform::current_process_id()) return process_tx_open.load();
  return owner_runs(*holder);
}

std::expected<std::optional<UnfinishedTx>, ThemeEngineError> peek_abandoned_transaction(const fs::path& root,
                                                                                        const LockOwnerCheck& owner_runs) {
  auto seen = peek_unfinished_transaction(root);
  if (!seen || !*seen) return seen;
  if (tx_owned_by_live_run(root, **seen, owner_runs)) return std::nullopt;
  // Its run may have ended between the scan and the look at the lock, and
  // another may have begun: only what is still unowned after a second look
  // was left behind.
  auto again = peek_unfinished_transaction(root);
  if (again && *again && tx_owned_by_live_run(root, **again, owner_runs)) return std::nullopt;
  return again;
}

ThemeTx::ThemeTx(fs::path folder, Journal journal, TxLock lock, TxProcessSlot slot)
    : folder_(std::move(folder)),
      journal_path_(folder_ / journal_name),
      preimage_path_(folder_ / preimage_name),
      journal_(std::move(journal)),
      slot_(std::move(slot)),
      lock_(std::move(lock)) {}

// The order carries the recovery: config.toml is not changed here, and the journal comes last, so
// a run killed before it leaves a folder without one, which the next scan may remove. A return on
// error lets the lock go and then the slot, in reverse order of taking them.
std::expected<ThemeTx, ThemeEngineError> ThemeTx::begin(const fs::path& root, const fs::path& config,
                                                        std::string operation, std::optional<std::string> theme_id,
                                                        std::optional<std::string> previous_active_theme,
                                                        bool was_codex_running, const LockOwnerCheck& owner_runs) {
  // Nothing is written for a change that could only replace the link with
  // a file and cut the user's linked config.toml off from Codex.
  if (auto target = platform::writable_config_toml(config); !target && target.error().link) {
    return std::unexpected(tx_native_error(std::move(target.error().text)));
  }
  // Checked before the lock: the lock file would take our own pid as stale
  // and hand the open transaction's folder to a second flow.
  auto slot = TxProcessSlot::try_take();
  if (!slot) return std::unexpected(tx_native_error(std::string(messages::lock_busy)));
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return tx_fail(messages::tx_root, ec);
  auto lock = acquire_tx_lock(root / lock_name, owner_runs);
  if (!lock) return std::unexpected(lock.error());

  // Under the lock and the slot no replace of config.toml is under way:
  // what temporary there is, a killed run left.
  remove_config_temporaries(NativeThemePaths{config, {}});
  // Runs under the lock, since it deletes settled folders. What it still finds must be dealt with
  // before a new preimage is taken, or a half-changed config.toml would be saved as the original.
  auto found = find_unfinished_transaction(root);
  if (!found) return std::unexpected(found.error());
  if (*found) {
    const UnfinishedTx& tx = **found;
    return std::unexpected(tx_native_error(fmt::format(messages::unfinished_tx, platform::path_to_utf8(tx.folder),
                                                    tx_phase_name(tx.journal.phase), tx.journal.tx_id)));
  }

  const auto now = std::chrono::system_clock::now();
  std::string tx_id = make_tx_id(platform::current_process_id(), now, tx_counter.fetch_add(1));
  const fs::path folder = root / platform::path_from_utf8("tx-" + tx_id);
  observed_tx_step("create tx folder", [&] { return fs::create_directories(folder, ec); });
  if (ec) return tx_fail(messages::tx_dir, ec);

  auto present = read_config_if_present(config);
  if (!present) return tx_fail(messages::read_preimage, present.error());
  const bool absent = !present->has_value();
  const std::string preimage = present->value_or(std::string());
  // Written before the journal, so that a transaction with a journal can't lack the marker and
  // have an absent config.toml put back as an empty file.
  if (absent) {
    if (auto marked = write_tx_file_durable(folder / absent_name, ""); !marked) return std::unexpected(marked.error());
  }
  if (auto written = write_tx_file_durable(folder / preimage_name, preimage); !written) {
    return std::unexpected(written.error());
  }
  auto digest = sha256_hex(preimage);
  if (!digest) return std::unexpected(digest.error());

  Journal journal{1,
                  std::move(tx_id),
                  std::move(operation),
                  std::move(theme_id),
                  TxPhase::Prepared,
                  unix_stamp(now),
                  was_codex_running,
                  std::move(previous_active_theme),
                  std::move(*digest),
                  std::nullopt,
                  std::nullopt};
  ThemeTx tx(folder, std::move(journal), std::move(*lock), std::move(*slot));
  tx.preimage_absent_ = absent;
  if (auto persisted = tx.persist_journal(); !persisted) return std::unexpected(persisted.error());
  return tx;
}

// Replaces the whole journal by a durable write. Callers change journal_ first, so after a failed
// write memory is ahead of the disk, and a later successful call writes that change too.
std::expected<void, ThemeEngineError> ThemeTx::persist_journal() {
  // The writer takes any UTF-8; texts from elsewhere are checked here.
  for (const auto* text : {&journal_.tx_id, &journal_.operation}) {
    if (!common::is_valid_utf8(*text)) {
      return std::unexpected(tx_native_error(fmt::format(messages::journal_serialize, messages::not_utf8)));
    }
  }
  for (const auto* text : {&journal_.theme_id, &journal_.previous_active_theme, &journal_.last_error}) {
    if (*text && !common::is_valid_utf8(**text)) {
      return std::unexpected(tx_native_error(fmt::format(messages::journal_serialize, messages::not_utf8)));
    }
  }
  const std::string label = fmt::format("persist journal {}", tx_phase_text(journal_.phase));
  return observed_tx_step(label, [&] { return write_tx_file_durable(journal_path_, write_journal(journal_)); });
}

// The file is durable before the journal names its hash, so stagedSha256 does not appear in a
// journal before there are staged bytes. config.toml and the phase are untouched.
std::expected<void, ThemeEngineError> ThemeTx::stage_config(std::string_view bytes) {
  if (auto written = write_tx_file_durable(folder_ / staged_name, bytes); !written) return written;
  auto digest = sha256_hex(bytes);
  if (!digest) return std::unexpected(digest.error());
  journal_.staged_sha256 = std::move(*digest);
  return persist_journal();
}

std::expected<void, ThemeEngineError> ThemeTx::set_phase(TxPhase phase) {
  journal_.phase = phase;
  return persist_journal();
}

std::expected<void, ThemeEngineError> ThemeTx::record_error(std::string text) {
  journal_.last_error = std::move(text);
  return persist_journal();
}

// An empty result may mean an empty config.toml or none at all; the absent marker tells which.
std::expected<std::string, ThemeEngineError> ThemeTx::read_preimage() const {
  auto bytes = platform::read_regular_file(preimage_path_);
  if (!bytes) return tx_fail(messages::read_preimage, bytes.error());
  return std::move(*bytes);
}

// The journal is written before the folder goes, so a crash between the two leaves a finished
// folder for the next find_unfinished_transaction to remove. If that write fails, the folder stays
// with its preimage.
std::expected<void, ThemeEngineError> ThemeTx::finish(TxPhase phase) {
  // Both become locals so that they are released on each way out. Locals end in reverse order, so
  // the lock file goes before the slot: otherwise a second flow here could take the slot, see our
  // pid in the lock as stale and replace it, and our release would then delete its file.
  TxProcessSlot slot = std::move(slot_);
  TxLock lock = std::move(lock_);
  journal_.phase = phase;
  if (auto persisted = persist_journal(); !persisted) return persisted;
  std::error_code ec;
  observed_tx_step("remove tx folder", [&] { return fs::remove_all(folder_, ec); });
  // The final phase is already recorded, so this error means a leftover folder, not an undone
  // transaction.
  if (ec) return tx_fail(messages::tx_cleanup, ec);
  return {};
}

std::expected<void, ThemeEngineError> ThemeTx::commit() && { return finish(TxPhase::Committed); }

std::expected<void, ThemeEngineError> ThemeTx::finish_rolled_back() && { return finish(TxPhase::RolledBack); }

// Keeps the folder with the preimage for a person and lets the lock and the slot go, in the same
// order as finish. A later begin finds the transaction and refuses.
std::expected<void, ThemeEngineError> ThemeTx::mark_recovery_required(std::string text) && {
  TxProcessSlot slot = std::move(slot_);
  TxLock lock = std::move(lock_);
  journal_.last_error = std::move(text);
  journal_.phase = TxPhase::RecoveryRequired;
  return persist_journal();
}

}  // namespace tvq::theme
