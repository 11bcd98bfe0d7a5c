/*
 * Checks the quit decision and its texts as functions of their arguments, with no lock, settings
 * file or other shared state. The decision table feeds in the confirm setting and an optional
 * running operation and compares the whole result, including the reason shown to the user. Its
 * failure messages print the debug text of the expected decision, which has tests of its own. The
 * remaining checks fix the phase names and the warning sentences, which appear word for word
 * inside the reasons of a block.
 */
#include <gtest/gtest.h>

#include "src/app/shell/quit_decision.h"

using namespace tvq::app;

TEST(QuitDecisionDebugText, AllShapes) {
  struct Case {
    QuitDecision decision;
    std::string_view text;
  } cases[] = {
      {QuitAllow{}, "Allow"},
      {QuitConfirm{}, "Confirm"},
      {QuitBlock{OperationPhase::Committing, "committing", "正在提交", "update"},
       R"(Block { phase: Committing, reason_code: "committing", reason: "正在提交", kind: Some("update") })"},
      {QuitBlock{OperationPhase::Finishing, "other-process", "另一个实例", std::nullopt},
       R"(Block { phase: Finishing, reason_code: "other-process", reason: "另一个实例", kind: None })"},
      {QuitBlock{OperationPhase::Idle, "a\"b", "back\\slash\nline\ttab\x01" "\x7f\xc2\x85", "set-install-root"},
       R"(Block { phase: Idle, reason_code: "a\"b", reason: "back\\slash\nline\ttab\u{1}\u{7f}\u{85}", kind: Some("set-install-root") })"},
  };
  for (const auto& c : cases) EXPECT_EQ(quit_decision_debug_text(c.decision), c.text);
}

TEST(QuitDecisionDebugText, PhaseNamesAndTexts) {
  const std::pair<OperationPhase, std::string_view> phases[] = {
      {OperationPhase::Idle, "idle"},           {OperationPhase::Preparing, "preparing"},
      {OperationPhase::Downloading, "downloading"}, {OperationPhase::Verifying, "verifying"},
      {OperationPhase::Applying, "applying"},   {OperationPhase::Committing, "committing"},
      {OperationPhase::Finishing, "finishing"},
  };
  for (const auto& [phase, text] : phases) {
    EXPECT_EQ(operation_phase_text(phase), text);
    auto name = std::string(text);
    // The debug form is the phase text with a capital first letter: 'p' - 'a' + 'A' gives 'P', so
    // "preparing" is expected as "Preparing". The comma in the prefix below makes the whole name
    // count.
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    EXPECT_TRUE(quit_decision_debug_text(QuitBlock{phase, "c", "r", std::nullopt})
                    .starts_with("Block { phase: " + name + ","));
  }
}

TEST(QuitDecision, OnlyCommittingAndFinishingBlock) {
  using K = OperationKind;
  using P = OperationPhase;
  // The word in brackets is the text of the kind, or "operation" when the kind is unknown, as in
  // the last case of the table.
  const std::string committing_update =
      "正在执行关键文件替换（update），强行退出可能导致安装不完整。请稍候完成。";
  const std::string other = "另一个管理器实例正在执行操作，请稍候完成后再关闭。";
  struct Case {
    bool confirm_close;
    std::optional<RunningOperation> running;
    QuitDecision expected;
  } cases[] = {
      {false, std::nullopt, QuitAllow{}},
      {true, std::nullopt, QuitConfirm{}},
      {false, RunningOperation{P::Downloading, K::Update}, QuitAllow{}},
      {true, RunningOperation{P::Applying, K::Install}, QuitConfirm{}},
      {false, RunningOperation{P::Committing, K::Update},
       QuitBlock{P::Committing, "committing", committing_update, "update"}},
      // confirmClose does not soften a block.
      {true, RunningOperation{P::Committing, K::Update},
       QuitBlock{P::Committing, "committing", committing_update, "update"}},
      {true, RunningOperation{P::Finishing, K::Uninstall},
       QuitBlock{P::Finishing, "finishing", "正在完成安装收尾（uninstall），请稍候完成后再关闭。", "uninstall"}},
      {false, RunningOperation{P::Finishing, std::nullopt},
       QuitBlock{P::Finishing, "other-process", other, std::nullopt}},
      {false, RunningOperation{P::Committing, std::nullopt},
       QuitBlock{P::Committing, "committing",
                 "正在执行关键文件替换（operation），强行退出可能导致安装不完整。请稍候完成。", std::nullopt}},
  };
  // The phase is weighed before the setting: Committing blocks with confirm_close on or off, while
  // Downloading with it off is allowed. Finishing without a kind is reported as another process,
  // not as "finishing".
  for (const auto& c : cases) {
    EXPECT_EQ(quit_decision(c.confirm_close, c.running), c.expected)
        << quit_decision_debug_text(c.expected);
  }
  // The ready-made block must equal what the table gives for Finishing without a kind, or the two
  // ways to report another instance would drift apart.
  EXPECT_EQ(QuitDecision{other_process_quit_block()},
            quit_decision(false, RunningOperation{P::Finishing, std::nullopt}));
}

TEST(QuitWarningText, EveryPhase) {
  using P = OperationPhase;
  // Idle names no operation, so a missing kind does not show here; in the Downloading check below
  // it shows as "operation".
  EXPECT_EQ(quit_warning_text(P::Idle, std::nullopt), "当前没有进行中的操作。");
  EXPECT_EQ(quit_warning_text(P::Preparing, OperationKind::SetInstallRoot),
            "正在准备更新（set-install-root），关闭将取消本次操作。");
  EXPECT_EQ(quit_warning_text(P::Verifying, OperationKind::Adopt), "正在准备更新（adopt），关闭将取消本次操作。");
  EXPECT_EQ(quit_warning_text(P::Downloading, std::nullopt), "正在下载（operation），关闭将取消或暂停本次操作。");
  EXPECT_EQ(quit_warning_text(P::Finishing, OperationKind::Install),
            "正在完成安装收尾（install），请稍候完成后再关闭。");
}
