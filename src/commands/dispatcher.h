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

namespace tvq::commands {

bool invoke_handler(CommandContext& context, CommandCall call);

// The shell's own rejection of a name no table knows.
std::string command_not_found_text(std::string_view name);

}  // namespace tvq::commands
