#pragma once
// mac_plan_update, mac_stage_update and mac_perform_update. Each reads its
// arguments, then refuses any host but macOS before it touches a lock or a
// file. Plan holds nothing; stage holds an update guard, released before the
// answer, and reports its download as "mac://download-progress"; perform
// refuses an unconfirmed call before it claims the armed update token, runs
// under that lease (phases, progress, resume data and the swap's evidence go
// to the operation lock), and after a failure confirms a pause, marks a
// failure while committing or finishing ambiguous and drops the paused
// snapshot of a stale expectation before the lease records the completion.
// A build for Windows has none of the macOS work: there each command reads
// its arguments and answers unsupported_platform.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "records/operation_argument_records.h"
#include "src/commands/argument_readers.h"
#include "src/commands/command_arguments.h"
#include "src/commands/command_context.h"

namespace tvq::commands {

inline constexpr std::string_view mac_perform_confirm_refused_text = "拒绝执行：macOS 更新必须带显式 confirm";
inline constexpr std::string_view mac_download_progress_event = "mac://download-progress";

inline auto read_mac_update_arguments(CommandCall& call) {
  return read_arguments<Arg<"simulatedBuild", std::optional<std::uint64_t>>>(call);
}
inline auto read_mac_perform_arguments(CommandCall& call) {
  return read_arguments<Arg<"confirm", bool>, Arg<"token", std::string>,
                        Arg<"expected", records::MacPerformResumeExpectation>>(call);
}

boost::asio::awaitable<void> mac_plan_update_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> mac_stage_update_command(CommandCall& call, CommandContext& context);
boost::asio::awaitable<void> mac_perform_update_command(CommandCall& call, CommandContext& context);

}  // namespace tvq::commands
