/*
 * Thin wrappers that read a call's arguments, pass them with the fitting part of the context to
 * the function doing the work, and turn its result into the answer. Arguments that cannot be read
 * are rejected before that function is called.
 */
#include <cstdint>
#include <optional>
#include <string>

#include "src/app/core/host.h"
#include "src/app/shell/window_mode.h"
#include "src/commands/argument_readers.h"
#include "src/commands/command_arguments.h"
#include "src/commands/install_root_checks.h"
#include "src/commands/respond.h"
#include "src/commands/wrappers.h"
#include "src/lib/readiness.h"

namespace tvq::commands {

namespace {

// There is no `default`, so a compiler can warn about an enumerator added later. `Unknown` breaks
// out to the final return, which also covers a value outside the enumeration.
std::string_view architecture_text(app::Arch arch) {
  switch (arch) {
    case app::Arch::X64: return "x86_64";
    case app::Arch::Arm64: return "aarch64";
    case app::Arch::Unknown: break;
  }
  return "unknown";
}

}  // namespace

void frontend_ready_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"lang", std::string>, Arg<"generation", std::uint64_t>, Arg<"token", std::string>>(call);
  if (!args) return call.response.reject_text(args.error());
  // The bindings follow the order of the `Arg` list above, so the two must be changed together.
  const auto& [lang, generation, token] = *args;
  respond_with(call.response, accept_frontend_ready(context.app.shell, lang, generation, token));
}

void frontend_failed_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"generation", std::uint64_t>, Arg<"token", std::string>>(call);
  if (!args) return call.response.reject_text(args.error());
  const auto& [generation, token] = *args;
  respond_with(call.response, accept_frontend_failure(context.app.shell, generation, token));
}

void set_window_mode_command(CommandCall& call, CommandContext& context) {
  // Width and height may be absent and are then passed on as empty optionals.
  auto args = read_arguments<Arg<"mode", app::WindowMode>, Arg<"width", std::optional<double>>,
                             Arg<"height", std::optional<double>>>(call);
  if (!args) return call.response.reject_text(args.error());
  const auto& [mode, width, height] = *args;
  auto applied = app::apply_window_mode(context.app.geometry, mode, width, height);
  if (!applied) return reject_manager_error(call.response, errors::ManagerError::internal(applied.error()));
  // Answers with what `apply_window_mode` returned, not with the mode that was asked for.
  respond_value(call.response, *applied);
}

void get_host_architecture_command(CommandCall& call, CommandContext& context) {
  // Taken from the host record in the state; the system is not queried again.
  respond_value(call.response, std::string(architecture_text(context.state.host.arch)));
}

void win_default_install_root_command(CommandCall& call, CommandContext& context) {
  respond_with(call.response, win_default_install_root(context.state.host));
}

}  // namespace tvq::commands
