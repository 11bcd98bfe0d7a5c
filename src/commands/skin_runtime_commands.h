#pragma once
// The skin runtime's commands: its status, a try-on live or by restarting
// Codex, taking a trial back, making a skin the chosen one, and turning the
// skin off (on request down to Codex's own appearance). Each answers the
// status as the command left it, or an error record and no status. None
// holds the runtime's mutex across its steps, and nothing serialises two
// of them: each guard is a look at one moment.

#include <boost/asio/awaitable.hpp>

#include "src/app/skins/theme_status.h"
#include "src/commands/command_context.h"

namespace tvq::commands {

// Where the status of a command looks: the context's DevTools port and the
// command layer's answer to whether Codex runs.
app::ThemeStatusSources theme_status_sources(const CommandContext& context);

// Ignores whatever arguments come with it.
boost::asio::awaitable<void> codex_theme_status_command(CommandCall& call, CommandContext& context);
// `themeRef`: on the running Codex, which must answer on its DevTools port.
boost::asio::awaitable<void> codex_theme_try_on_command(CommandCall& call, CommandContext& context);
// `themeRef`: Codex restarted with the port and the skin tried on.
boost::asio::awaitable<void> codex_theme_try_on_restart_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> codex_theme_cancel_command(CommandCall& call, CommandContext& context);
// `themeRef`: applied, then recorded as the chosen skin.
boost::asio::awaitable<void> codex_theme_apply_command(CommandCall& call, CommandContext& context);
// `full`: false only takes the skin out of the pages; true also restores
// Codex's own appearance and forgets the chosen skin.
boost::asio::awaitable<void> codex_theme_off_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
