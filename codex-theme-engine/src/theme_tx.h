#pragma once
// The write-ahead journal around every change of Codex's config.toml
// appearance units. Before the file is touched a transaction keeps the old
// bytes (the preimage) and their hash, records the new bytes before they are
// written, and notes each phase, so that a crash leaves enough on disk for
// the next start to put the old file back. A lock file keeps a second
// manager process out. The lock counts its own process id as stale, so
// within the process a slot keeps a second transaction out instead: one
// open ThemeTx at a time, from begin to its end, on whatever thread.
//
// Layout under the transaction root:
//   lock                      the owner's process id, decimal, no line end
//   tx-{pid}-{nanos}-{n}/     one transaction
//     journal.json            the Journal, pretty JSON
//     config.preimage.toml    config.toml as it was at begin
//     config.staged.toml      the bytes about to be written (once staged)
//     config.absent           empty; there was no config.toml at begin

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "codex-theme-engine/src/theme_engine_error.h"
#include "platform/durable_files.h"
#include "records/read_error.h"

namespace tvq::theme {

// The order is the index of recovery's decision tables.
enum class TxPhase : std::uint8_t {
  Validating,
  Prepared,
  CodexStopped,
  ConfigCommitted,
  CodexLaunched,
  InjectionVerified,
  SelectionPersisted,
  Committed,
  RollingBack,
  RolledBack,
  RecoveryRequired,
};
inline constexpr std::size_t tx_phase_count = 11;

// "ConfigCommitted" and so on, as messages name a phase.
std::string_view tx_phase_name(TxPhase phase);
// The journal's text ("config_committed").
std::string_view tx_phase_text(TxPhase phase);
// Committed and rolled back transactions only wait for their folder's removal.
bool tx_phase_finished(TxPhase phase);

struct Journal {
  std::uint32_t format_version = 1;
  std::string tx_id;
  std::string operation;  // "apply", "off_full", "snapshot_restore"
  std::optional<std::string> theme_id;
  TxPhase phase = TxPhase::Prepared;
  std::string started_at;  // "unix:{seconds}"
  bool was_codex_running = false;
  std::optional<std::string> previous_active_theme;
  std::string preimage_sha256;
  std::optional<std::string> staged_sha256;
  std::optional<std::string> last_error;
  friend bool operator==(const Journal&, const Journal&) = default;
};

// Members in any order (unknown ones skipped), or the eleven values as an
// array; `null` reads as absent for the four optional members.
std::expected<Journal, records::RecordReadError> read_journal_text(std::string_view text);
// Pretty JSON, the members in their fixed order, `null` for absent values.
std::string write_journal(const Journal& journal);

// "{pid}-{sub-second nanoseconds}-{counter}"; a clock before 1970 gives 0.
std::string make_tx_id(std::uint32_t pid, std::chrono::system_clock::time_point now, std::uint64_t counter);
// "unix:{whole seconds}"; a clock before 1970 gives 0.
std::string unix_stamp(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Tests number the file steps to stop the process just before or after
// each one. Called with a step's label, once on entering it and once after
// it returned. Process-wide; none by default.
using TxStepObserver = void (*)(std::string_view step, bool done);
void set_tx_step_observer(TxStepObserver observer);
// Reports a step of the caller's own (the config replace, the backup) to
// the same observer.
void observe_tx_step(std::string_view step, bool done);
// Runs a step of the caller's between its two observations.
template <class F>
auto observed_tx_step(std::string_view step, F&& run) {
  observe_tx_step(step, false);
  auto result = run();
  observe_tx_step(step, true);
  return result;
}
// Writes and flushes a temporary owner-only, each of its steps observed as
// "temp create", "temp write" or "temp flush" followed by `name`.
std::error_code write_temp_observed(const std::filesystem::path& temp, std::string_view bytes, std::string_view name,
                                    platform::WriteStep& failed_step);

// Whether the process named by a lock still runs. True also when it cannot
// be told: only a proven-gone owner makes a lock stale.
using LockOwnerCheck = std::function<bool(std::uint32_t pid)>;
// kill(pid, 0) where the system has it, otherwise `tasklist` from the
// system's program folder.
LockOwnerCheck system_lock_owner_check();
// Runs `tasklist /FI "PID eq {pid}" /NH /FO CSV` and looks for the id as a
// CSV field; a tool that cannot start or does not end within `deadline`
// leaves the answer open (true).
bool lock_owner_in_tasklist(const std::filesystem::path& tasklist, std::uint32_t pid,
                            std::chrono::milliseconds deadline);

// A held lock file; releasing it (or dropping it) removes the file.
class TxLock {
 public:
  explicit TxLock(std::filesystem::path path) : path_(std::move(path)) {}
  TxLock(TxLock&& other) noexcept : path_(std::exchange(other.path_, std::nullopt)) {}
  TxLock& operator=(TxLock&& other) noexcept;
  TxLock(const TxLock&) = delete;
  TxLock& operator=(const TxLock&) = delete;
  ~TxLock() { release(); }
  void release();

 private:
  std::optional<std::filesystem::path> path_;
};

// Create-new; a stale lock (its owner gone, the current process, or an
// unreadable number older than an hour) is removed and creation tried once
// more.
std::expected<TxLock, ThemeEngineError> acquire_tx_lock(const std::filesystem::path& lock_path,
                                                        const LockOwnerCheck& owner_runs);

// Writes through ".{name}.tmp-{pid}" beside the target: flushed, renamed
// over it, and the folder synced so that a power cut keeps the new name.
std::expected<void, ThemeEngineError> write_tx_file_durable(const std::filesystem::path& path,
                                                            std::string_view bytes);

struct UnfinishedTx {
  std::filesystem::path folder;
  Journal journal;
  std::filesystem::path preimage;
  std::optional<std::filesystem::path> staged;  // only when the file exists
  bool preimage_absent = false;                 // config.toml did not exist at begin
};

// The one unfinished transaction under the root, nothing, or a failure for
// two or more and for a journal that cannot be read or parsed. Removes the
// folders of finished transactions and of ones without a journal: run it
// only while holding the lock.
std::expected<std::optional<UnfinishedTx>, ThemeEngineError> find_unfinished_transaction(
    const std::filesystem::path& root);
// The same answer without removing anything (status and refusal checks):
// a folder without a journal may be a begin in progress, and is passed over.
std::expected<std::optional<UnfinishedTx>, ThemeEngineError> peek_unfinished_transaction(
    const std::filesystem::path& root);
// Whether the root holds any "tx-" folder at all.
bool any_tx_folder(const std::filesystem::path& root);

// Whether `tx` is the work of a run still going: the lock names the process
// whose id begins the transaction's id, and that is this process with its
// transaction open, or another that runs. A transaction marked for recovery
// is never one.
bool tx_owned_by_live_run(const std::filesystem::path& root, const UnfinishedTx& tx,
                          const LockOwnerCheck& owner_runs = system_lock_owner_check());
// The unfinished transaction a run left behind, read-only as the peek: one
// that a live run owns is that run's work in progress, and nothing here.
std::expected<std::optional<UnfinishedTx>, ThemeEngineError> peek_abandoned_transaction(
    const std::filesystem::path& root, const LockOwnerCheck& owner_runs = system_lock_owner_check());

// The process's one transaction slot, taken by begin and given back with
// the lock (at the transaction's end or when it is dropped).
class TxProcessSlot {
 public:
  static std::optional<TxProcessSlot> try_take();
  TxProcessSlot(TxProcessSlot&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  TxProcessSlot& operator=(TxProcessSlot&& other) noexcept;
  TxProcessSlot(const TxProcessSlot&) = delete;
  TxProcessSlot& operator=(const TxProcessSlot&) = delete;
  ~TxProcessSlot() { release(); }
  void release();

 private:
  TxProcessSlot() : held_(true) {}
  bool held_ = false;
};

class ThemeTx {
 public:
  // A second begin while a transaction of this process is open gets the
  // busy text a live owner of the lock gives. A config.toml that is a
  // symbolic link is refused before anything is written.
  static std::expected<ThemeTx, ThemeEngineError> begin(const std::filesystem::path& root,
                                                        const std::filesystem::path& config,
                                                        std::string operation, std::optional<std::string> theme_id,
                                                        std::optional<std::string> previous_active_theme,
                                                        bool was_codex_running,
                                                        const LockOwnerCheck& owner_runs = system_lock_owner_check());

  ThemeTx(ThemeTx&&) noexcept = default;
  ThemeTx& operator=(ThemeTx&&) noexcept = default;

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& journal_path() const { return journal_path_; }
  const std::filesystem::path& preimage_path() const { return preimage_path_; }
  const Journal& journal() const { return journal_; }
  // config.toml did not exist at begin: the preimage is empty, and putting
  // it back means removing the file.
  bool preimage_absent() const { return preimage_absent_; }

  // The staged file is on disk before its hash is recorded.
  std::expected<void, ThemeEngineError> stage_config(std::string_view bytes);
  // The field stays changed in memory when the persist fails.
  std::expected<void, ThemeEngineError> set_phase(TxPhase phase);
  std::expected<void, ThemeEngineError> record_error(std::string text);
  std::expected<std::string, ThemeEngineError> read_preimage() const;
  std::expected<void, ThemeEngineError> persist_journal();

  // These end the transaction and release the lock on every path.
  std::expected<void, ThemeEngineError> commit() &&;
  std::expected<void, ThemeEngineError> finish_rolled_back() &&;
  std::expected<void, ThemeEngineError> mark_recovery_required(std::string text) &&;

 private:
  ThemeTx(std::filesystem::path folder, Journal journal, TxLock lock, TxProcessSlot slot);
  std::expected<void, ThemeEngineError> finish(TxPhase phase);

  std::filesystem::path folder_;
  std::filesystem::path journal_path_;
  std::filesystem::path preimage_path_;
  Journal journal_;
  bool preimage_absent_ = false;
  // Declared before the lock: the lock file goes first, then the slot frees.
  TxProcessSlot slot_;
  TxLock lock_;
};

}  // namespace tvq::theme
