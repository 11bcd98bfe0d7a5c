// The quit gate's entries over the shell fakes, and the program's quit hooks
// over a real manager state.
#include <gtest/gtest.h>

#include "records/shell_records.h"
#include "src/app/core/download_flags.h"
#include "src/lib/quit_gate.h"
#include "src/lib/quit_hooks.h"
#include "src/lib/readiness.h"
#include "src/tests/shell_fakes.h"
#include "src/tests/command_world.h"

namespace quit_gate_test {

using namespace tvq;
using tvq::test::committing_update;
using tvq::test::other_process;

namespace {

// Expected wherever the gate refuses with committing_update; the quit entries share this one line.
constexpr std::string_view committing_line =
    "log WARN zorv_tessarin_lib quit blocked phase=committing reason_code=committing "
    "kind=Some(\"update\") reason=正在提交更新";

// Starts with a shell whose front end is ready, so that gate events are emitted at once instead of
// queued. The tests set `decision` to choose what the fake quit hook answers.
class QuitGate : public test::ShellFixture {
 public:
  QuitGate() {
    // Readiness is built in order: safety gate done, page load started and finished, then the
    // front end's report.
    flags.safety_gate_done = true;
    on_page_load(shell, "main", PageLoadEvent::Started);
    on_page_load(shell, "main", PageLoadEvent::Finished);
    // The report has to carry the generation and token that are current after the load, so they
    // are read only now.
    const auto r = current();
    EXPECT_TRUE(accept_frontend_ready(shell, "en", r.generation, r.token));
    // Drops what the set-up recorded, so tests can compare the whole journal.
    journal.clear();
  }
  // The payload as the fake hook writes it, from the debug text; the program's own hook writes
  // JSON instead.
  std::string blocked_payload(const app::QuitBlock& block) {
    return "decision:" + app::quit_decision_debug_text(app::QuitDecision{block});
  }
};

}  // namespace

TEST_F(QuitGate, EachDecisionIsApplied) {
  // The gate only answers whether to go on. For Allow it records nothing, and ending the program
  // is left to its caller.
  decision = app::QuitAllow{};
  EXPECT_TRUE(quit_gate(shell, decision));
  EXPECT_TRUE(journal.entries().empty());

  // Confirm also returns false: the program stays until the front end comes back with the user's
  // answer.
  EXPECT_FALSE(quit_gate(shell, app::QuitConfirm{}));
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{
                                   "emit app://confirm-quit null",
                                   "log INFO zorv_tessarin_lib shell event emitted kind=confirm-quit",
                               }));
  journal.clear();
  EXPECT_FALSE(quit_gate(shell, other_process));
  // The refusal is logged before the event goes out. A block without a kind is written as
  // kind=None.
  EXPECT_EQ(journal.entries(),
            (std::vector<std::string>{
                "log WARN zorv_tessarin_lib quit blocked phase=finishing reason_code=other-process "
                "kind=None reason=另一个实例正在工作",
                "emit app://quit-blocked " + blocked_payload(other_process),
                "log INFO zorv_tessarin_lib shell event emitted kind=quit-blocked",
            }));
}

TEST_F(QuitGate, CloseRequestAndQuitItemExitOnlyWhenAllowed) {
  // Both entries must behave alike apart from their first log line, which is paired with them by
  // index below.
  const std::function<void()> entries[] = {
      [this] { on_window_close_requested(shell, "main"); },
      [this] { on_menu_event(shell, menu_quit_id); },
  };
  const std::string first_lines[] = {
      "log INFO zorv_tessarin_lib window close requested label=main",
      "log INFO zorv_tessarin_lib menu quit requested id=tvq-quit",
  };
  for (std::size_t i = 0; i < 2; ++i) {
    journal.clear();
    decision = app::QuitAllow{};
    entries[i]();
    // confirmed=false is what the hook was asked with: neither closing the window nor the menu
    // item counts as the user's confirmation.
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{first_lines[i],
                                                          "quit decision confirmed=false", "exit 0"}));
    journal.clear();
    decision = app::QuitConfirm{};
    entries[i]();
    EXPECT_EQ(journal.count("emit app://confirm-quit null"), 1u);
    EXPECT_EQ(journal.count("exit 0"), 0u);
    journal.clear();
    decision = committing_update;
    entries[i]();
    // The whole journal is compared, so an "exit 0" after a block would fail here too.
    EXPECT_EQ(journal.entries(),
              (std::vector<std::string>{
                  first_lines[i], "quit decision confirmed=false", std::string(committing_line),
                  "emit app://quit-blocked " + blocked_payload(committing_update),
                  "log INFO zorv_tessarin_lib shell event emitted kind=quit-blocked",
              }));
  }
  // Nothing but the gate hid or closed the window.
  EXPECT_TRUE(journal.with_prefix("window ").empty());
}

TEST_F(QuitGate, ExitRequestIsPreventedUnlessAllowed) {
  decision = app::QuitAllow{};
  // True lets the exit that is already under way continue, so the journal shows no "exit 0" of the
  // handler's own.
  EXPECT_TRUE(on_exit_requested(shell));
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{
                                   "log INFO zorv_tessarin_lib application exit requested",
                                   "quit decision confirmed=false",
                               }));
  decision = app::QuitConfirm{};
  EXPECT_FALSE(on_exit_requested(shell));
  decision = committing_update;
  EXPECT_FALSE(on_exit_requested(shell));
  // The journal was not cleared in between, so the counts cover the Confirm and the block
  // together.
  EXPECT_EQ(journal.count(std::string(committing_line)), 1u);
  EXPECT_EQ(journal.count("exit 0"), 0u);
}

TEST_F(QuitGate, ASignalCountsAsConfirmedAndOnlyABlockKeepsTheProgram) {
  // Both decisions must end the program, since confirmed=true stands in for the answer that
  // Confirm would wait for.
  for (const app::QuitDecision& given : {app::QuitDecision{app::QuitAllow{}},
                                         app::QuitDecision{app::QuitConfirm{}}}) {
    journal.clear();
    decision = given;
    on_exit_signal(shell, "SIGTERM");
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{
                                     "log INFO zorv_tessarin_lib exit signal received signal=SIGTERM",
                                     "quit decision confirmed=true", "exit 0"}));
  }
  journal.clear();
  decision = committing_update;
  on_exit_signal(shell, "SIGINT");
  // A signal gets no special right over a block: it is logged and sent to the page like a refused
  // window close.
  EXPECT_EQ(journal.count(std::string(committing_line)), 1u);
  EXPECT_EQ(journal.count("emit app://quit-blocked " + blocked_payload(committing_update)), 1u);
  EXPECT_EQ(journal.count("exit 0"), 0u);
}

TEST_F(QuitGate, CloseAndMinimiseItemsNeverAskTheGate) {
  // What the journal must hold for one menu item with a working window, with a window whose
  // failing_step reports an error, and with no window at all.
  struct Case {
    std::string_view id;
    std::string failing_step;
    std::vector<std::string> ok;
    std::vector<std::string> failed;
    std::vector<std::string> missing;
  } cases[] = {
      {menu_close_id, "hide",
       {"log INFO zorv_tessarin_lib menu close requested id=tvq-close", "window hide",
        "log INFO zorv_tessarin_lib window hidden to macOS status bar"},
       {"log INFO zorv_tessarin_lib menu close requested id=tvq-close", "window hide",
        "log WARN zorv_tessarin_lib menu close failed error=no display", "window attention",
        "log INFO zorv_tessarin_lib main window requested user attention reason=menu-close-failed"},
       {"log INFO zorv_tessarin_lib menu close requested id=tvq-close",
        "log ERROR zorv_tessarin_lib menu close failed error=window-missing"}},
      {menu_minimize_id, "minimize",
       {"log INFO zorv_tessarin_lib menu minimize requested id=tvq-minimize", "window minimize"},
       {"log INFO zorv_tessarin_lib menu minimize requested id=tvq-minimize", "window minimize",
        "log WARN zorv_tessarin_lib menu minimize failed error=no display", "window attention",
        "log INFO zorv_tessarin_lib main window requested user attention reason=menu-minimize-failed"},
       {"log INFO zorv_tessarin_lib menu minimize requested id=tvq-minimize",
        "log ERROR zorv_tessarin_lib menu minimize failed error=window-missing"}},
  };
  decision = committing_update;  // would refuse, were it asked
  for (const auto& c : cases) {
    // A new window for each item, because the round before ended with none and its injected
    // failure must not carry over.
    windows.window = std::make_shared<test::FakeWindow>(journal);
    journal.clear();
    on_menu_event(shell, c.id);
    EXPECT_EQ(journal.entries(), c.ok);
    // The step is still tried and recorded, then fails with this text; the handler answers with a
    // warning and asks for the user's attention.
    window().failures[c.failing_step] = "no display";
    journal.clear();
    on_menu_event(shell, c.id);
    EXPECT_EQ(journal.entries(), c.failed);
    // Without a window there is nothing to draw attention to, so the third list ends with the
    // error line.
    windows.window.reset();
    journal.clear();
    on_menu_event(shell, c.id);
    EXPECT_EQ(journal.entries(), c.missing);
  }
  journal.clear();
  // An id that belongs to no item is ignored without even a log line.
  on_menu_event(shell, "tvq-unknown");
  EXPECT_TRUE(journal.entries().empty());
}

// The program's hooks: the settings file and the manager's operation lock.
class ManagerQuitHooks : public ::testing::Test {
 protected:
  // The world is built in the body so that the flags are cleared before it exists, while the
  // sandbox member is ready by then. The last step swaps the world's quit hooks for the program's,
  // tied to the world's own manager.
  ManagerQuitHooks() {
    app::clear_download_cancel_flags();
    world = std::make_unique<test::CommandWorld>();
    world->shell.quit = manager_quit_hooks(world->manager);
  }
  ~ManagerQuitHooks() override { app::clear_download_cancel_flags(); }
  // Writes the real settings file, so a test can change the setting between two requests.
  void confirm_close(bool on) {
    tvq::testing::write_file(sandbox.manager_data() / "settings.json",
                        on ? R"({"confirmClose":true})" : R"({"confirmClose":false})");
  }

  tvq::testing::Sandbox sandbox;
  std::unique_ptr<test::CommandWorld> world;
};

TEST_F(ManagerQuitHooks, ConfirmCloseOffEndsAtOnceAndLaterRequestsPass) {
  confirm_close(false);
  on_window_close_requested(world->shell, "main");
  // The approval and both cancel requests come from the evaluation behind the hook, not from the
  // gate.
  EXPECT_EQ(world->journal.count("exit 0"), 1u);
  EXPECT_TRUE(world->manager.flags.quit_approved.load());
  EXPECT_TRUE(app::MAC_DOWNLOAD_CANCEL_REQUESTED.load());
  EXPECT_TRUE(app::WIN_DOWNLOAD_CANCEL_REQUESTED.load());
  // The exit that follows is not stopped a second time, whatever changed.
  confirm_close(true);
  // Sets up two reasons to refuse, confirmClose on and an operation at Committing, so only the
  // earlier approval can explain the pass below. Without that shortcut, an exit already begun
  // could be stopped halfway.
  const auto token = world->manager.operation_lock.begin(app::OperationKind::Update, true);
  ASSERT_TRUE(token);
  ASSERT_TRUE(world->manager.operation_lock.set_phase(*token, app::OperationPhase::Committing));
  EXPECT_TRUE(on_exit_requested(world->shell));
}

TEST_F(ManagerQuitHooks, ConfirmCloseOnAsksTheFrontEnd) {
  confirm_close(true);
  EXPECT_EQ(read_confirm_close(world->manager), true);
  on_window_close_requested(world->shell, "main");
  EXPECT_EQ(world->journal.count("exit 0"), 0u);
  // Asking is not approving: until the user confirms, a later request must be decided afresh.
  EXPECT_FALSE(world->manager.flags.quit_approved.load());
  // Not ready yet: queued for the page.
  EXPECT_EQ(world->journal.count(
                "log INFO zorv_tessarin_lib shell event queued kind=confirm-quit pending=1 "
                "frontend_ready=false"),
            1u);
  // The form the page receives from the program's hook, unlike the debug text of the fake.
  EXPECT_EQ(world->shell.quit.write_quit_decision(app::QuitConfirm{}), R"({"decision":"confirm"})");
}

}  // namespace quit_gate_test
