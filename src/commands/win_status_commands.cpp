/*
 * Reports the installed Codex and brings an existing install under the manager. Each command turns
 * away a host that isn't Windows, then does its work and sends one answer through answer_outcome.
 * The coroutine commands build what their task needs first and pass it to run_blocking inside a
 * named lambda, while win_adopt_path_command does everything on the calling thread. The two
 * adopting commands keep an operation guard around detection and adoption and drop it before they
 * answer.
 */
#include "src/commands/win_status_commands.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "records/win_engine_records.h"
#include "records/win_update_records.h"
#include "src/app/windows/win_update.h"
#include "src/commands/blocking_task.h"
#include "src/commands/command_arguments.h"
#include "src/commands/operation_guards.h"
#include "src/commands/picker_tasks.h"
#include "src/commands/start_folders.h"
#include "src/commands/update_context.h"
#include "src/commands/windows_command_frame.h"
#include "platform/path_text.h"

namespace tvq::commands {
namespace {

using errors::ManagerError;
using records::InstalledWindowsCodex;
using records::WinInstallStatus;

std::string write_status(const WinInstallStatus& status) { return records::write_win_install_status(status); }

std::string write_picked(const std::optional<InstalledWindowsCodex>& installed) {
  return records::write_installed_windows_codex(installed);
}

}  // namespace

// The tasks are named locals: GCC 12 mishandles lambdas with captures made
// inside a co_await expression.
boost::asio::awaitable<void> win_status_command(CommandCall& call, CommandContext& context) {
  if (auto gate = require_windows(context.state); !gate) {
    reject_manager_error(call.response, gate.error());
    co_return;
  }
  // The update context is built here, before the task starts, and captured by value, so the
  // blocking task doesn't go back to the shared state for it.
  auto look = [update_context = windows_update_context(context.state)] {
    return app::windows_provenance_state(update_context);
  };
  // What run_blocking yields for this task is already the single expected that answer_outcome
  // takes, so joined() isn't needed as it is in the commands below.
  const auto status = co_await run_blocking(context.runtime, std::move(look));
  answer_outcome(call.response, status, write_status);
}

boost::asio::awaitable<void> win_adopt_command(CommandCall& call, CommandContext& context) {
  if (auto gate = require_windows(context.state); !gate) {
    reject_manager_error(call.response, gate.error());
    co_return;
  }
  auto acquired = acquire_operation_guard(context.state, app::OperationKind::Adopt);
  if (!acquired) {
    call.response.reject_error(acquired.error());
    co_return;
  }
  // Kept in an optional so that reset() can end the lock ahead of the answer; if the awaited task
  // throws, the optional's destructor still releases it.
  std::optional<app::OperationGuard> guard(std::move(*acquired));
  auto adopt = [update_context = windows_update_context(context.state)] {
    return app::adopt_external_windows_install(update_context);
  };
  const auto adopted = joined(co_await run_blocking(context.runtime, std::move(adopt)));
  // Released first, so a page that starts its next operation on receiving the answer doesn't find
  // this one still holding the lock.
  guard.reset();
  answer_outcome(call.response, adopted, write_status);
}

boost::asio::awaitable<void> win_pick_existing_install_command(CommandCall& call, CommandContext& context) {
  if (auto gate = require_windows(context.state); !gate) {
    reject_manager_error(call.response, gate.error());
    co_return;
  }
  const auto install_root = platform::path_from_utf8(load_settings_for(context.state).install_root);
  // The pickers are captured by reference, so they must outlive the task; the coroutine stays
  // suspended until the task is done. The saved install root serves as both arguments for the
  // starting folder.
  auto pick = [&pickers = context.app.pickers, start = picker_initial_dir(install_root, install_root)] {
    return pick_folder_task(pickers, existing_install_picker_title, start);
  };
  const auto picked = joined(co_await run_blocking(context.runtime, std::move(pick)));
  if (!picked) {
    reject_manager_error(call.response, picked.error());
    co_return;
  }
  // Starts as a success holding an empty optional, which is the answer when the picker returns no
  // folder. A chosen folder replaces it with the verified install or with the verification error,
  // so choosing nothing is resolved and not rejected.
  std::expected<std::optional<InstalledWindowsCodex>, ManagerError> verified = std::nullopt;
  if (*picked) {
    // Runs after the await, in the coroutine itself and not in the blocking task.
    auto found = app::verify_selected_windows_install(**picked);
    if (found) {
      verified = std::move(*found);
    } else {
      verified = std::unexpected(std::move(found.error()));
    }
  }
  answer_outcome(call.response, verified, write_picked);
}

void win_adopt_path_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"path", std::string>>(call);
  // Arguments come before the platform gate, so a malformed call gets its argument error on any
  // host.
  if (!args) return call.response.reject_text(args.error());
  if (auto gate = require_windows(context.state); !gate) return reject_manager_error(call.response, gate.error());
  auto acquired = acquire_operation_guard(context.state, app::OperationKind::Adopt);
  if (!acquired) return call.response.reject_error(acquired.error());
  std::optional<app::OperationGuard> guard(std::move(*acquired));
  auto adopted = app::adopt_selected_windows_install(windows_update_context(context.state), std::get<0>(*args));
  guard.reset();
  answer_outcome(call.response, adopted, write_status);
}

}  // namespace tvq::commands
