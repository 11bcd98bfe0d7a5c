#pragma once

#include "src/commands/command_context.h"

namespace tvq::commands {

// The front end's "quit now" after the user confirmed. Ends the program
// with code 0 without answering, or rejects with operation_busy and the
// reason while an operation may not be interrupted.
void confirm_quit_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
