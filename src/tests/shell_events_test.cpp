/*
 * Checks how shell events reach the user in three states of the page: ready, still loading, and
 * degraded to native dialogs. A test brings the page into a state with load_page,
 * accept_frontend_ready or degrade, dispatches events, and then reads the shared journal for the
 * exact order of emissions, window calls and log lines. Timers, dialog answers and late page
 * verdicts happen only when the test triggers them, so each step is deterministic. Many tests
 * clear the journal after the setup so that only the step under test is compared.
 */
#include <gtest/gtest.h>

#include "records/shell_records.h"
#include "src/lib/readiness.h"
#include "src/lib/shell_events.h"
#include "src/tests/shell_fakes.h"

namespace shell_events_test {

using namespace tvq;
using tvq::test::committing_update;
using tvq::test::other_process;

namespace {

// GoogleTest builds a new fixture object for each test, so the queue, dialogs and flags start
// fresh every time.
class ShellEvents : public test::ShellFixture {
 public:
  ShellEvents() { flags.safety_gate_done = true; }

  // Returns the generation and token of this load. accept_frontend_ready needs both, so a test
  // that loads again must use the newer pair.
  app::FrontendReadiness load_page() {
    on_page_load(shell, "main", PageLoadEvent::Started);
    on_page_load(shell, "main", PageLoadEvent::Finished);
    return current();
  }
  // Fires the newest timer, which is the one the page load started, without accepting the page
  // first. If the load started no timer, the index would wrap around and the lookup would throw.
  void degrade() {
    load_page();
    timer.fire(timer.size() - 1);
  }
  std::vector<std::string> emitted() const { return journal.with_prefix("emit "); }
};

std::string payload(const app::QuitBlock& block) {
  return "decision:" + app::quit_decision_debug_text(app::QuitDecision{block});
}

}  // namespace

TEST(NativeDialogTexts, AreExact) {
  EXPECT_EQ(confirm_quit_message,
            "The interface is not responding. Quit Tessarin safely?\n\n"
            "界面没有响应。是否安全退出 Tessarin？");
  // The reason goes on its own line between the English and the Chinese text, unchanged.
  EXPECT_EQ(quit_blocked_message("正在提交"),
            "Tessarin must stay open until the protected step finishes.\n正在提交\n\n"
            "受保护步骤完成前，Tessarin 必须保持打开。");
}

TEST_F(ShellEvents, ReadyFrontEndGetsEveryEventAtOnce) {
  const auto r = load_page();
  ASSERT_TRUE(accept_frontend_ready(shell, "en", r.generation, r.token));
  journal.clear();
  dispatch_shell_event(shell, app::ConfirmQuit{});
  dispatch_shell_event(shell, app::QuitBlocked{other_process});
  // Each emission is followed directly by its log line, and nothing is queued, so no window
  // attention is requested.
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{
                "emit app://confirm-quit null",
                "log INFO zorv_tessarin_lib shell event emitted kind=confirm-quit",
                "emit app://quit-blocked " + payload(other_process),
                "log INFO zorv_tessarin_lib shell event emitted kind=quit-blocked",
            }));
}

// At most one event of a kind waits. The second ConfirmQuit replaces the first, so its line says
// pending=1 again, and only the QuitBlocked raises the count to 2. Attention is still requested
// for each arrival, including the replacement.
TEST_F(ShellEvents, WaitingQueuesWithInfoLineAndAttention) {
  load_page();
  journal.clear();
  dispatch_shell_event(shell, app::ConfirmQuit{});
  dispatch_shell_event(shell, app::ConfirmQuit{});
  dispatch_shell_event(shell, app::QuitBlocked{committing_update});
  const std::vector<std::string> queued_confirm{
      "log INFO zorv_tessarin_lib shell event queued kind=confirm-quit pending=1 "
      "frontend_ready=false",
      "window attention",
      "log INFO zorv_tessarin_lib main window requested user attention reason=shell-event-queued",
  };
  auto expected = queued_confirm;
  expected.insert(expected.end(), queued_confirm.begin(), queued_confirm.end());
  expected.insert(expected.end(),
                  {"log INFO zorv_tessarin_lib shell event queued kind=quit-blocked pending=2 "
                   "frontend_ready=false",
                   "window attention",
                   "log INFO zorv_tessarin_lib main window requested user attention "
                   "reason=shell-event-queued"});
  EXPECT_EQ(journal.entries(), expected);
  EXPECT_TRUE(emitted().empty());
}

// A repeated kind moves to the back of the queue instead of keeping its old place. The arrivals
// confirm, blocked, confirm therefore come out as blocked, confirm once the page is accepted.
TEST_F(ShellEvents, QueueOrderFollowsLatestArrival) {
  const auto r = load_page();
  dispatch_shell_event(shell, app::ConfirmQuit{});
  dispatch_shell_event(shell, app::QuitBlocked{committing_update});
  dispatch_shell_event(shell, app::ConfirmQuit{});
  ASSERT_TRUE(accept_frontend_ready(shell, "en", r.generation, r.token));
  EXPECT_EQ(emitted(), (std::vector<std::string>{"app://quit-blocked " + payload(committing_update),
                                                 "app://confirm-quit null"}));
}

TEST_F(ShellEvents, FailedEmissionIsLoggedDroppedAndDrawsAttention) {
  const auto r = load_page();
  ASSERT_TRUE(accept_frontend_ready(shell, "en", r.generation, r.token));
  // Set after the page was accepted, so the failure hits the direct emission and not the flush of
  // the queue.
  events.failure = "no listeners";
  journal.clear();
  dispatch_shell_event(shell, app::ConfirmQuit{});
  EXPECT_EQ(journal.logs(),
            (std::vector<std::string>{
                "WARN zorv_tessarin_lib shell event emit failed kind=confirm-quit error=no "
                "listeners",
                "INFO zorv_tessarin_lib main window requested user attention "
                "reason=shell-event-emit-failed",
            }));
  events.failure.reset();
  // The fake journals an emission even when it fails, so the failed attempt has to be cleared
  // before checking that the second ready call sends nothing.
  journal.clear();
  ASSERT_TRUE(accept_frontend_ready(shell, "en", r.generation, r.token));
  EXPECT_TRUE(emitted().empty());  // not queued again
}

// The page's verdict comes after the hand-over: a listener that threw is a
// failed emission too, reported when the verdict arrives.
TEST_F(ShellEvents, AFailureThePageReportsLaterIsLoggedThen) {
  const auto r = load_page();
  ASSERT_TRUE(accept_frontend_ready(shell, "en", r.generation, r.token));
  // From here the emitter holds back its verdict. The emissions are already in the journal, but
  // neither the success nor the failure line may be written yet.
  events.later.defer = true;
  journal.clear();
  dispatch_shell_event(shell, app::ConfirmQuit{});
  dispatch_shell_event(shell, app::ConfirmQuit{});
  EXPECT_TRUE(journal.logs().empty());
  // Verdicts go to the oldest waiting emission first, so the first event fails and the second
  // succeeds. The line break in the error text is escaped to keep the log entry on one line.
  events.later.answer(std::unexpected(std::string("TypeError: listener failed\nat line 1")));
  events.later.answer({});
  EXPECT_EQ(journal.logs(),
            (std::vector<std::string>{
                "WARN zorv_tessarin_lib shell event emit failed kind=confirm-quit error=TypeError: listener "
                "failed\\nat line 1",
                "INFO zorv_tessarin_lib main window requested user attention reason=shell-event-emit-failed",
                "INFO zorv_tessarin_lib shell event emitted kind=confirm-quit",
            }));
}

TEST_F(ShellEvents, DegradedShowsAtOnceWithExactDialogs) {
  degrade();
  journal.clear();
  dispatch_shell_event(shell, app::ConfirmQuit{});
  ASSERT_EQ(dialogs.size(), 1u);
  auto dialog = dialogs.dialog(0);
  EXPECT_EQ(dialog.kind, platform::MessageKind::Warning);
  EXPECT_EQ(dialog.title, "Tessarin");
  EXPECT_EQ(dialog.message, confirm_quit_message);
  EXPECT_EQ(dialog.buttons, (std::vector<std::string>{"Quit / 退出", "Keep Open / 保持打开"}));
  EXPECT_EQ(dialog.owner, windows.window);
  // The fallback warning comes first and the window restore last, so the window is brought back
  // for the dialog it owns.
  EXPECT_EQ(journal.logs().front(),
            "WARN zorv_tessarin_lib shell event using native fallback kind=confirm-quit");
  EXPECT_EQ(journal.logs().back(),
            "INFO zorv_tessarin_lib main window restored reason=native-shell-fallback "
            "focused=true degraded=false");

  // Answering closes the first dialog. Without this the next event would be queued behind it
  // instead of shown.
  dialogs.answer(0, false);
  dispatch_shell_event(shell, app::QuitBlocked{other_process});
  ASSERT_EQ(dialogs.size(), 2u);
  dialog = dialogs.dialog(1);
  EXPECT_EQ(dialog.message, quit_blocked_message(other_process.reason));
  EXPECT_EQ(dialog.buttons, std::vector<std::string>{"OK / 知道了"});
  EXPECT_EQ(dialog.title, "Tessarin");
}

// The dialog on screen no longer counts as queued, so the second QuitBlocked does not replace the
// first although both are of one kind. All three events are shown in order of arrival.
TEST_F(ShellEvents, OneDialogAtATimeOldestFirst) {
  degrade();
  dispatch_shell_event(shell, app::QuitBlocked{committing_update});  // shown
  dispatch_shell_event(shell, app::ConfirmQuit{});                   // queued
  dispatch_shell_event(shell, app::QuitBlocked{other_process});      // queued
  EXPECT_EQ(dialogs.open_count(), 1u);
  // One request for each of the two queued events; the event shown directly adds none.
  EXPECT_EQ(journal.count("window attention"), 2u);
  dialogs.answer(0, true);  // any answer of the notice opens the next
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs.dialog(1).message, confirm_quit_message);
  dialogs.answer(1, false);
  ASSERT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs.dialog(2).message, quit_blocked_message(other_process.reason));
  dialogs.answer(2, false);
  EXPECT_EQ(dialogs.size(), 3u);
  EXPECT_EQ(dialogs.open_count(), 0u);
  // Nothing open any more: the next event shows at once.
  dispatch_shell_event(shell, app::ConfirmQuit{});
  EXPECT_EQ(dialogs.size(), 4u);
}

TEST_F(ShellEvents, KeepOpenLogsAndShowsNext) {
  degrade();
  dispatch_shell_event(shell, app::ConfirmQuit{});
  dispatch_shell_event(shell, app::QuitBlocked{committing_update});
  journal.clear();
  // False stands for the second button, "Keep Open". The QuitBlocked waiting behind the
  // confirmation is then shown as dialog 1.
  dialogs.answer(0, false);
  EXPECT_EQ(journal.logs().front(), "INFO zorv_tessarin_lib native quit confirmation cancelled");
  EXPECT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(journal.count("exit 0"), 0u);
  EXPECT_FALSE(flags.quit_approved);
}

// The native confirmation accepted while the re-check answers `d`.
void expect_accepted_quit_exits(ShellEvents& t, const app::QuitDecision& d) {
  // The decision is read again when the dialog is answered, so it only has to be in place before
  // that answer.
  t.decision = d;
  t.degrade();
  dispatch_shell_event(t.shell, app::ConfirmQuit{});
  t.journal.clear();
  t.dialogs.answer(0, true);
  // The exact list fixes the order: re-check, log line, both download cancels, then the exit. The
  // second cancel runs although the first returns false, and no further dialog appears.
  EXPECT_EQ(t.journal.entries(),
            (std::vector<std::string>{
                "quit decision confirmed=true",
                "log INFO zorv_tessarin_lib native quit confirmation accepted",
                "cancel mac download",
                "cancel windows download",
                "exit 0",
            }));
  EXPECT_TRUE(t.flags.quit_approved);
}

TEST_F(ShellEvents, AcceptedConfirmationAllowedCancelsDownloadsAndExits) {
  expect_accepted_quit_exits(*this, app::QuitAllow{});
}

// QuitConfirm must not ask a second time. The user has just confirmed, so the re-check treats it
// like QuitAllow.
TEST_F(ShellEvents, AcceptedConfirmationConfirmedCancelsDownloadsAndExits) {
  expect_accepted_quit_exits(*this, app::QuitConfirm{});
}

// A yes from the user does not override protected work that is running when the answer comes. The
// exit is dropped and quit_approved stays false.
TEST_F(ShellEvents, AcceptedConfirmationThatIsBlockedShowsTheNoticeNext) {
  decision = committing_update;
  degrade();
  dispatch_shell_event(shell, app::ConfirmQuit{});
  journal.clear();
  dialogs.answer(0, true);
  // The notice passes through the queue first (pending=1), because the confirmation still occupies
  // the single dialog slot while its answer is handled. It is taken out and shown straight after,
  // hence the queued line followed by the fallback line.
  EXPECT_EQ(journal.logs(),
            (std::vector<std::string>{
                "WARN zorv_tessarin_lib native quit confirmation recheck blocked policy=Block { "
                "phase: Committing, reason_code: \"committing\", reason: \"正在提交更新\", kind: "
                "Some(\"update\") }",
                "INFO zorv_tessarin_lib shell event queued kind=quit-blocked pending=1 "
                "frontend_ready=false",
                "INFO zorv_tessarin_lib main window requested user attention "
                "reason=shell-event-queued",
                "WARN zorv_tessarin_lib shell event using native fallback kind=quit-blocked",
                "INFO zorv_tessarin_lib main window restored reason=native-shell-fallback "
                "focused=true degraded=false",
            }));
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs.dialog(1).message, quit_blocked_message(committing_update.reason));
  EXPECT_EQ(journal.count("exit 0"), 0u);
  EXPECT_FALSE(flags.quit_approved);
  // The notice's answer opens nothing further.
  dialogs.answer(1, true);
  EXPECT_EQ(dialogs.size(), 2u);
}

TEST_F(ShellEvents, BlockedRecheckYieldsToAnOlderQueuedEvent) {
  // The re-check answers with other_process while the queued notice holds committing_update, so
  // the reason in dialog 1 tells which of the two survived.
  decision = other_process;
  degrade();
  dispatch_shell_event(shell, app::ConfirmQuit{});                   // open
  dispatch_shell_event(shell, app::QuitBlocked{committing_update});  // older queued notice
  dialogs.answer(0, true);
  // The re-check's notice replaced the queued one of its kind.
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs.dialog(1).message, quit_blocked_message(other_process.reason));
}

TEST_F(ShellEvents, MissingMainWindowShowsDialogWithoutOwner) {
  degrade();
  // Dropped only after the page has degraded, so the lookup returns null just for the dialog and
  // the restore.
  windows.window.reset();
  journal.clear();
  dispatch_shell_event(shell, app::ConfirmQuit{});
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs.dialog(0).owner, nullptr);
  // The restore failure is logged but does not stop the dialog, which is the user's only way to
  // answer.
  EXPECT_EQ(journal.logs(),
            (std::vector<std::string>{
                "WARN zorv_tessarin_lib shell event using native fallback kind=confirm-quit",
                "ERROR zorv_tessarin_lib main window restore failed reason=native-shell-fallback "
                "error=window-missing",
            }));
}

// The dialog outlives the page that caused it. Its answer has to follow the state at the time of
// the answer, which is now a ready page, and not the degraded state in which it was opened.
TEST_F(ShellEvents, ConfirmationAnsweredAfterAReloadReachesTheNewFrontEnd) {
  decision = committing_update;
  degrade();
  dispatch_shell_event(shell, app::ConfirmQuit{});  // open in generation 1
  const auto r = load_page();
  ASSERT_TRUE(accept_frontend_ready(shell, "en", r.generation, r.token));
  journal.clear();
  dialogs.answer(0, true);
  // The re-check's notice goes to the ready page; no further dialog opens.
  EXPECT_EQ(emitted(), std::vector<std::string>{"app://quit-blocked " + payload(committing_update)});
  EXPECT_EQ(dialogs.size(), 1u);
  // A later event is emitted too, so the old dialog leaves nothing behind that would hold events
  // back. The two emissions are the notice and this confirmation.
  dispatch_shell_event(shell, app::ConfirmQuit{});
  EXPECT_EQ(emitted().size(), 2u);
}

// With the records writer the page receives the quit decision's own bytes:
// the reason code under `reasonCode`, no `kind` for another process.
TEST_F(ShellEvents, QuitBlockedPayloadIsTheRecord) {
  // The hook is replaced in shell.quit and not in the world's own quit member, because the
  // constructor has already copied that member into the shell.
  shell.quit.write_quit_decision = [](const app::QuitDecision& d) { return records::write_quit_decision(d); };
  const auto r = load_page();
  ASSERT_TRUE(accept_frontend_ready(shell, "en", r.generation, r.token));
  journal.clear();
  dispatch_shell_event(shell, app::QuitBlocked{committing_update});
  dispatch_shell_event(shell, app::QuitBlocked{other_process});
  // The comparison is on exact text, so it also fixes the order of the keys and the absence of a
  // null kind.
  EXPECT_EQ(journal.with_prefix("emit "),
            (std::vector<std::string>{
                R"(app://quit-blocked {"decision":"block","phase":"committing","reasonCode":"committing",)"
                R"("reason":"正在提交更新","kind":"update"})",
                R"(app://quit-blocked {"decision":"block","phase":"finishing","reasonCode":"other-process",)"
                R"("reason":"另一个实例正在工作"})",
            }));
}

}  // namespace shell_events_test
