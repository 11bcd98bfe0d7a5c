/*
 * Maps the running operation and the close setting to allow, confirm or block, and words the
 * result for the user and for the log. Blocks are made in quit_decision, with their text from
 * quit_warning_text; other_process_quit_block goes through it too, so both sorts of block are
 * built alike. The functions keep no state, so an answer is only as fresh as the phase passed in.
 */
#include "src/app/shell/quit_decision.h"

#include <fmt/format.h>

#include "records/debug_text.h"

namespace tvq::app {
namespace {

std::string_view phase_debug_name(OperationPhase phase) {
  switch (phase) {
    case OperationPhase::Idle: return "Idle";
    case OperationPhase::Preparing: return "Preparing";
    case OperationPhase::Downloading: return "Downloading";
    case OperationPhase::Verifying: return "Verifying";
    case OperationPhase::Applying: return "Applying";
    case OperationPhase::Committing: return "Committing";
    case OperationPhase::Finishing: return "Finishing";
  }
  // Reached only by a value the switch does not list.
  return "Idle";
}

}  // namespace

std::string quit_warning_text(OperationPhase phase, const std::optional<OperationKind>& kind) {
  const std::string_view kind_text = kind ? operation_kind_text(*kind) : "operation";
  switch (phase) {
    case OperationPhase::Idle: return "当前没有进行中的操作。";
    case OperationPhase::Preparing:
    case OperationPhase::Verifying:
    case OperationPhase::Applying:
      return fmt::format("正在准备更新（{}），关闭将取消本次操作。", kind_text);
    case OperationPhase::Downloading:
      return fmt::format("正在下载（{}），关闭将取消或暂停本次操作。", kind_text);
    case OperationPhase::Committing:
      return fmt::format("正在执行关键文件替换（{}），强行退出可能导致安装不完整。请稍候完成。", kind_text);
    case OperationPhase::Finishing:
      // Finishing without a kind is how another process's operation is represented, hence the
      // different text.
      if (!kind) return "另一个管理器实例正在执行操作，请稍候完成后再关闭。";
      return fmt::format("正在完成安装收尾（{}），请稍候完成后再关闭。", kind_text);
  }
  return {};
}

QuitDecision quit_decision(bool confirm_close, const std::optional<RunningOperation>& running) {
  // Tested before confirm_close, so the setting cannot turn a late phase into something weaker
  // than a block.
  if (running && (running->phase == OperationPhase::Committing ||
                  running->phase == OperationPhase::Finishing)) {
    return records::quit_block(running->phase, running->kind,
                               quit_warning_text(running->phase, running->kind));
  }
  if (confirm_close) return QuitConfirm{};
  return QuitAllow{};
}

QuitBlock other_process_quit_block() {
  // std::get throws on any other alternative; the finishing phase is what makes this a block, so a
  // change to the rule above must keep that.
  return std::get<QuitBlock>(
      quit_decision(false, RunningOperation{.phase = OperationPhase::Finishing, .kind = std::nullopt}));
}

std::string quit_kind_debug_text(const std::optional<std::string>& kind) {
  return records::debug_optional_quoted(kind);
}

std::string quit_decision_debug_text(const QuitDecision& decision) {
  if (std::holds_alternative<QuitAllow>(decision)) return "Allow";
  if (std::holds_alternative<QuitConfirm>(decision)) return "Confirm";
  const auto& block = std::get<QuitBlock>(decision);
  return fmt::format("Block {{ phase: {}, reason_code: {}, reason: {}, kind: {} }}",
                     phase_debug_name(block.phase), records::debug_quoted(block.reason_code),
                     records::debug_quoted(block.reason), quit_kind_debug_text(block.kind));
}

}  // namespace tvq::app
