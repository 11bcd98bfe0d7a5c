#include <string>

#include "src/app/core/host.h"
#include "src/app/windows/win_download_control.h"
#include "src/app/windows/win_stage.h"
#include "src/commands/command_arguments.h"
#include "src/commands/macos_only.h"
#include "src/commands/respond.h"
#include "src/commands/wrappers.h"

namespace tvq::commands {
namespace {

void answer_unsupported(CommandCall& call) {
  reject_manager_error(call.response, errors::ManagerError::unsupported_platform());
}

}  // namespace

bool refused_off_macos(CommandCall& call, const CommandContext& context) {
  if (context.state.host.platform == app::Platform::Macos) return false;
  answer_unsupported(call);
  return true;
}

// The macOS download is never paused, cancelled or discarded from here; the
// operation id is still read so a malformed call is refused as such.
void mac_pause_download_command(CommandCall& call, CommandContext&) {
  auto args = read_arguments<Arg<"operationId", std::string>>(call);
  if (!args) return call.response.reject_text(args.error());
  answer_unsupported(call);
}

void mac_cancel_download_command(CommandCall& call, CommandContext&) {
  auto args = read_arguments<Arg<"operationId", std::string>>(call);
  if (!args) return call.response.reject_text(args.error());
  answer_unsupported(call);
}

void mac_discard_download_command(CommandCall& call, CommandContext&) { answer_unsupported(call); }

void win_pause_download_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"operationId", std::string>>(call);
  if (!args) return call.response.reject_text(args.error());
  if (context.state.host.platform != app::Platform::Windows) return answer_unsupported(call);
  respond_value(call.response, app::pause_windows_download(context.state.operation_lock, std::get<0>(*args)));
}

void win_cancel_download_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"operationId", std::string>>(call);
  if (!args) return call.response.reject_text(args.error());
  if (context.state.host.platform != app::Platform::Windows) return answer_unsupported(call);
  respond_value(call.response, app::cancel_windows_download(context.state.operation_lock, std::get<0>(*args)));
}

// The paused operation is dropped only once its partial download is gone,
// so a failed removal leaves it for the page to offer again.
void win_discard_download_command(CommandCall& call, CommandContext& context) {
  if (context.state.host.platform != app::Platform::Windows) return answer_unsupported(call);
  if (auto discarded = app::discard_windows_download(); !discarded) {
    return reject_manager_error(call.response, discarded.error());
  }
  context.state.operation_lock.discard_paused();
  call.response.resolve("null");
}

}  // namespace tvq::commands
