/*
 * Turns a command's context into what the app layer's launches take. Both themed steps build a
 * fresh skin_flow_context for each call, and both macOS steps pass the state's tools and host
 * along with a fresh mac_launch_tools. No choice is made and nothing is kept here; each result
 * goes back to the caller as it came.
 */
#include "src/commands/codex_launch_seams.h"

#include <utility>

#include "src/app/macos/mac_launch.h"
#include "src/commands/codex_running.h"
#include "src/commands/command_context.h"

namespace tvq::commands {

// theme_runtime must already be set in the state, since it is dereferenced here.
app::SkinFlowContext skin_flow_context(CommandContext& context) {
  app::SkinFlowContext flow{.runtime = context.runtime,
                            .theme = *context.state.theme_runtime,
                            .tasks = {.access = codex_install_access(context.state)},
                            .limits = context.skin_session};
  // codex_install_access sets only the host, launch tools and located install, so the pause is
  // added from the context.
  flow.tasks.access.pause = context.windows.restart_pause;
  flow.tasks.port = context.skin_session.port;
  return flow;
}

// The coroutine holds the context by reference, so the caller must keep it alive until the answer;
// the settings are its own.
boost::asio::awaitable<bool> program_themed_launch(CommandContext& context, records::AppSettings settings) {
  co_return co_await app::launch_codex_themed(skin_flow_context(context), std::move(settings));
}

boost::asio::awaitable<std::expected<void, errors::ManagerError>> program_themed_restart(
    CommandContext& context, records::AppSettings settings, std::string reference) {
  co_return co_await app::apply_theme_with_restart(skin_flow_context(context), std::move(settings),
                                                   std::move(reference), true);
}

namespace {

app::MacLaunchTools mac_launch_tools(const state::ManagerState& state) {
  return app::MacLaunchTools{.self_update = state.codex_self_update, .proxy_pac_url = state.i18n_proxy_pac_url};
}

}  // namespace

std::expected<void, errors::ManagerError> program_mac_plain_launch(const state::ManagerState& state) {
  return app::launch_macos_codex(state.mac_tools, state.host, mac_launch_tools(state));
}

std::expected<void, errors::ManagerError> program_mac_plain_restart(const state::ManagerState& state) {
  return app::restart_macos_codex(state.mac_tools, state.host, mac_launch_tools(state));
}

}  // namespace tvq::commands
