#pragma once
// The entry of every program command the page calls. A sync command runs on
// the calling thread and has answered when this returns; an async one is
// moved into a future on the async runtime and answers later, its answer
// handed back to the calling thread. An unknown name is left unanswered
// and false is returned: the caller rejects it as "Command {} not found".

#include <string>
#include <string_view>

#include "src/commands/command_call.h"
#include "src/commands/command_context.h"
#include "src/commands/command_table.h"

namespace tvq::commands {

bool invoke_handler(CommandContext& context, CommandCall call);

// Runs one entry as invoke_handler runs the table's. Whatever its body does
// (throws anything, ends without answering), the call is answered exactly
// once: a body that did not answer gets internal_error with the reason.
void run_command(const CommandEntry& entry, CommandContext& context, CommandCall call);

// The shell's own rejection of a name no table knows.
std::string command_not_found_text(std::string_view name);

}  // namespace tvq::commands
