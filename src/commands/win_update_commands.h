#pragma once
// The Windows commands that read the release feed without installing:
// win_plan_update (no lock: it runs beside anything), win_stage_update (an
// update guard for its whole run, no progress events or records) and
// win_auto_stage_update, the background form that steps aside while another
// operation holds the lock.

#include <boost/asio/awaitable.hpp>

#include "records/win_update_records.h"
#include "src/commands/command_context.h"

namespace tvq::commands {

inline constexpr std::string_view auto_stage_busy_note =
    "Automatic Windows pre-download was skipped because another operation is running.";

// The answer of an enabled automatic pre-download while the lock is taken.
records::WinAutoStageReport auto_stage_busy_result(bool enabled, bool allow_metered);

boost::asio::awaitable<void> win_plan_update_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> win_stage_update_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> win_auto_stage_update_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
