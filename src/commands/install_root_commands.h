#pragma once
// The commands that choose the folder the portable Codex goes into:
// win_pick_install_dir proposes a checked folder and saves nothing;
// win_set_install_root and win_reset_install_root check a folder and save
// it under a set-install-root guard, so no install or update runs while the
// root changes. A refusal leaves settings.json as it was.

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "records/settings_records.h"
#include "src/errors/manager_error.h"

#include "src/commands/command_context.h"

namespace tvq::commands {

// Stores a checked root in freshly loaded, normalised settings; the saved
// settings are the answer.
std::expected<records::AppSettings, errors::ManagerError> save_install_root(const state::ManagerState& state,
                                                                            const std::string& root);

boost::asio::awaitable<void> win_pick_install_dir_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> win_set_install_root_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> win_reset_install_root_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
