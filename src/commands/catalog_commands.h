#pragma once
// The online skin catalogue's commands and the import of skin packages from
// disk. Each reads its arguments first, then runs its work as one blocking
// task; none looks at the operation lock, the skin runtime or Codex: an
// install or import only adds a skin to the store.

#include <expected>
#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "records/skin_store_records.h"
#include "src/commands/command_context.h"
#include "src/errors/manager_error.h"

namespace tvq::commands {

boost::asio::awaitable<void> codex_theme_catalog_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> codex_theme_catalog_preview_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> codex_theme_install_online_command(CommandCall& call, CommandContext& context);
// The dialog first; a cancel answers null and imports nothing.
boost::asio::awaitable<void> codex_theme_import_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> codex_theme_import_path_command(CommandCall& call, CommandContext& context);

// The bridge of both imports: import_skin_file on the blocking pool, its
// result unchanged; a lost task is Internal "join: {}".
boost::asio::awaitable<std::expected<records::ThemeSummary, errors::ManagerError>> import_skin_path_task(
    AsyncRuntime& runtime, std::filesystem::path package);

}  // namespace tvq::commands
