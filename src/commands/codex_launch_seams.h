#pragma once
// The two launches the launch commands choose between: the themed one
// through the skin flows and the plain one of the installed Codex. The
// program keeps the defaults; tests of the macOS flavour, which has no
// Codex of its own here, replace the steps they watch.

#include <expected>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "records/settings_records.h"
#include "src/app/skins/skin_flows.h"
#include "src/errors/manager_error.h"

namespace tvq::state {
struct ManagerState;
}

namespace tvq::commands {

struct CommandContext;

using ThemedLaunch = std::function<boost::asio::awaitable<bool>(CommandContext&, records::AppSettings)>;
using ThemedRestart = std::function<boost::asio::awaitable<std::expected<void, errors::ManagerError>>(
    CommandContext&, records::AppSettings, std::string)>;
using PlainCodexStep = std::function<std::expected<void, errors::ManagerError>(const state::ManagerState&)>;

// launch_codex_themed with the command's skin flow context.
boost::asio::awaitable<bool> program_themed_launch(CommandContext& context, records::AppSettings settings);
// apply_theme_with_restart in apply mode for `reference`.
boost::asio::awaitable<std::expected<void, errors::ManagerError>> program_themed_restart(
    CommandContext& context, records::AppSettings settings, std::string reference);
// launch_macos_codex with the state's tools.
std::expected<void, errors::ManagerError> program_mac_plain_launch(const state::ManagerState& state);
// restart_macos_codex with the state's tools: what runs from the installed
// Codex is closed, then it is opened as the plain launch opens it.
std::expected<void, errors::ManagerError> program_mac_plain_restart(const state::ManagerState& state);

struct CodexLaunchSeams {
  ThemedLaunch themed_launch = program_themed_launch;
  ThemedRestart themed_restart = program_themed_restart;
  PlainCodexStep mac_plain_launch = program_mac_plain_launch;
  PlainCodexStep mac_plain_restart = program_mac_plain_restart;
};

// The skin flows' context of a command: its runtime, the state's daemon
// handle and Codex install, the context's DevTools port and waits.
app::SkinFlowContext skin_flow_context(CommandContext& context);

}  // namespace tvq::commands
