#include "src/commands/not_available.h"

#include <fmt/format.h>

#include "logging/log.h"
#include "src/commands/command_log.h"
#include "src/commands/respond.h"

namespace tvq::commands {

std::string not_available_text(std::string_view command) {
  return fmt::format("command {} is not available yet", command);
}

void answer_not_available(CommandCall& call) {
  TVQ_WARN(commands_log_target, "command {} is not available yet", call.name);
  reject_manager_error(call.response, errors::ManagerError::internal(not_available_text(call.name)));
}

}  // namespace tvq::commands
