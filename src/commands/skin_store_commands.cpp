/*
 * Answers the page's requests about stored skins: it reads the settings from the manager's data
 * folder, hands them to the app layer's store functions and turns the outcome into the call's
 * answer. Requests that name a skin read the reference first and return at once when there is
 * none. Moving the store is the long path: the dialog and the migration run as blocking tasks,
 * then the settings are saved, then a running daemon is told the new folder, in that order. The
 * package import knows no call or context; it returns its result to whoever runs it.
 */
#include "src/commands/skin_store_commands.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "codex-theme-engine/src/import.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "src/app/core/log_text.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/app/skins/skin_store.h"
#include "src/app/skins/skin_store_migration.h"
#include "src/app/skins/theme_runtime.h"
#include "src/app/skins/try_on_stash.h"
#include "src/commands/blocking_task.h"
#include "src/commands/command_arguments.h"
#include "src/commands/command_log.h"
#include "src/commands/picker_tasks.h"
#include "src/commands/respond.h"
#include "platform/path_text.h"

namespace tvq::commands {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;
using records::AppSettings;

void answer_written(ResponseChannel& response, std::expected<std::string, records::RecordWriteError> written) {
  if (!written) return response.reject_text(written.error().message);
  response.resolve(std::move(*written));
}

// The closures of the blocking steps are made here, outside the coroutine:
// GCC 12 mishandles lambda captures built inside one.
auto store_dir_dialog(platform::FilePickers& pickers, fs::path current) {
  // The closure owns its path but holds the pickers by reference, so they must outlive the task;
  // the coroutine that starts it awaits it while holding the context.
  return [&pickers, current = std::move(current)] { return pick_store_dir_task(pickers, current); };
}
auto store_move(fs::path from, fs::path to) {
  return [from = std::move(from), to = std::move(to)] { return app::migrate_theme_store(from, to); };
}

// A daemon showing a skin of the old store would rebuild from a folder
// that is gone; it is handed the skin's new place.
boost::asio::awaitable<void> follow_moved_skin(app::ThemeRuntime& runtime, fs::path from, fs::path to) {
  // Held from the look at `skin` to the send, so code that takes the same mutex cannot replace the
  // runtime's skin in between.
  auto held = co_await runtime.mutex.lock();
  if (!runtime.skin) co_return;
  const theme::SkinChoice shown = runtime.skin->latest();
  if (!shown) co_return;
  // No value from `moved_skin_folder` means nothing is sent, and the daemon keeps the choice it
  // has.
  if (auto moved = app::moved_skin_folder(*shown, from, to)) runtime.skin->send(std::move(*moved));
}

using PickedMove = std::expected<std::optional<records::StoreMigration>, ManagerError>;

// Success with an empty optional means that nothing moved: the dialog was left without a folder,
// or the chosen folder is the current store. Callers must keep that apart from an error.
boost::asio::awaitable<PickedMove> pick_and_move_store(CommandContext& context) {
  auto current = app::theme_store_dir(skin_settings(context));
  if (!current) co_return std::unexpected(std::move(current.error()));
  auto picked = co_await run_blocking(context.runtime, store_dir_dialog(context.app.pickers, *current));
  if (!picked) co_return std::unexpected(std::move(picked.error()));
  if (!*picked || app::same_folder(**picked, *current)) co_return std::nullopt;
  const fs::path target = std::move(**picked);
  // Refused in both directions: with the store at /a/skins, neither /a/skins/new nor /a is
  // accepted, because source and target of the move would overlap.
  if (app::lies_inside(target, *current) || app::lies_inside(*current, target)) {
    co_return std::unexpected(ManagerError::engine("新目录不能嵌套在当前主题目录内"));
  }
  // The move comes before the settings change, so a failed migration returns with the settings
  // still naming the old folder.
  auto migration = joined(co_await run_blocking(context.runtime, store_move(*current, target)));
  if (!migration) co_return std::unexpected(std::move(migration.error()));

  // Loaded afresh instead of reusing the first read: the dialog may stay open for long, and saving
  // the older copy would undo settings changed meanwhile.
  AppSettings settings = skin_settings(context);
  settings.codex_theme_store_dir = common::utf8_lossy(platform::path_to_utf8(target));
  if (auto saved = app::save_settings(settings, app::manager_data_dir()); !saved) {
    co_return std::unexpected(std::move(saved.error()));
  }
  co_await follow_moved_skin(*context.state.theme_runtime, *current, target);
  TVQ_INFO(commands_log_target, "skin store migrated from={} to={} moved={} skipped={}", app::log_path(*current),
           app::log_path(target), migration->moved.size(), migration->skipped.size());
  co_return std::optional(std::move(*migration));
}

}  // namespace

AppSettings skin_settings(const CommandContext& context) {
  return app::load_settings(app::manager_data_dir(), context.state.host).settings;
}

std::optional<std::string> theme_ref_of(CommandCall& call) {
  auto args = read_arguments<Arg<"themeRef", std::string>>(call);
  if (!args) {
    call.response.reject_text(args.error());
    return std::nullopt;
  }
  // A reference of blanks alone becomes an empty text, which still counts as present; judging it
  // is left to the store functions.
  return std::string(common::trim_unicode(std::get<0>(*args)));
}

void codex_theme_list_command(CommandCall& call, CommandContext& context) {
  answer_written(call.response, records::write_theme_list(app::list_themes(skin_settings(context))));
}

void codex_theme_preview_command(CommandCall& call, CommandContext& context) {
  const auto ref = theme_ref_of(call);
  if (!ref) return;
  respond_value(call.response, app::theme_preview_data_url(skin_settings(context), *ref));
}

void codex_theme_delete_command(CommandCall& call, CommandContext& context) {
  const auto ref = theme_ref_of(call);
  if (!ref) return;
  // One read serves both the comparison and the deletion, so the chosen skin and the store folder
  // come from the same settings.
  const AppSettings settings = skin_settings(context);
  // Compared as trimmed texts: the setting is not trimmed when stored.
  if (settings.codex_theme && common::trim_unicode(*settings.codex_theme) == *ref) {
    return reject_manager_error(call.response, ManagerError::engine("请先关闭该主题再删除"));
  }
  respond_with(call.response, app::delete_store_skin(settings, *ref));
}

void codex_theme_keep_command(CommandCall& call, CommandContext& context) {
  const auto ref = theme_ref_of(call);
  if (!ref) return;
  AppSettings settings = skin_settings(context);
  // Loading comes first, so a reference that does not load changes no setting. What gets recorded
  // is the id the load returns, not the page's text.
  auto id = app::load_store_theme(settings, *ref);
  if (!id) return reject_manager_error(call.response, id.error());
  settings.codex_theme = std::move(*id);
  if (auto saved = app::save_settings(settings, app::manager_data_dir()); !saved) {
    return reject_manager_error(call.response, saved.error());
  }
  app::remove_try_on_stash();
  respond_with(call.response, std::expected<void, ManagerError>{});
}

boost::asio::awaitable<void> codex_theme_pick_store_dir_command(CommandCall& call, CommandContext& context) {
  const auto outcome = co_await pick_and_move_store(context);
  if (!outcome) {
    reject_manager_error(call.response, outcome.error());
    co_return;
  }
  // An empty outcome is written as an ordinary answer too, so closing the dialog does not reach
  // the page as an error.
  answer_written(call.response, records::write_store_migration(*outcome));
}

std::expected<records::ThemeSummary, ManagerError> import_skin_file(const fs::path& package) {
  auto store = app::theme_store_dir(app::current_settings());
  if (!store) return std::unexpected(std::move(store.error()));
  auto imported = theme::import_theme_package(package, *store);
  if (!imported) return std::unexpected(ManagerError::engine(imported.error().display()));
  // Logged before the return, since the return moves the summary out of `imported`.
  TVQ_INFO(commands_log_target, "imported codexskin id={} version={} from={}", imported->id,
           imported->meta.version.value_or("none"), app::log_path(package));
  return std::move(*imported);
}

}  // namespace tvq::commands
