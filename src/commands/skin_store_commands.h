#pragma once
// The skin store's commands: the list, a preview, deleting a skin, keeping
// a skin that is being tried on and moving the store (opening it is a shell
// command), and
// the import of a package file that the import commands run off the
// command thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "records/settings_records.h"
#include "records/skin_store_records.h"
#include "src/commands/command_context.h"
#include "src/errors/manager_error.h"

namespace tvq::commands {

// The settings as every skin command reads them (never fails).
records::AppSettings skin_settings(const CommandContext& context);
// The skin reference, trimmed like every text from the page; when there is
// none, the reading error is the call's answer already.
std::optional<std::string> theme_ref_of(CommandCall& call);

void codex_theme_list_command(CommandCall& call, CommandContext& context);
void codex_theme_preview_command(CommandCall& call, CommandContext& context);
// Refuses the skin the settings name as the chosen one, even when it is not
// shown at the moment.
void codex_theme_delete_command(CommandCall& call, CommandContext& context);
// Records the skin as the chosen one, then forgets the trial's stash; a
// failed save keeps the stash.
void codex_theme_keep_command(CommandCall& call, CommandContext& context);
// Asks for a folder, moves the skins there, then names it in the settings;
// a daemon showing a moved skin is pointed at its new place.
boost::asio::awaitable<void> codex_theme_pick_store_dir_command(CommandCall& call, CommandContext& context);

// Blocking: installs the package into the current store and gives the
// installed skin's summary; the skin engine's refusal is Engine with its
// display text.
std::expected<records::ThemeSummary, errors::ManagerError> import_skin_file(const std::filesystem::path& package);

}  // namespace tvq::commands
