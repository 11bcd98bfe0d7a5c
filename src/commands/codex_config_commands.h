#pragma once
// The Codex configuration commands. They share one body: the busy refusal
// (while an install or update runs) before any file is read, then the
// running flag, then the domain operation, whose snapshot is the answer.
// Results carry config.toml as stored: neither results nor arguments are
// ever logged.

#include <expected>
#include <functional>

#include <boost/asio/awaitable.hpp>

#include "records/codex_config_records.h"
#include "src/commands/command_context.h"
#include "src/errors/manager_error.h"

namespace tvq::commands {

using ConfigBody = std::function<std::expected<records::CodexConfigSnapshot, errors::ManagerError>(bool codex_running)>;

// Answers the call with the body's snapshot or its error record.
void run_config_command(CommandCall& call, CommandContext& context, bool refuse_while_busy, const ConfigBody& body);

void codex_config_validate_command(CommandCall& call, CommandContext& context);
void codex_config_get_command(CommandCall& call, CommandContext& context);
void codex_config_save_raw_command(CommandCall& call, CommandContext& context);
void codex_config_restore_backup_command(CommandCall& call, CommandContext& context);
void codex_config_set_api_key_command(CommandCall& call, CommandContext& context);
void codex_config_delete_api_key_command(CommandCall& call, CommandContext& context);
void codex_config_save_basic_command(CommandCall& call, CommandContext& context);
void codex_config_upsert_mcp_command(CommandCall& call, CommandContext& context);
void codex_config_delete_mcp_command(CommandCall& call, CommandContext& context);
void codex_config_set_image_generation_api_key_command(CommandCall& call, CommandContext& context);
void codex_config_delete_image_generation_api_key_command(CommandCall& call, CommandContext& context);

// Model lists: blocking tasks that take no lock and write nothing, so they
// are never refused as busy and may run side by side.
boost::asio::awaitable<void> codex_config_fetch_models_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> codex_config_fetch_image_models_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
