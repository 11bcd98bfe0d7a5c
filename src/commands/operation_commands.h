/*
 * Declares the commands through which the page begins, arms, ends and queries operations; each
 * answers through its CommandCall and works on the operation lock in the context's state.
 */
#pragma once
// The page's operation tokens, snapshots and completions.

#include "src/commands/command_context.h"

namespace tvq::commands {

void begin_operation_command(CommandCall& call, CommandContext& context);
void arm_destructive_command(CommandCall& call, CommandContext& context);
void end_operation_command(CommandCall& call, CommandContext& context);
void get_operation_snapshot_command(CommandCall& call, CommandContext& context);
void get_paused_operation_snapshot_command(CommandCall& call, CommandContext& context);
void get_operation_completion_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
