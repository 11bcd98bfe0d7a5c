#include "src/commands/operation_guards.h"

#include "logging/log.h"
#include "src/commands/command_log.h"
#include "src/errors/command_error.h"

namespace tvq::commands {

std::expected<app::OperationGuard, CommandError> acquire_operation_guard(
    const state::ManagerState& state, app::OperationKind kind) {
  auto guard = app::OperationGuard::acquire(state.operation_lock, kind);
  if (guard) return std::move(*guard);
  TVQ_WARN(commands_log_target, "failed to acquire operation guard kind={} error={}",
           records::operation_kind_text(kind), guard.error().display());
  return std::unexpected(
      errors::from_manager_error(errors::ManagerError::from_lock_error(guard.error())));
}

std::expected<void, CommandError> ensure_no_install_running(const state::ManagerState& state) {
  if (!state.operation_lock.snapshot()) return {};
  return std::unexpected(errors::from_manager_error(
      errors::ManagerError::operation_busy("有正在进行的安装或更新，请稍后再保存配置")));
}

std::expected<void, CommandError> ensure_no_operation_running(const state::ManagerState& state) {
  if (!state.operation_lock.snapshot()) return {};
  return std::unexpected(
      errors::from_manager_error(errors::ManagerError::engine("有正在进行的操作，请稍后再试")));
}

}  // namespace tvq::commands
