#pragma once
// Commands of the macOS flavour answer unsupported_platform on any other
// host before touching a guard, lock or file.

#include "src/commands/command_context.h"

namespace tvq::commands {

// Answers unsupported_platform off macOS; whether it did.
bool refused_off_macos(CommandCall& call, const CommandContext& context);

}  // namespace tvq::commands
