#include <gtest/gtest.h>

#include "src/app/quit_decision.h"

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
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    EXPECT_TRUE(quit_decision_debug_text(QuitBlock{phase, "c", "r", std::nullopt})
                    .starts_with("Block { phase: " + name + ","));
  }
}
