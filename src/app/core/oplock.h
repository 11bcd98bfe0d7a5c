#pragma once
// The operation lock: at most one install, update, uninstall, install-root
// change or adoption at a time, in this process (one active operation) and
// across manager instances (an exclusive lock on a shared lock file). Each
// operation is named by a token. A detached operation is begun for the front
// end and claimed later with its token; an unclaimed one is reclaimed after
// 300 seconds. A guarded one is held by an OperationGuard.
//
// The handle is cheap to copy; copies share one state behind one mutex.
// Every call holds that mutex from its first read to its last write, the
// file lock and the lock file's rewrite included. When a critical section
// is left by an exception the state is poisoned for good: begin, claim, end
// and the token calls then fail with Io("operation mutex poisoned"), the
// queries answer idle / nothing / not busy, and a guard's release does
// nothing.

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/app/core/active_operation.h"
#include "src/app/core/operation_types.h"
#include "src/errors/operation_lock_error.h"
#include "platform/file_lock.h"

namespace tvq::app {

inline constexpr std::string_view oplock_log_target = "zorv_tessarin_lib::app::oplock";
inline constexpr std::uint64_t stale_lease_after_secs = 300;
inline constexpr std::size_t completion_ring_capacity = 16;
inline constexpr std::string_view operation_mutex_poisoned = "operation mutex poisoned";

using OperationClock = std::function<std::chrono::system_clock::time_point()>;
OperationClock system_operation_clock();

struct OperationLockState {
  std::optional<ActiveOperation> active;
  std::optional<OperationSnapshot> paused_snapshot;
  std::deque<OperationCompletion> completions;  // oldest first
  // The file opened at start-up, or why it could not be opened.
  std::expected<platform::LockFile, std::string> lock_file = std::unexpected(std::string());
};

class OperationLockAccess;

// The kinds of operation a claim accepts.
class OperationKinds {
 public:
  constexpr OperationKinds(std::initializer_list<OperationKind> kinds) {
    for (const auto kind : kinds) bits_ |= bit(kind);
  }
  constexpr bool contains(OperationKind kind) const { return (bits_ & bit(kind)) != 0; }

 private:
  static constexpr std::uint8_t bit(OperationKind kind) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind));
  }
  std::uint8_t bits_ = 0;
};

class OperationLock {
 public:
  using Error = errors::OperationLockError;

  // Creates the file's folder and opens the file; a failure of either is kept
  // as the state's lock-file error and reported by every later begin.
  explicit OperationLock(const std::filesystem::path& lock_file,
                         OperationClock clock = system_operation_clock());
  // No place for the lock file could be had: every begin reports `why`.
  static OperationLock without_file(std::string why, OperationClock clock = system_operation_clock());

  std::uint64_t stale_after_secs() const;

  std::expected<std::string, Error> begin(OperationKind kind, bool detached) const;
  std::expected<void, Error> claim(std::string_view token,
                                   std::optional<OperationPhase> phase = std::nullopt) const;
  // A claim by work that is only valid for some kinds: a token of another
  // kind is refused as invalid and its operation is left exactly as it was,
  // for whoever began it to end (or for the stale-lease reclaim).
  std::expected<void, Error> claim_accepting(std::string_view token, OperationKinds accepted,
                                             std::optional<OperationPhase> phase = std::nullopt) const;
  std::expected<void, Error> end(std::string_view token) const;
  // An operation runs here or another instance holds the lock file.
  bool is_busy() const;
  // The same question with the refusal a begin would meet: BusySameProcess
  // with the running kind, BusyOtherProcess, or the Io error of reclaiming
  // a stale lease. Nothing when free (or poisoned).
  std::optional<Error> busy_error() const;
  // A holder failed inside the mutex: nothing can be known of the state.
  bool poisoned() const;
  OperationPhase current_phase() const;

  // Progress, phase, evidence, pause and resume data of the active
  // operation. They never reclaim a stale lease and never log a refusal.
  std::expected<void, Error> update_progress(std::string_view token,
                                             DownloadProgress progress) const;
  std::expected<void, Error> set_phase(std::string_view token, OperationPhase phase) const;
  std::expected<void, Error> mark_mutation_started(std::string_view token) const;
  std::expected<void, Error> mark_mutation_rolled_back(std::string_view token) const;
  std::expected<void, Error> mark_outcome_ambiguous(std::string_view token) const;
  std::expected<void, Error> confirm_paused(std::string_view token) const;
  std::expected<void, Error> set_resume(std::string_view token, OperationResume resume) const;
  std::expected<void, Error> set_historical(std::string_view token,
                                            HistoricalOperation historical) const;
  // Does not end the operation; the caller ends it next.
  std::expected<OperationCompletion, Error> record_outcome(std::string_view token,
                                                           bool succeeded) const;

  // The pause and cancel of a running download, for the active operation
  // with `token` while it is before `committing`; false otherwise and when
  // poisoned. `stop_download` asks the download to stop (keeping or
  // discarding its partial file) and answers whether one was running; it is
  // called under the mutex, so it must only touch the download's atomics.
  // A pause that reached a download marks the operation paused and pending
  // confirmation. A cancel raises the Windows cancel request and clears the
  // pause marks and the kept paused snapshot. Both answer whether a download
  // was running.
  bool pause_download(std::string_view token, const std::function<bool()>& stop_download) const;
  bool cancel_download(std::string_view token, const std::function<bool()>& stop_download) const;

  std::optional<OperationSnapshot> snapshot() const;
  // Hidden (not dropped) while an operation is active.
  std::optional<OperationSnapshot> paused_snapshot() const;
  void discard_paused() const;
  // The newest kept record for the token.
  std::optional<OperationCompletion> completion(std::string_view token) const;

  // Runs `body` under the mutex for callers that must read and act in one
  // step (the quit gate, pause and cancel). Returns false without running it
  // when the state is poisoned.
  bool with_locked_state(const std::function<void(OperationLockAccess&)>& body) const;

  struct Shared;

 private:
  explicit OperationLock(OperationClock clock);

  std::expected<void, Error> claim_if(std::string_view token, const OperationKinds* accepted,
                                      std::optional<OperationPhase> phase) const;

  std::shared_ptr<Shared> shared_;
  friend class OperationGuard;
};

// The state while its mutex is held; valid only inside with_locked_state.
class OperationLockAccess {
 public:
  OperationLockState& state();

  std::expected<void, errors::OperationLockError> reclaim_stale_lease();
  // Releases the whole-file lock.
  std::expected<void, errors::OperationLockError> unlock_file();
  // Probes the lock file while no operation is active here: true when
  // another opening holds it. A probe that gets the lock lets it go at once.
  bool lock_file_held_elsewhere();
  // A quit that goes ahead lets go of a lease nobody claimed: unlocks the
  // file (an error is ignored) and clears the operation, leaving the
  // download flags to the quit path. True when there was one.
  bool release_unclaimed_detached();

 private:
  friend class OperationLock;
  friend class OperationGuard;
  explicit OperationLockAccess(OperationLock::Shared& shared) : shared_(shared) {}
  OperationLock::Shared& shared_;
};

// A guarded operation: begun by the holder itself and released when the
// guard goes, whatever the holder count says.
class OperationGuard {
 public:
  static std::expected<OperationGuard, errors::OperationLockError> acquire(
      const OperationLock& lock, OperationKind kind);

  OperationGuard(OperationGuard&& other) noexcept = default;
  OperationGuard& operator=(OperationGuard&&) = delete;
  OperationGuard(const OperationGuard&) = delete;
  OperationGuard& operator=(const OperationGuard&) = delete;
  ~OperationGuard();

  const std::string& token() const { return token_; }
  OperationKind kind() const { return kind_; }

 private:
  OperationGuard(std::string token, std::shared_ptr<OperationLock::Shared> shared,
                 OperationKind kind)
      : token_(std::move(token)), shared_(std::move(shared)), kind_(kind) {}

  std::string token_;
  std::shared_ptr<OperationLock::Shared> shared_;  // empty once moved from
  OperationKind kind_;
};

}  // namespace tvq::app
