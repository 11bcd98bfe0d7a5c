#pragma once
// Asked before the manager starts Codex: the routing component refuses a
// launch while its multi-model mode is on and its service cannot be made
// ready, since Codex would start against a provider that does not answer.

#include <expected>
#include <functional>
#include <string_view>

#include "src/errors/manager_error.h"

namespace tvq::commands {

inline constexpr std::string_view routing_not_ready_text =
    "Quorix 多模型已启用，但服务未 ready；为避免 Codex 启动后不可用，已阻止启动。请先修复或恢复备份。";

using LaunchGuard = std::function<std::expected<void, errors::ManagerError>()>;

// The program's guard. The routing component does not run a service of its
// own yet, so nothing can be unready: every launch may go ahead.
LaunchGuard routing_launch_guard();

}  // namespace tvq::commands
