/*
 * Drives the page-load, frontend-answer and shell-event functions against fakes, and checks the
 * outcome mostly through one ordered journal of log lines, window calls, timers, scripts and
 * emitted events. Each started load of the main view opens a numbered generation that waits; a
 * ready answer, a failure report or its own timer then makes it ready or degraded. Answers have to
 * carry the current generation and token. Events raised while waiting are queued, then emitted to
 * a ready page or shown in native dialogs once degraded. A journal.clear() in a test marks where
 * the checked part begins.
 */
#include <gtest/gtest.h>

#include "src/lib/readiness.h"
#include "src/lib/second_instance.h"
#include "src/lib/shell_events.h"
#include "src/tests/shell_fakes.h"

namespace shell_readiness_test {

using namespace tvq;
using tvq::test::committing_update;

namespace {

constexpr std::string_view log_prefix = "INFO zorv_tessarin_lib ";

// Fixture for the tests below, which keeps answers short: load_page() returns the generation and
// token of the load it made, and ready() and failed() send them back. Handing over the result of
// an earlier load_page() is how a test makes a stale answer.
class Readiness : public test::ShellFixture {
 public:
  // With the gate left open a restore would be deferred and the window calls the tests expect
  // would not appear. The one test about the deferral sets the flag back to false.
  Readiness() { flags.safety_gate_done = true; }

  // One page load of the main web view, started and finished.
  app::FrontendReadiness load_page() {
    on_page_load(shell, "main", PageLoadEvent::Started);
    on_page_load(shell, "main", PageLoadEvent::Finished);
    return current();
  }
  std::expected<void, std::string> ready(const app::FrontendReadiness& r,
                                         std::string_view lang = "en") {
    return accept_frontend_ready(shell, lang, r.generation, r.token);
  }
  std::expected<void, std::string> failed(const app::FrontendReadiness& r) {
    return accept_frontend_failure(shell, r.generation, r.token);
  }
  // Reasons of the restores that reached the window, in order.
  std::vector<std::string> restores() const {
    std::vector<std::string> out;
    for (const auto& line : journal.logs()) {
      const std::string_view head = "INFO zorv_tessarin_lib main window restored reason=";
      // Cuts the word between "reason=" and the next space, so "...reason=frontend-ready
      // focused=true degraded=false" gives "frontend-ready". Deferred and failed restores are
      // logged with other texts, do not match the head, and are left out.
      if (line.starts_with(head)) out.push_back(line.substr(head.size(), line.find(' ', head.size()) - head.size()));
    }
    return out;
  }
  std::vector<std::string> emitted() const { return journal.with_prefix("emit "); }
};

}  // namespace

// The expected token is what sixteen 0x01 bytes give once the version and variant bits are set:
// byte 6 turns into 0x41 and byte 8 into 0x81, the rest stay 01.
TEST_F(Readiness, PageLoadOpensGenerationInjectsTokenAndStartsTimer) {
  on_page_load(shell, "main", PageLoadEvent::Started);
  on_page_load(shell, "main", PageLoadEvent::Finished);
  const auto r = current();
  EXPECT_EQ(r.generation, 1u);
  EXPECT_EQ(r.token, "01010101-0101-4101-8101-010101010101");
  // The timer is armed when the load starts, before the script runs at the finish, so a page that
  // never finishes loading still times out.
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{
                "log INFO zorv_tessarin_lib frontend page loading generation=1",
                "timer 10000ms",
                "script",
                "log INFO zorv_tessarin_lib frontend readiness token injected generation=1",
            }));
  ASSERT_EQ(scripts.scripts.size(), 1u);
  EXPECT_EQ(scripts.scripts[0], app::readiness_init_script(r));
}

// The wait an automated run asks for arms the timer and names itself when
// it runs out.
TEST_F(Readiness, TheContextsWaitArmsTheTimerAndIsNamedWhenItRunsOut) {
  // Has to be set before the load, because the timer is armed while the start of the page is
  // handled. The same value is then used twice: as 120000ms for the timer and as 120s in the
  // message.
  shell.readiness_wait = std::chrono::seconds(120);
  load_page();
  // Entry 0 is the log line about the page loading, entry 1 the timer.
  EXPECT_EQ(journal.entries().at(1), "timer 120000ms");
  journal.clear();
  timer.fire(0);
  ASSERT_FALSE(journal.logs().empty());
  EXPECT_EQ(journal.logs()[0],
            "ERROR zorv_tessarin_lib frontend readiness timed out after 120s; entering native degraded mode "
            "generation=1 activation_pending=false native_event_pending=false");
}

// A page event of another view must not open a generation: that would make the main page's token
// stale and arm a second timer.
TEST_F(Readiness, OtherWebViewsAreIgnored) {
  on_page_load(shell, "devtools", PageLoadEvent::Started);
  on_page_load(shell, "devtools", PageLoadEvent::Finished);
  EXPECT_TRUE(journal.entries().empty());
  EXPECT_EQ(state.current_readiness(), std::nullopt);
}

// Covers two ways to end up without a token in the page: a finish with no start before it, so no
// generation is open, and a script the web view refuses to run.
TEST_F(Readiness, FinishWithoutTokenAndFailedInjectionAreLogged) {
  on_page_load(shell, "main", PageLoadEvent::Finished);
  EXPECT_EQ(journal.logs(), std::vector<std::string>{
                                "ERROR zorv_tessarin_lib frontend page finished without a "
                                "readiness token"});
  journal.clear();
  scripts.failure = "web process gone";
  load_page();
  EXPECT_EQ(journal.logs().back(),
            "ERROR zorv_tessarin_lib frontend readiness token injection failed generation=1 "
            "error=web process gone");
  // The one script is the refused attempt of load_page(); the finish without a token had nothing
  // to inject and added none.
  EXPECT_EQ(scripts.scripts.size(), 1u);  // never retried
}

// Handing the script to the web view is not yet success. With the verdict deferred nothing is
// logged about the injection, and only the later answer decides between the "injected" and the
// "failed" line.
TEST_F(Readiness, InjectionIsJudgedByThePagesLaterVerdict) {
  scripts.later.defer = true;
  load_page();
  EXPECT_NE(journal.logs().back().find("frontend page loading generation=1"), std::string::npos);
  scripts.later.answer(std::unexpected(std::string("ReferenceError: x is not defined")));
  EXPECT_EQ(journal.logs().back(),
            "ERROR zorv_tessarin_lib frontend readiness token injection failed generation=1 "
            "error=ReferenceError: x is not defined");
  // Deferring is still on, so this load waits for its verdict too. The line names generation 2,
  // which shows that a verdict is reported for the load it belongs to.
  load_page();
  scripts.later.answer({});
  EXPECT_EQ(journal.logs().back(), "INFO zorv_tessarin_lib frontend readiness token injected generation=2");
}

// A finish event carries only the view's label, so it cannot be matched to the start it belongs
// to. Injecting the current token is right in either case: the token of generation 1 would be
// rejected as stale.
TEST_F(Readiness, LateFinishOfAnEarlierLoadCarriesTheCurrentToken) {
  on_page_load(shell, "main", PageLoadEvent::Started);
  on_page_load(shell, "main", PageLoadEvent::Started);
  on_page_load(shell, "main", PageLoadEvent::Finished);
  EXPECT_EQ(scripts.scripts.at(0), app::readiness_init_script(current()));
  EXPECT_EQ(current().generation, 2u);
}

// Three events are raised but two stay queued: the second ConfirmQuit replaces the first and takes
// its place at the end, so quit-blocked is emitted first. The window is restored before the events
// go out, so the page is visible when it receives them.
TEST_F(Readiness, WaitingThenReadyRestoresThenFlushesQueueInOrder) {
  const auto r = load_page();
  dispatch_shell_event(shell, app::ConfirmQuit{});
  dispatch_shell_event(shell, app::QuitBlocked{committing_update});
  dispatch_shell_event(shell, app::ConfirmQuit{});
  journal.clear();
  ASSERT_TRUE(ready(r, "zh-cn"));
  const auto entries = journal.entries();
  // The language arrives as "zh-cn" and is logged in its normalised form "zh-CN". pending_events=2
  // is the number of events handed over by this answer.
  const std::vector<std::string> expected{
      "window title Tessarin",
      "log INFO zorv_tessarin_lib frontend ready lang=zh-CN generation=1 first_ready=true "
      "degraded=false activation_pending=false pending_events=2",
      "window unminimize",
      "window show",
      "window focus",
      "window is_focused",
      "log INFO zorv_tessarin_lib main window restored reason=frontend-ready focused=true "
      "degraded=false",
      "emit app://quit-blocked decision:" +
          app::quit_decision_debug_text(app::QuitDecision{committing_update}),
      "log INFO zorv_tessarin_lib shell event emitted kind=quit-blocked",
      "emit app://confirm-quit null",
      "log INFO zorv_tessarin_lib shell event emitted kind=confirm-quit",
  };
  EXPECT_EQ(entries, expected);
  EXPECT_TRUE(state.marks().frontend_ready);
}

// A repeated ready with the right token is accepted, for example after the page changes its
// language. Since first_ready is false the window is neither shown nor focused again, which would
// pull it in front of the user's other work. "fr" is logged as "en".
TEST_F(Readiness, ReadyAgainOnlySetsTheTitle) {
  const auto r = load_page();
  ASSERT_TRUE(ready(r));
  journal.clear();
  ASSERT_TRUE(ready(r, "fr"));
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{
                "window title Tessarin",
                "log INFO zorv_tessarin_lib frontend ready lang=en generation=1 "
                "first_ready=false degraded=false activation_pending=false pending_events=0",
            }));
}

// Three mismatches: generation and token both old, the current generation with the old token, and
// an old failure report. The second shows that the number alone is not enough. A rejected answer
// leaves only a warning behind; not even the window title is set.
TEST_F(Readiness, StaleAnswersAreRejectedWithTheirTexts) {
  const auto first = load_page();
  const auto second = load_page();
  journal.clear();
  EXPECT_EQ(ready(first), std::unexpected(std::string("stale frontend readiness token")));
  EXPECT_EQ(accept_frontend_ready(shell, "en", second.generation, first.token),
            std::unexpected(std::string("stale frontend readiness token")));
  EXPECT_EQ(failed(first), std::unexpected(std::string("stale frontend failure token")));
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{
                "log WARN zorv_tessarin_lib stale frontend ready rejected lang=en generation=1 "
                "current_generation=2",
                "log WARN zorv_tessarin_lib stale frontend ready rejected lang=en generation=2 "
                "current_generation=2",
                "log WARN zorv_tessarin_lib stale frontend failure rejected generation=1 "
                "current_generation=2",
            }));
  EXPECT_FALSE(state.marks().frontend_ready);
  EXPECT_FALSE(state.marks().degraded);
}

TEST_F(Readiness, StaleBeforeAnyPageLoad) {
  // Generation 0 is also what the counter reports before the first load, so comparing numbers
  // alone would let this answer through. It is stale because no token has been issued.
  EXPECT_EQ(accept_frontend_ready(shell, "en", 0, ""),
            std::unexpected(std::string("stale frontend readiness token")));
  EXPECT_EQ(journal.logs(), std::vector<std::string>{
                                "WARN zorv_tessarin_lib stale frontend ready rejected lang=en "
                                "generation=0 current_generation=0"});
}

// The failure report takes over the queue for native display. Only the oldest event, quit-blocked,
// is shown; confirm-quit stays queued until that dialog is answered.
TEST_F(Readiness, WaitingThenFailedShowsOldestEventNatively) {
  const auto r = load_page();
  dispatch_shell_event(shell, app::QuitBlocked{committing_update});
  dispatch_shell_event(shell, app::ConfirmQuit{});
  journal.clear();
  ASSERT_TRUE(failed(r));
  // The window is restored twice: once for the failure itself, and once more because a native
  // dialog is about to need it. The degraded field of the restore lines does not follow
  // marks().degraded, which is true after the call.
  EXPECT_EQ(journal.logs(),
            (std::vector<std::string>{
                "ERROR zorv_tessarin_lib frontend root failed; native shell fallback enabled "
                "generation=1 activation_pending=false native_event_pending=true",
                "INFO zorv_tessarin_lib main window restored reason=frontend-root-failed "
                "focused=true degraded=false",
                "WARN zorv_tessarin_lib shell event using native fallback kind=quit-blocked",
                "INFO zorv_tessarin_lib main window restored reason=native-shell-fallback "
                "focused=true degraded=false",
            }));
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs.dialog(0).message, quit_blocked_message(committing_update.reason));
  EXPECT_TRUE(state.marks().degraded);
  EXPECT_TRUE(emitted().empty());
}

// Takes the same path as a failure report, with its own log text and restore reason, since no
// answer from the page came in time.
TEST_F(Readiness, TimeoutDegradesOnlyItsOwnWaitingGeneration) {
  load_page();
  dispatch_shell_event(shell, app::ConfirmQuit{});
  journal.clear();
  timer.fire(0);
  EXPECT_EQ(journal.logs(),
            (std::vector<std::string>{
                "ERROR zorv_tessarin_lib frontend readiness timed out after 10s; entering native "
                "degraded mode generation=1 activation_pending=false native_event_pending=true",
                "INFO zorv_tessarin_lib main window restored reason=frontend-ready-timeout "
                "focused=true degraded=false",
                "WARN zorv_tessarin_lib shell event using native fallback kind=confirm-quit",
                "INFO zorv_tessarin_lib main window restored reason=native-shell-fallback "
                "focused=true degraded=false",
            }));
  EXPECT_EQ(dialogs.size(), 1u);
  // Degraded is final for the generation: a second timer run does nothing.
  journal.clear();
  // The fake can run the same callback again. The generation is no longer waiting, so the callback
  // must not log, restore or open anything.
  timer.fire(0);
  EXPECT_TRUE(journal.entries().empty());
}

// Timers are numbered in the order they were armed, and nothing here cancels them. Each callback
// must therefore check for itself that its generation is both current and still waiting; the two
// halves of the test break one condition each.
TEST_F(Readiness, TimerAfterReadyOrOfAnEarlierGenerationDoesNothing) {
  const auto first = load_page();
  const auto second = load_page();
  EXPECT_EQ(ready(first), std::unexpected(std::string("stale frontend readiness token")));
  journal.clear();
  timer.fire(0);  // generation 1's timer
  EXPECT_TRUE(journal.entries().empty());
  EXPECT_FALSE(state.marks().degraded);
  ASSERT_TRUE(ready(second));
  journal.clear();
  timer.fire(1);  // generation 2 is ready
  EXPECT_TRUE(journal.entries().empty());
  EXPECT_TRUE(state.marks().frontend_ready);
}

// Ready is not final: a page that fails later can still degrade its generation, unlike a timer
// that runs out after ready.
TEST_F(Readiness, ReadyThenFailedDegradesAndShowsNextEventNatively) {
  const auto r = load_page();
  ASSERT_TRUE(ready(r));
  // Ready: events are emitted, never queued.
  dispatch_shell_event(shell, app::ConfirmQuit{});
  EXPECT_EQ(emitted(), std::vector<std::string>{"app://confirm-quit null"});
  ASSERT_TRUE(failed(r));
  EXPECT_TRUE(state.marks().degraded);
  EXPECT_FALSE(state.marks().frontend_ready);
  // The confirmation was already emitted and is not kept, so the failure has nothing to show. Only
  // the next event opens a dialog.
  EXPECT_EQ(dialogs.size(), 0u);
  dispatch_shell_event(shell, app::ConfirmQuit{});
  EXPECT_EQ(dialogs.size(), 1u);
}

// The token still matches, so a slow page gets a success answer, but the generation stays
// degraded. Otherwise the page and the native dialogs could both present the same events.
TEST_F(Readiness, LateReadyAfterTimeoutIsAcceptedButRestoresAndEmitsNothing) {
  const auto r = load_page();
  timer.fire(0);
  dispatch_shell_event(shell, app::ConfirmQuit{});  // shown natively
  dispatch_shell_event(shell, app::QuitBlocked{committing_update});  // queued behind it
  journal.clear();
  ASSERT_TRUE(ready(r));
  // pending_events=0 although the quit-blocked notice is still queued: the field counts what this
  // answer hands to the page, and a degraded generation hands over nothing.
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{
                "window title Tessarin",
                "log INFO zorv_tessarin_lib frontend ready lang=en generation=1 "
                "first_ready=false degraded=true activation_pending=false pending_events=0",
            }));
  EXPECT_TRUE(state.marks().degraded);
  // Still native: answering the open dialog shows the queued notice.
  dialogs.answer(0, false);
  // The second dialog is the notice that the late ready left in the queue, so that answer neither
  // lost nor emitted it.
  EXPECT_EQ(dialogs.size(), 2u);
  EXPECT_TRUE(emitted().empty());
}

// The report is accepted and brings the window back, but the queue is empty, so no dialog opens.
TEST_F(Readiness, FailedAgainWhileDegradedRestoresOnly) {
  const auto r = load_page();
  timer.fire(0);
  journal.clear();
  ASSERT_TRUE(failed(r));
  EXPECT_EQ(journal.logs(),
            (std::vector<std::string>{
                "ERROR zorv_tessarin_lib frontend root failed; native shell fallback enabled "
                "generation=1 activation_pending=false native_event_pending=false",
                "INFO zorv_tessarin_lib main window restored reason=frontend-root-failed "
                "focused=true degraded=false",
            }));
  EXPECT_EQ(dialogs.size(), 0u);
}

// A second start of the program during the wait cannot be served at once and is remembered. Ready
// folds it into its single restore and only changes the reason; failure and timeout restore for
// themselves first and then again for the activation.
TEST_F(Readiness, PendingActivationIsHonouredByWhicheverAnswerComesFirst) {
  struct Case {
    std::string name;
    std::function<void(Readiness&, const app::FrontendReadiness&)> answer;
    std::vector<std::string> reasons;
  } cases[] = {
      {"ready", [](Readiness& t, const auto& r) { ASSERT_TRUE(t.ready(r)); },
       {"frontend-ready-single-instance"}},
      {"failed", [](Readiness& t, const auto& r) { ASSERT_TRUE(t.failed(r)); },
       {"frontend-root-failed", "frontend-root-failed-single-instance"}},
      {"timeout", [](Readiness& t, const auto&) { t.timer.fire(t.timer.size() - 1); },
       {"frontend-ready-timeout", "frontend-ready-timeout-single-instance"}},
  };
  // All cases share one fixture. Each load opens a fresh waiting generation, which clears the
  // degraded mark of the case before, and arms one more timer; that is why the timeout case fires
  // the last timer, index 2 on the third pass, and not timer 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = load_page();
    on_second_instance(shell, {"zorv-tessarin"}, "/home/u");
    journal.clear();
    c.answer(*this, r);
    EXPECT_EQ(restores(), c.reasons);
  }
}

// Readiness must not hinge on the window: a title that cannot be set is only a warning, and a
// missing window costs the restore but not the queued events.
TEST_F(Readiness, MissingWindowAndTitleFailureDoNotStopReadiness) {
  auto r = load_page();
  window().failures["title"] = "no title bar";
  ASSERT_TRUE(ready(r));
  // The journal was not cleared, so logs 0 and 1 are the page loading and the token injection;
  // timer and script entries are not logs and do not count.
  EXPECT_EQ(journal.logs().at(2),
            "WARN zorv_tessarin_lib main window title update failed error=no title bar");
  r = load_page();
  // Removed after the load, so the window disappears between the injection and the answer. The
  // confirmation raised next is queued and still reaches the page.
  windows.window.reset();
  dispatch_shell_event(shell, app::ConfirmQuit{});
  journal.clear();
  ASSERT_TRUE(ready(r));
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{
                "log ERROR zorv_tessarin_lib frontend ready but main window is unavailable",
                "log INFO zorv_tessarin_lib frontend ready lang=en generation=2 first_ready=true "
                "degraded=false activation_pending=false pending_events=1",
                "log ERROR zorv_tessarin_lib main window restore failed reason=frontend-ready "
                "error=window-missing",
                "emit app://confirm-quit null",
                "log INFO zorv_tessarin_lib shell event emitted kind=confirm-quit",
            }));
}

// The reload comes while one dialog is open and one event waits behind it. The new generation
// starts out waiting, so the queue now belongs to whichever way that generation is decided.
TEST_F(Readiness, ReloadWhileDegradedKeepsQueueAndOpenDialog) {
  const auto first = load_page();
  dispatch_shell_event(shell, app::ConfirmQuit{});
  timer.fire(0);  // the confirmation opens natively
  dispatch_shell_event(shell, app::QuitBlocked{committing_update});  // waits behind it
  const auto second = load_page();
  EXPECT_FALSE(state.marks().degraded);
  // The old dialog's answer no longer opens the next one: the new generation
  // is waiting.
  dialogs.answer(0, false);
  EXPECT_EQ(dialogs.size(), 1u);
  // Generation 1 is no longer current, so its timer must not degrade generation 2.
  timer.fire(0);  // the old generation's timer
  EXPECT_FALSE(state.marks().degraded);
  journal.clear();
  ASSERT_TRUE(ready(second));
  // Only the queued notice is emitted. The confirmation left the queue when its dialog opened and
  // must not be asked a second time.
  EXPECT_EQ(emitted(), std::vector<std::string>{
                           "app://quit-blocked decision:" +
                           app::quit_decision_debug_text(app::QuitDecision{committing_update})});
  EXPECT_EQ(ready(first), std::unexpected(std::string("stale frontend readiness token")));
}

// Readiness and showing the window are separate: the answer is accepted, but while the gate is
// incomplete the restore is only logged as deferred and no window call is made.
TEST_F(Readiness, ReadyBeforeTheSafetyGateDefersTheRestore) {
  flags.safety_gate_done = false;
  const auto r = load_page();
  journal.clear();
  ASSERT_TRUE(ready(r));
  EXPECT_EQ(journal.logs().back(),
            "INFO zorv_tessarin_lib main window restore deferred reason=frontend-ready WebView2 "
            "safety gate incomplete");
  EXPECT_EQ(journal.count("window show"), 0u);
}

// Builds its own world because it needs a random source that fails. The generation opens all the
// same and arms its timer, but without a token no ready answer can match it, so the timeout is
// what gets the user to the native dialogs.
TEST(ReadinessTokenSource, FailureIsLoggedAndTheTimeoutDegrades) {
  test::ShellWorld world([](std::span<std::uint8_t>) -> std::expected<void, std::string> {
    return std::unexpected(std::string("entropy pool closed"));
  });
  on_page_load(world.shell, "main", PageLoadEvent::Started);
  on_page_load(world.shell, "main", PageLoadEvent::Finished);
  EXPECT_EQ(world.journal.logs(),
            (std::vector<std::string>{
                "ERROR zorv_tessarin_lib frontend readiness token unavailable generation=1 "
                "error=entropy pool closed",
                "INFO zorv_tessarin_lib frontend page loading generation=1",
                "ERROR zorv_tessarin_lib frontend page finished without a readiness token",
            }));
  EXPECT_TRUE(world.scripts.scripts.empty());
  world.timer.fire(0);
  EXPECT_TRUE(world.state.marks().degraded);
}

}  // namespace shell_readiness_test
