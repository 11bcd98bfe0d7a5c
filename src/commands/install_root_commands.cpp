/*
 * Lets the user pick, set or reset the Windows install root. Set and reset differ only in where
 * the folder comes from; both go through check_and_save_root, which holds the operation guard from
 * before the check until after the save. Picking takes no guard because it only returns a
 * proposal, so the folder is checked again when it is set. Disk checks and the dialog run as
 * blocking tasks that the coroutines await.
 */
#include "src/commands/install_root_commands.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "logging/log.h"
#include "records/settings_records.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/commands/blocking_task.h"
#include "src/commands/command_arguments.h"
#include "src/commands/command_log.h"
#include "src/commands/install_root_checks.h"
#include "src/commands/operation_guards.h"
#include "src/commands/picker_tasks.h"
#include "src/commands/start_folders.h"
#include "src/commands/update_context.h"
#include "src/commands/windows_command_frame.h"
#include "platform/path_text.h"

namespace tvq::commands {
namespace {

using errors::ManagerError;
using records::AppSettings;

std::string write_settings(const AppSettings& settings) {
  return records::write_app_settings(settings, records::JsonStyle::compact);
}

// Turns an absent folder, or one that write_result gives no text for, into a JSON null.
std::string write_folder(const std::optional<std::string>& folder) {
  return write_result(folder).value_or("null");
}

// Both saving commands after their argument and their gate: the guard, the
// check as a blocking task, the save, the log line and the answer.
boost::asio::awaitable<void> check_and_save_root(CommandCall& call, CommandContext& context, std::string root,
                                                 std::string_view verb) {
  // The guard is taken before the check, so another operation cannot start between the check and
  // the save. If it is refused, nothing on disk is probed.
  auto acquired = acquire_operation_guard(context.state, app::OperationKind::SetInstallRoot);
  if (!acquired) {
    call.response.reject_error(acquired.error());
    co_return;
  }
  // The optional allows the guard to be released before the coroutine ends.
  std::optional<app::OperationGuard> guard(std::move(*acquired));
  auto check = [host = context.windows.install_root_host(), root = std::move(root)] {
    return check_install_root(host, root);
  };
  const auto checked = joined(co_await run_blocking(context.runtime, std::move(check)));
  // A failed check is carried over in the type of a save result, so save_install_root is not
  // called and one answer path serves both failures.
  const auto saved = checked ? save_install_root(context.state, *checked)
                             : std::expected<AppSettings, ManagerError>(std::unexpect, checked.error());
  // Logs the root after normalisation, which is the value stored.
  if (saved) TVQ_INFO(commands_log_target, "{} Windows install root path={}", verb, saved->install_root);
  // Released before the answer, so a caller that reacts at once with another operation does not
  // run into this guard.
  guard.reset();
  answer_outcome(call.response, saved, write_settings);
}

}  // namespace

std::expected<AppSettings, ManagerError> save_install_root(const state::ManagerState& state, const std::string& root) {
  const auto data_dir = app::manager_data_dir();
  AppSettings settings = app::load_settings(data_dir, state.host).settings;
  settings.install_root = root;
  // Normalising follows the assignment so that it covers the new root as well; the same settings
  // are then written and returned.
  app::normalize_settings(settings, state.host);
  if (auto saved = app::save_settings(settings, data_dir); !saved) return std::unexpected(std::move(saved.error()));
  return settings;
}

boost::asio::awaitable<void> win_set_install_root_command(CommandCall& call, CommandContext& context) {
  // Arguments are read before the platform gate, so a bad path argument is reported as such on any
  // host.
  auto args = read_arguments<Arg<"path", std::string>>(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  if (auto gate = require_windows(context.state); !gate) {
    reject_manager_error(call.response, gate.error());
    co_return;
  }
  co_await check_and_save_root(call, context, std::move(std::get<0>(*args)), "set");
}

boost::asio::awaitable<void> win_reset_install_root_command(CommandCall& call, CommandContext& context) {
  if (auto gate = require_windows(context.state); !gate) {
    reject_manager_error(call.response, gate.error());
    co_return;
  }
  // The default root gets the same check as a chosen one, so a reset can be refused, for example
  // for lack of space, and the saved root then stays.
  co_await check_and_save_root(call, context, app::default_settings(context.state.host).install_root,
                               "reset");
}

boost::asio::awaitable<void> win_pick_install_dir_command(CommandCall& call, CommandContext& context) {
  if (auto gate = require_windows(context.state); !gate) {
    reject_manager_error(call.response, gate.error());
    co_return;
  }
  const auto install_root = platform::path_from_utf8(load_settings_for(context.state).install_root);
  auto pick = [&pickers = context.app.pickers, start = picker_initial_dir(install_root, install_root)] {
    return pick_folder_task(pickers, install_dir_picker_title, start);
  };
  const auto picked = joined(co_await run_blocking(context.runtime, std::move(pick)));
  // A failed dialog and one closed without a choice both end here: the first is answered as an
  // error, the second as null.
  if (!picked || !*picked) {
    answer_outcome(call.response, picked, write_folder);
    co_return;
  }
  // Resolving probes the disk and may wait on renames, so it gets a blocking task of its own once
  // the dialog is done.
  auto resolve = [host = context.windows.install_root_host(), folder = **picked] {
    return resolve_picked_install_root(host, folder);
  };
  const auto resolved = joined(co_await run_blocking(context.runtime, std::move(resolve)));
  answer_outcome(call.response, resolved, [](const std::string& folder) { return write_folder(folder); });
}

}  // namespace tvq::commands
