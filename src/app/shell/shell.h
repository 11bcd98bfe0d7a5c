#pragma once
// The shell's view of the front end of the main web view: the page
// generation with its readiness token, the ready and degraded marks, a
// pending second-instance activation, whether a native dialog is open, and
// the queue of shell events. Every operation is one short critical section
// that returns copies or taken-out values; callers emit, show, restore and
// log only after it has returned.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "src/app/shell/quit_decision.h"

namespace tvq::app {

struct ConfirmQuit {
  bool operator==(const ConfirmQuit&) const = default;
};
struct QuitBlocked {
  QuitBlock decision;
  bool operator==(const QuitBlocked&) const = default;
};
using ShellEvent = std::variant<ConfirmQuit, QuitBlocked>;

// "confirm-quit" or "quit-blocked": names the event in log lines and decides
// which queued event a new one replaces.
std::string_view shell_event_kind(const ShellEvent& event);

struct FrontendReadiness {
  std::uint64_t generation = 0;
  std::string token;
  bool operator==(const FrontendReadiness&) const = default;
};

// {"generation":N,"token":"..."}
std::string frontend_readiness_json(const FrontendReadiness& readiness);

inline constexpr std::string_view readiness_global_name = "__TVQ_FRONTEND_READY__";
inline constexpr std::string_view readiness_event_name = "tvq:frontend-readiness";

// The script that freezes the readiness record into the page and announces it.
std::string readiness_init_script(const FrontendReadiness& readiness);

// 36 lower-case characters, 8-4-4-4-12, with the version and variant bits of
// a random (version 4) UUID set over the given bytes.
std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes);

using RandomSource = std::function<std::expected<void, std::string>(std::span<std::uint8_t>)>;

struct ReadyStale {
  std::uint64_t current_generation = 0;
  bool operator==(const ReadyStale&) const = default;
};
struct ReadyAccepted {
  std::vector<ShellEvent> events;  // taken out of the queue, oldest first
  std::uint64_t generation = 0;
  bool first_ready = false;
  bool degraded = false;
  bool activation_pending = false;
  bool operator==(const ReadyAccepted&) const = default;
};
using ReadyAcceptance = std::variant<ReadyStale, ReadyAccepted>;

struct NotApplicable {
  std::uint64_t current_generation = 0;
  bool operator==(const NotApplicable&) const = default;
};
struct Degraded {
  std::optional<ShellEvent> native_event;  // to show natively now
  bool activation_pending = false;
  bool operator==(const Degraded&) const = default;
};
using DegradeOutcome = std::variant<NotApplicable, Degraded>;

struct EmitNow {
  ShellEvent event;
  bool operator==(const EmitNow&) const = default;
};
struct ShowNative {
  ShellEvent event;  // the oldest queued one, not necessarily the new one
  bool operator==(const ShowNative&) const = default;
};
struct Queued {
  std::size_t count = 0;
  bool operator==(const Queued&) const = default;
};
using ShellEventRoute = std::variant<EmitNow, ShowNative, Queued>;

struct FrontendMarks {
  bool frontend_ready = false;
  bool degraded = false;
};

class ShellState {
 public:
  explicit ShellState(RandomSource random);
  ShellState(const ShellState&) = delete;
  ShellState& operator=(const ShellState&) = delete;

  // Opens the next generation: clears both marks and draws a fresh token.
  // Returns the new generation. When the random source fails the generation
  // has no token, so no answer can match it and its timeout degrades it;
  // `token_error` then carries the reason for the caller to log.
  struct PageLoad {
    std::uint64_t generation = 0;
    std::optional<std::string> token_error;
  };
  PageLoad begin_page_load();

  std::optional<FrontendReadiness> current_readiness() const;
  ReadyAcceptance accept_ready(std::uint64_t generation, std::string_view token);
  DegradeOutcome accept_failure(std::uint64_t generation, std::string_view token);
  DegradeOutcome degrade_on_timeout(std::uint64_t generation);

  ShellEventRoute queue_event(ShellEvent event);
  std::optional<ShellEvent> next_native_event();

  // A second start of the program: deliverable now when the front end is
  // ready or degraded; otherwise remembered as pending and false.
  bool note_activation();

  FrontendMarks marks() const;

  // For checks that nothing leaves the critical section while it is held.
  bool held_by_current_thread() const;

 private:
  class Guard;

  mutable std::mutex mutex_;
  mutable std::atomic<std::thread::id> owner_{};
  RandomSource random_;

  std::vector<ShellEvent> pending_events_;
  std::optional<std::string> token_;
  std::uint64_t generation_ = 0;
  bool frontend_ready_ = false;
  bool degraded_ = false;
  bool activation_pending_ = false;
  bool native_event_pending_ = false;

  bool matches(std::uint64_t generation, std::string_view token) const;
  Degraded degrade();
};

// A ShellState over the system's random source.
RandomSource system_random_source();

}  // namespace tvq::app

namespace tvq::app {

// Shell flags of the manager state: atomics read without a lock.
struct ShellFlags {
  std::atomic<bool> quit_approved{false};
  std::atomic<bool> safety_gate_done{false};
  std::atomic<bool> safety_gate_failed{false};
};

}  // namespace tvq::app
