#pragma once
// Synchronous commands whose whole logic lives in their wrapper, and the
// wrappers of bodies built elsewhere.

#include "src/commands/command_context.h"

namespace tvq::commands {

void frontend_ready_command(CommandCall& call, CommandContext& context);
void frontend_failed_command(CommandCall& call, CommandContext& context);
void set_window_mode_command(CommandCall& call, CommandContext& context);
void get_host_architecture_command(CommandCall& call, CommandContext& context);
void win_default_install_root_command(CommandCall& call, CommandContext& context);

void mac_pause_download_command(CommandCall& call, CommandContext& context);
void mac_cancel_download_command(CommandCall& call, CommandContext& context);
void mac_discard_download_command(CommandCall& call, CommandContext& context);
void win_discard_download_command(CommandCall& call, CommandContext& context);
// Off Windows there is no Windows download to pause or cancel.
void win_pause_download_command(CommandCall& call, CommandContext& context);
void win_cancel_download_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
