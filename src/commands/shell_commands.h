#pragma once
// The small commands between the page and the desktop around it: start at
// login, opening the manager's folders and outside links, and the page's
// own error reports.

#include "src/commands/command_context.h"

namespace tvq::commands {

void get_autostart_command(CommandCall& call, CommandContext& context);
void set_autostart_command(CommandCall& call, CommandContext& context);
void open_logs_dir_command(CommandCall& call, CommandContext& context);
void open_codex_home_command(CommandCall& call, CommandContext& context);
// The skin store's folder, created first; nothing is logged.
void codex_theme_open_store_command(CommandCall& call, CommandContext& context);
void open_url_command(CommandCall& call, CommandContext& context);
void log_frontend_error_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
