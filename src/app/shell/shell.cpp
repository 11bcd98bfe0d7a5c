/*
 * Tracks whether the current page can take events, and routes each event to the page, to a native
 * dialog or to a queue. begin_page_load starts a generation with its own token, which the init
 * script carries to the page; an answer counts only if both still match. accept_ready then empties
 * the queue for the page, while a failure or timeout degrades the shell, whose events are shown
 * one at a time through queue_event and next_native_event.
 */
#include "src/app/shell/shell.h"

#include <fmt/format.h>

#include <algorithm>

#include "platform/random.h"

namespace tvq::app {

// Locks the state and records the holder, so fakes can tell that a callback
// runs inside the critical section.
class ShellState::Guard {
 public:
  explicit Guard(const ShellState& state) : state_(state), lock_(state.mutex_) {
    // Set once lock_ has the mutex and cleared in the destructor body, before lock_ lets go, so
    // the next holder's id is never overwritten.
    state_.owner_.store(std::this_thread::get_id());
  }
  ~Guard() { state_.owner_.store(std::thread::id{}); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  const ShellState& state_;
  std::lock_guard<std::mutex> lock_;
};

std::string_view shell_event_kind(const ShellEvent& event) {
  return std::holds_alternative<ConfirmQuit>(event) ? "confirm-quit" : "quit-blocked";
}

std::string frontend_readiness_json(const FrontendReadiness& readiness) {
  // The token is always our own UUID text, which needs no escaping.
  return fmt::format(R"({{"generation":{},"token":"{}"}})", readiness.generation, readiness.token);
}

std::string readiness_init_script(const FrontendReadiness& readiness) {
  std::string script = "(() => { const readiness = Object.freeze(";
  script += frontend_readiness_json(readiness);
  // The global is set before the event fires, so a listener added too late can still read it;
  // configurable lets the script run twice in one window without defineProperty throwing.
  script += "); Object.defineProperty(window, '";
  script += readiness_global_name;
  script += "', { value: readiness, configurable: true }); window.dispatchEvent(new CustomEvent('";
  script += readiness_event_name;
  script += "', { detail: readiness })); })();";
  return script;
}

std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes) {
  // Keeps the low four bits and sets the version, so 0xff becomes 0x4f; in byte 8 only the top two
  // bits are replaced, and 0xff becomes 0xbf.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", bytes[i]);
  }
  return text;
}

RandomSource system_random_source() { return &platform::system_random; }

ShellState::ShellState(RandomSource random) : random_(std::move(random)) {}

bool ShellState::held_by_current_thread() const {
  // Needs no mutex: only this thread stores its own id, so another holder cannot cause a match.
  return owner_.load() == std::this_thread::get_id();
}

ShellState::PageLoad ShellState::begin_page_load() {
  // Drawn before locking: the random source is a system call.
  std::array<std::uint8_t, 16> bytes{};
  std::optional<std::string> token;
  std::optional<std::string> token_error;
  if (auto drawn = random_(bytes); drawn) {
    token = uuid_v4_text(bytes);
  } else {
    token_error = drawn.error();
  }
  Guard guard(*this);
  generation_ += 1;
  frontend_ready_ = false;
  degraded_ = false;
  // A failed draw stores no token, which also drops the old page's. Queued events, a pending
  // activation and the mark of an open native dialog carry over into the new generation.
  token_ = std::move(token);
  return {generation_, std::move(token_error)};
}

std::optional<FrontendReadiness> ShellState::current_readiness() const {
  Guard guard(*this);
  if (!token_) return std::nullopt;
  return FrontendReadiness{generation_, *token_};
}

bool ShellState::matches(std::uint64_t generation, std::string_view token) const {
  // The caller must hold Guard. Without a token nothing matches, not even an empty string.
  return generation == generation_ && token_ && *token_ == token;
}

ReadyAcceptance ShellState::accept_ready(std::uint64_t generation, std::string_view token) {
  Guard guard(*this);
  if (!matches(generation, token)) return ReadyStale{generation_};
  // A page that answers after degrading takes no events, which stay on the native path until the
  // next page load.
  if (degraded_) {
    return ReadyAccepted{.events = {},
                         .generation = generation_,
                         .first_ready = false,
                         .degraded = true,
                         .activation_pending = false};
  }
  ReadyAccepted accepted;
  accepted.generation = generation_;
  accepted.first_ready = !frontend_ready_;
  frontend_ready_ = true;
  accepted.activation_pending = std::exchange(activation_pending_, false);
  accepted.events = std::exchange(pending_events_, {});
  return accepted;
}

Degraded ShellState::degrade() {
  // Runs under the caller's Guard, as the mutex is not recursive. If a native dialog is still
  // marked open, the queue is left for next_native_event to continue.
  frontend_ready_ = false;
  degraded_ = true;
  Degraded outcome;
  outcome.activation_pending = std::exchange(activation_pending_, false);
  if (!native_event_pending_ && !pending_events_.empty()) {
    native_event_pending_ = true;
    outcome.native_event = std::move(pending_events_.front());
    pending_events_.erase(pending_events_.begin());
  }
  return outcome;
}

DegradeOutcome ShellState::accept_failure(std::uint64_t generation, std::string_view token) {
  Guard guard(*this);
  if (!matches(generation, token)) return NotApplicable{generation_};
  if (degraded_) return Degraded{};
  return degrade();
}

DegradeOutcome ShellState::degrade_on_timeout(std::uint64_t generation) {
  Guard guard(*this);
  // Unlike a reported failure, a timeout does not degrade a page that has become ready.
  if (generation != generation_ || frontend_ready_ || degraded_) {
    return NotApplicable{generation_};
  }
  return degrade();
}

ShellEventRoute ShellState::queue_event(ShellEvent event) {
  Guard guard(*this);
  if (frontend_ready_) return EmitNow{std::move(event)};
  const auto kind = shell_event_kind(event);
  const auto same = std::find_if(pending_events_.begin(), pending_events_.end(),
                                 [&](const ShellEvent& e) { return shell_event_kind(e) == kind; });
  // Only the newest event of a kind stays, at the back: [confirm, blocked] plus a new confirm
  // gives [blocked, confirm].
  if (same != pending_events_.end()) pending_events_.erase(same);
  pending_events_.push_back(std::move(event));
  if (degraded_ && !native_event_pending_) {
    native_event_pending_ = true;
    ShellEvent oldest = std::move(pending_events_.front());
    pending_events_.erase(pending_events_.begin());
    return ShowNative{std::move(oldest)};
  }
  return Queued{pending_events_.size()};
}

std::optional<ShellEvent> ShellState::next_native_event() {
  Guard guard(*this);
  // Cleared first, so that when a new page has loaded meanwhile no dialog stays marked as open;
  // the remaining events then wait for accept_ready or degrade.
  native_event_pending_ = false;
  if (!degraded_ || pending_events_.empty()) return std::nullopt;
  native_event_pending_ = true;
  ShellEvent oldest = std::move(pending_events_.front());
  pending_events_.erase(pending_events_.begin());
  return oldest;
}

bool ShellState::note_activation() {
  Guard guard(*this);
  const bool deliverable = frontend_ready_ || degraded_;
  // A flag, not a count: several starts before the page is ready lead to one activation.
  if (!deliverable) activation_pending_ = true;
  return deliverable;
}

FrontendMarks ShellState::marks() const {
  Guard guard(*this);
  return {frontend_ready_, degraded_};
}

}  // namespace tvq::app
