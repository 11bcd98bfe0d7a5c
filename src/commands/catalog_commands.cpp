/*
 * Answers the skin catalogue and import commands by moving the slow part of each to the blocking
 * pool and resuming with its result. A handler reads its arguments, builds a closure that owns
 * them, awaits it and then resolves or rejects the call. Both imports meet in
 * import_skin_path_task, one after a file dialog and the other with a path from the arguments.
 */
#include "src/commands/catalog_commands.h"

#include <string>
#include <utility>

#include "records/catalog_records.h"
#include "src/app/skins/catalog_previews.h"
#include "src/app/skins/online_skin_install.h"
#include "src/app/skins/skin_catalog.h"
#include "src/commands/blocking_task.h"
#include "src/commands/command_arguments.h"
#include "src/commands/picker_tasks.h"
#include "src/commands/respond.h"
#include "src/commands/skin_store_commands.h"
#include "platform/path_text.h"

namespace tvq::commands {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;
using records::ThemeSummary;

// Two failures are possible: the operation's own error, and a summary that cannot be written as
// JSON, which is rejected as plain text.
void answer_summary(ResponseChannel& response, const std::expected<ThemeSummary, ManagerError>& outcome) {
  if (!outcome) return reject_manager_error(response, outcome.error());
  auto written = records::write_theme_summary(*outcome);
  if (!written) return response.reject_text(written.error().message);
  response.resolve(std::move(*written));
}

// The closures are made here, outside the coroutines: GCC 12 mishandles
// lambda captures built inside one.
auto preview_fetch(std::string preview, std::string version) {
  return [preview = std::move(preview), version = std::move(version)] {
    return app::fetch_catalog_preview(preview, version);
  };
}
auto online_install(std::string skin_id) {
  return [skin_id = std::move(skin_id)] { return app::install_online_skin(skin_id); };
}
// Holds the pickers by reference, so they must outlive the dialog, which may stay open for a long
// time on a pool thread.
auto skin_file_dialog(platform::FilePickers& pickers) {
  return [&pickers] { return pick_skin_file_task(pickers); };
}
auto skin_import(fs::path package) {
  return [package = std::move(package)] { return import_skin_file(package); };
}

}  // namespace

boost::asio::awaitable<void> codex_theme_catalog_command(CommandCall& call, CommandContext& context) {
  auto fetch = [] { return app::fetch_catalog_index(); };
  // joined folds the task's failure and the fetch's own error into one, leaving a single check
  // below.
  auto fetched = joined(co_await run_blocking(context.runtime, std::move(fetch)));
  if (!fetched) {
    reject_manager_error(call.response, fetched.error());
    co_return;
  }
  call.response.resolve(records::write_catalog_skins(*fetched));
}

boost::asio::awaitable<void> codex_theme_catalog_preview_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"preview", std::string>, Arg<"version", std::string>>(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  auto [preview, version] = std::move(*args);
  auto fetch = preview_fetch(std::move(preview), std::move(version));
  respond_with(call.response, joined(co_await run_blocking(context.runtime, std::move(fetch))));
}

boost::asio::awaitable<void> codex_theme_install_online_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"skinId", std::string>>(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  // Moving the tuple lets the closure take over the string without a copy.
  auto install = online_install(std::get<0>(std::move(*args)));
  answer_summary(call.response, joined(co_await run_blocking(context.runtime, std::move(install))));
}

boost::asio::awaitable<void> codex_theme_import_command(CommandCall& call, CommandContext& context) {
  auto dialog = skin_file_dialog(context.app.pickers);
  auto picked = co_await run_blocking(context.runtime, std::move(dialog));
  if (!picked) {
    reject_manager_error(call.response, picked.error());
    co_return;
  }
  // There are two layers here: the first star passes the task's result, the second the dialog's
  // own, whose empty state means the user cancelled. That is why the path below is reached with
  // two stars.
  if (!*picked) {
    call.response.resolve("null");
    co_return;
  }
  answer_summary(call.response, co_await import_skin_path_task(context.runtime, std::move(**picked)));
}

boost::asio::awaitable<void> codex_theme_import_path_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"path", std::string>>(call);
  if (!args) {
    call.response.reject_text(args.error());
    co_return;
  }
  const fs::path package = platform::path_from_utf8(std::get<0>(*args));
  answer_summary(call.response, co_await import_skin_path_task(context.runtime, package));
}

boost::asio::awaitable<std::expected<ThemeSummary, ManagerError>> import_skin_path_task(AsyncRuntime& runtime,
                                                                                        fs::path package) {
  // The closure takes over the path, so the task on the pool thread does not depend on this
  // coroutine's parameter.
  auto import = skin_import(std::move(package));
  co_return joined(co_await run_blocking(runtime, std::move(import)));
}

}  // namespace tvq::commands
