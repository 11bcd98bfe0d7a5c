/*
 * Tests the state behind the shell without windows, timers or dialogs. ShellState counts page
 * loads, holds the token of the current one, and keeps the event queue, the pending activation and
 * the mark for an open native dialog. Its methods carry nothing out: they return a value, such as
 * Queued, EmitNow, ShowNative or Degraded, that tells the caller what to do next. Tests therefore
 * compare whole return values, and each call builds on the state left by those before it.
 */
#include <gtest/gtest.h>

#include <set>

#include "src/app/shell/shell.h"
#include "src/tests/shell_fakes.h"

namespace shell_state_test {

using namespace tvq::app;
using tvq::test::committing_update;
using tvq::test::counting_random;

namespace {

// std::get throws if the answer was stale, so a rejected answer fails the test and cannot pass for
// an accepted one with no events.
std::vector<ShellEvent> taken_events(const ReadyAcceptance& acceptance) {
  return std::get<ReadyAccepted>(acceptance).events;
}

}  // namespace

// Only bytes 6 and 8 change. The high half of byte 6 becomes 4, so 0x1F gives 4f; the top two bits
// of byte 8 become 10, so 0x4C gives 8c and 0xff gives bf.
TEST(ReadinessToken, SetsVersionAndVariantBits) {
  struct Case {
    std::array<std::uint8_t, 16> bytes;
    std::string_view text;
  } cases[] = {
      {{}, "00000000-0000-4000-8000-000000000000"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff},
       "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       "00010203-0405-4607-8809-0a0b0c0d0e0f"},
      {{0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x1F, 0x9A, 0x4C, 0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x11,
        0x22},
       "abcdef12-3456-4f9a-8cde-adbeef001122"},
  };
  for (const auto& c : cases) EXPECT_EQ(uuid_v4_text(c.bytes), c.text);
}

TEST(ReadinessToken, SystemSourceGivesFreshLowerCaseV4Uuids) {
  ShellState state(system_random_source());
  // 8-4-4-4-12 lower-case hex, version 4, variant 10xx.
  const auto is_v4 = [](std::string_view t) {
    if (t.size() != 36) return false;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      const bool hex = (t[i] >= '0' && t[i] <= '9') || (t[i] >= 'a' && t[i] <= 'f');
      // Dashes are allowed at these four places and nowhere else; upper-case hex fails as well.
      if (dash ? t[i] != '-' : !hex) return false;
    }
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1) and index 19 that of the
    // fourth. The variant bits 10xx leave only 8, 9, a or b there.
    return t[14] == '4' && std::string_view("89ab").find(t[19]) != std::string_view::npos;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const auto load = state.begin_page_load();
    EXPECT_EQ(load.token_error, std::nullopt);
    const auto token = state.current_readiness().value().token;
    EXPECT_TRUE(is_v4(token)) << token;
    seen.insert(token);
  }
  // The set drops duplicates, so twenty entries mean that no load reused a token.
  EXPECT_EQ(seen.size(), 20u);
}

// The page depends on this exact text. The value is both stored on window and sent as an event, so
// page code finds it whether it runs before or after the script. Without configurable, defining
// the property again with another value on the same window would throw.
TEST(ReadinessScript, IsTheExactTemplate) {
  const FrontendReadiness readiness{7, "00010203-0405-4607-8809-0a0b0c0d0e0f"};
  EXPECT_EQ(frontend_readiness_json(readiness),
            R"({"generation":7,"token":"00010203-0405-4607-8809-0a0b0c0d0e0f"})");
  EXPECT_EQ(readiness_init_script(readiness),
            "(() => { const readiness = Object.freeze("
            R"({"generation":7,"token":"00010203-0405-4607-8809-0a0b0c0d0e0f"})"
            "); Object.defineProperty(window, '__TVQ_FRONTEND_READY__', { value: readiness, "
            "configurable: true }); window.dispatchEvent(new CustomEvent('tvq:frontend-readiness', "
            "{ detail: readiness })); })();");
  // The largest 64-bit generation has to come out as plain digits, with no sign, exponent or
  // rounding.
  EXPECT_EQ(frontend_readiness_json({18446744073709551615ull, "t"}),
            R"({"generation":18446744073709551615,"token":"t"})");
}

TEST(ShellStateTest, StartsEmptyWithoutToken) {
  ShellState state(counting_random());
  EXPECT_EQ(state.current_readiness(), std::nullopt);
  EXPECT_FALSE(state.marks().frontend_ready);
  EXPECT_FALSE(state.marks().degraded);
  // Before the first page load every answer is stale, whatever it carries.
  EXPECT_EQ(state.accept_ready(0, ""), ReadyAcceptance(ReadyStale{0}));
  EXPECT_EQ(state.accept_failure(0, ""), DegradeOutcome(NotApplicable{0}));
}

TEST(ShellStateTest, StaleAnswersChangeNothing) {
  ShellState state(counting_random());
  state.begin_page_load();
  const auto first = state.current_readiness().value();
  state.begin_page_load();
  const auto current = state.current_readiness().value();
  // The second case below relies on this: with equal tokens it would be a valid answer.
  EXPECT_NE(first.token, current.token);
  struct Case {
    std::uint64_t generation;
    std::string token;
  } cases[] = {
      {first.generation, first.token},      // earlier generation
      {current.generation, first.token},    // current generation, earlier token
      {current.generation, ""},             // empty token
      {current.generation, current.token.substr(1)},
      {current.generation + 1, current.token},  // a generation not yet opened
  };
  for (const auto& c : cases) {
    // Both kinds of answer go through the same check, and the 2 is the state's current generation,
    // not the one the caller sent.
    EXPECT_EQ(state.accept_ready(c.generation, c.token), ReadyAcceptance(ReadyStale{2}));
    EXPECT_EQ(state.accept_failure(c.generation, c.token), DegradeOutcome(NotApplicable{2}));
  }
  EXPECT_FALSE(state.marks().frontend_ready);
  EXPECT_FALSE(state.marks().degraded);
  // A timeout carries no token, so the generation number alone has to keep the timer of load 1
  // away from load 2.
  EXPECT_EQ(state.degrade_on_timeout(1), DegradeOutcome(NotApplicable{2}));
  EXPECT_FALSE(state.marks().degraded);
}

TEST(ShellStateTest, PageLoadKeepsQueueActivationAndOpenDialog) {
  ShellState state(counting_random());
  EXPECT_EQ(state.begin_page_load().generation, 1u);
  // False means the activation cannot be served now and is kept; the timeout below hands it over
  // as the true in its result.
  EXPECT_FALSE(state.note_activation());
  EXPECT_EQ(state.queue_event(ConfirmQuit{}), ShellEventRoute(Queued{1}));
  // Degrade with the event open in a dialog; a second event waits.
  const auto degraded = state.degrade_on_timeout(1);
  EXPECT_EQ(degraded, DegradeOutcome(Degraded{ConfirmQuit{}, true}));
  EXPECT_FALSE(state.note_activation() == false);  // deliverable while degraded
  // The count is 1, not 2, because the confirmation left the queue when it was handed out for its
  // dialog.
  EXPECT_EQ(state.queue_event(QuitBlocked{committing_update}), ShellEventRoute(Queued{1}));

  EXPECT_EQ(state.begin_page_load().generation, 2u);
  EXPECT_FALSE(state.marks().degraded);
  EXPECT_FALSE(state.note_activation());  // waiting again: pending
  // The dialog of the old generation is still open: its answer only clears
  // the mark, the queued event waits for this generation.
  EXPECT_EQ(state.next_native_event(), std::nullopt);
  const auto readiness = state.current_readiness().value();
  const auto accepted = state.accept_ready(readiness.generation, readiness.token);
  // The queued notice survived the reload. The pending activation is the one noted after it, as
  // the first was already handed over at the timeout.
  EXPECT_EQ(accepted, ReadyAcceptance(ReadyAccepted{
                          .events = {QuitBlocked{committing_update}},
                          .generation = 2,
                          .first_ready = true,
                          .degraded = false,
                          .activation_pending = true,
                      }));
}

// A newer event of the same kind removes the older one and goes to the end. The queue runs:
// confirm; confirm, blocked; blocked, confirm; confirm, newer blocked. It thus never grows past
// one entry per kind.
TEST(ShellStateTest, QueueKeepsLatestOfEachKindInArrivalOrder) {
  ShellState state(counting_random());
  state.begin_page_load();
  EXPECT_EQ(state.queue_event(ConfirmQuit{}), ShellEventRoute(Queued{1}));
  EXPECT_EQ(state.queue_event(ConfirmQuit{}), ShellEventRoute(Queued{1}));
  EXPECT_EQ(state.queue_event(QuitBlocked{committing_update}), ShellEventRoute(Queued{2}));
  EXPECT_EQ(state.queue_event(ConfirmQuit{}), ShellEventRoute(Queued{2}));
  auto newer = committing_update;
  newer.reason = "newer";
  EXPECT_EQ(state.queue_event(QuitBlocked{newer}), ShellEventRoute(Queued{2}));
  const auto readiness = state.current_readiness().value();
  EXPECT_EQ(taken_events(state.accept_ready(readiness.generation, readiness.token)),
            (std::vector<ShellEvent>{ConfirmQuit{}, QuitBlocked{newer}}));
  // Ready: emitted at once, the queue is not touched.
  EXPECT_EQ(state.queue_event(ConfirmQuit{}), ShellEventRoute(EmitNow{ConfirmQuit{}}));
  // Accepting again returns no events, because the first acceptance emptied the queue; otherwise a
  // page that reports ready twice would get them twice.
  EXPECT_EQ(taken_events(state.accept_ready(readiness.generation, readiness.token)),
            std::vector<ShellEvent>{});
}

// Handing out an event for native display also marks a dialog as open, and while the mark stands
// new events queue. The caller asks next_native_event() after each answer, which either hands out
// the next event or clears the mark.
TEST(ShellStateTest, DegradedShowsOldestAndOnlyOneDialogAtATime) {
  ShellState state(counting_random());
  state.begin_page_load();
  EXPECT_EQ(state.queue_event(QuitBlocked{committing_update}), ShellEventRoute(Queued{1}));
  EXPECT_EQ(state.degrade_on_timeout(1),
            DegradeOutcome(Degraded{ShellEvent{QuitBlocked{committing_update}}, false}));
  // A dialog is open: both kinds queue.
  EXPECT_EQ(state.queue_event(ConfirmQuit{}), ShellEventRoute(Queued{1}));
  EXPECT_EQ(state.queue_event(QuitBlocked{committing_update}), ShellEventRoute(Queued{2}));
  EXPECT_EQ(state.next_native_event(), std::optional<ShellEvent>(ConfirmQuit{}));
  EXPECT_EQ(state.next_native_event(),
            std::optional<ShellEvent>(QuitBlocked{committing_update}));
  // This empty result is what clears the mark. Without the call the event below would be queued
  // with no dialog left to release it.
  EXPECT_EQ(state.next_native_event(), std::nullopt);
  // No dialog open, queue empty: the new event is shown at once.
  EXPECT_EQ(state.queue_event(ConfirmQuit{}), ShellEventRoute(ShowNative{ConfirmQuit{}}));
}

// The source is captured by reference to the flag, so it works for the first load and fails for
// the second.
TEST(ShellStateTest, FailingRandomSourceLeavesTheGenerationWithoutToken) {
  bool fail = false;
  ShellState state([&fail](std::span<std::uint8_t> out) -> std::expected<void, std::string> {
    if (fail) return std::unexpected(std::string("no entropy"));
    std::fill(out.begin(), out.end(), std::uint8_t{1});
    return {};
  });
  state.begin_page_load();
  const auto old = state.current_readiness().value();
  fail = true;
  const auto load = state.begin_page_load();
  EXPECT_EQ(load.generation, 2u);
  EXPECT_EQ(load.token_error, std::optional<std::string>("no entropy"));
  EXPECT_EQ(state.current_readiness(), std::nullopt);
  // The earlier token is gone with its generation, and no answer matches.
  EXPECT_EQ(state.accept_ready(2, old.token), ReadyAcceptance(ReadyStale{2}));
  // Generation 2 is the current one, so it is the missing token that makes these answers stale.
  // The timeout needs no token and still applies, which keeps the generation from waiting forever.
  EXPECT_EQ(state.accept_ready(2, ""), ReadyAcceptance(ReadyStale{2}));
  EXPECT_EQ(state.degrade_on_timeout(2), DegradeOutcome(Degraded{}));
}

}  // namespace shell_state_test
