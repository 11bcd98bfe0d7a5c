#pragma once
// Reading and changing the manager's settings, and repairing settings.json
// and provenance.json when they are damaged. The three commands that write
// hold an operation guard, so no install, update or other repair runs
// meanwhile; URL refusals come before the guard and touch nothing.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "records/error_record.h"
#include "records/settings_records.h"
#include "records/shell_records.h"
#include "src/commands/command_context.h"
#include "src/state/manager_state.h"

namespace tvq::commands {

using DataDir = std::optional<std::filesystem::path>;

// Bodies; `data_dir` is the data folder as manager_data_dir() resolves it.
records::AppSettings get_settings(const state::ManagerState& state, const DataDir& data_dir);
// Recomputes the health, stores it in the state and returns it.
records::ConfigHealth get_config_health(state::ManagerState& state, const DataDir& data_dir);
std::expected<records::AppSettings, records::CommandError> set_settings(state::ManagerState& state,
                                                                        const DataDir& data_dir,
                                                                        records::AppSettings settings);
std::expected<records::ConfigHealth, records::CommandError> reset_config(state::ManagerState& state,
                                                                         const DataDir& data_dir,
                                                                         std::string_view which);
std::expected<records::ConfigHealth, records::CommandError> restore_config_backup(state::ManagerState& state,
                                                                                  const DataDir& data_dir,
                                                                                  std::string_view which);

void get_settings_command(CommandCall& call, CommandContext& context);
void set_settings_command(CommandCall& call, CommandContext& context);
void get_config_health_command(CommandCall& call, CommandContext& context);
void reset_config_command(CommandCall& call, CommandContext& context);
void restore_config_backup_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
