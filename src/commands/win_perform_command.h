#pragma once
// win_perform_update: installs or updates Codex once the user confirmed a
// plan. It claims the lease of the armed update token, probes a chosen
// install root, records how a pause would be resumed, runs the perform in a
// blocking task whose progress, phase and evidence go to the operation lock
// (and the progress to the page), and saves the chosen root after success.
// Releasing the lease records the completion get_operation_completion reads.

#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "src/commands/command_context.h"

namespace tvq::commands {

inline constexpr std::string_view perform_confirm_refused_text = "拒绝执行：Windows 更新必须带显式 confirm";

boost::asio::awaitable<void> win_perform_update_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
