/*
 * Connects the page with the desktop: start at login, opening folders and links, and logging the
 * page's own errors. The folder commands each work out a path and share `open_folder`, which
 * creates the folder, logs it when asked and opens it. A refusal from the system becomes an
 * internal manager error whose text says which action failed. No state is kept here; the commands
 * work through the services in the context.
 */
#include "src/commands/shell_commands.h"

#include <fmt/format.h>

#include <filesystem>
#include <optional>
#include <string>

#include "logging/log.h"
#include "src/app/core/log_text.h"
#include "src/app/shell/frontend_error_log.h"
#include "src/app/core/paths.h"
#include "src/app/core/settings_store.h"
#include "src/app/skins/skin_store.h"
#include "src/app/core/url_checks.h"
#include "src/app/core/url_redaction.h"
#include "src/commands/argument_readers.h"
#include "src/commands/command_arguments.h"
#include "src/commands/command_log.h"
#include "src/commands/respond.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"

namespace tvq::commands {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;

// Builds a failed outcome ready for `respond_with`, so both autostart commands report alike:
// `denied` becomes `autostart: denied`.
std::expected<void, ManagerError> autostart_failure(const std::string& text) {
  return std::unexpected(ManagerError::internal(fmt::format("autostart: {}", text)));
}

// The texts for one `open_folder` call. They are views, so the text behind them must outlive the
// call, as string literals do.
struct FolderOpening {
  std::string_view missing;  // the folder cannot be located
  std::string_view action;   // the info line, before the folder; none when empty
  std::string_view refused;  // the system refused to open it, before its words
};

// A folder that does not exist yet is created first; when that fails the
// opener's own refusal says what is wrong.
std::expected<void, ManagerError> open_folder(CommandContext& context, const std::optional<fs::path>& folder,
                                              const FolderOpening& opening) {
  // With no path there is nothing to create or open, so this returns before anything is logged.
  if (!folder) return std::unexpected(ManagerError::internal(std::string(opening.missing)));
  std::error_code ignored;
  fs::create_directories(*folder, ignored);
  // Logged before the attempt, so the path is on record even when the system refuses to open it.
  if (!opening.action.empty()) TVQ_INFO(commands_log_target, "{} path={}", opening.action, app::log_path(*folder));
  auto opened = context.app.opener.open_path(*folder);
  if (!opened) return std::unexpected(ManagerError::internal(fmt::format("{}: {}", opening.refused, opened.error())));
  return {};
}

// Drops the reason the folder could not be found; the caller's `missing` text is reported in its
// place.
std::optional<fs::path> log_folder() {
  auto folder = platform::app_log_folder();
  if (!folder) return std::nullopt;
  return *folder;
}

}  // namespace

void get_autostart_command(CommandCall& call, CommandContext& context) {
  auto enabled = context.app.autostart.is_enabled();
  if (!enabled) return respond_with(call.response, autostart_failure(enabled.error()));
  respond_value(call.response, *enabled);
}

void set_autostart_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"enabled", bool>>(call);
  if (!args) return call.response.reject_text(args.error());
  const auto& [enabled] = *args;
  auto changed = context.app.autostart.set_enabled(enabled);
  if (!changed) return respond_with(call.response, autostart_failure(changed.error()));
  // Success carries no value, and the new state is not read back; `get_autostart_command` is the
  // way to query it.
  respond_with(call.response, std::expected<void, ManagerError>{});
}

void open_logs_dir_command(CommandCall& call, CommandContext& context) {
  respond_with(call.response, open_folder(context, log_folder(),
                                          {"无法定位日志目录", "open logs dir", "打开日志目录失败"}));
}

void open_codex_home_command(CommandCall& call, CommandContext& context) {
  respond_with(call.response, open_folder(context, app::codex_home(),
                                          {"无法定位 Codex 数据目录", "open Codex home", "打开 Codex 数据目录失败"}));
}

void codex_theme_open_store_command(CommandCall& call, CommandContext& context) {
  // The settings are loaded anew on each call, because the store's folder is derived from them.
  auto store = app::theme_store_dir(app::load_settings(app::manager_data_dir(), context.state.host).settings);
  if (!store) return reject_manager_error(call.response, store.error());
  // The folder is known at this point, so the empty `missing` text is not used, and the empty
  // `action` keeps the log line out.
  respond_with(call.response, open_folder(context, *store, {"", "", "打开主题目录失败"}));
}

void open_url_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"url", std::string>>(call);
  if (!args) return call.response.reject_text(args.error());
  const auto& [url] = *args;
  // Checked before the address is logged or handed to the system, so a rejected one reaches
  // neither.
  if (auto checked = app::check_external_url(url); !checked) {
    return reject_manager_error(call.response, ManagerError::internal(std::string(app::rejection_text(checked.error()))));
  }
  // Only the log gets the redacted form; the opener receives the address as it was given.
  TVQ_INFO(commands_log_target, "open external URL host={}", app::redact_url(url));
  auto opened = context.app.opener.open_url(url);
  if (!opened) {
    return reject_manager_error(call.response, ManagerError::internal(fmt::format("打开链接失败: {}", opened.error())));
  }
  respond_with(call.response, std::expected<void, ManagerError>{});
}

void log_frontend_error_command(CommandCall& call, CommandContext&) {
  auto args = read_arguments<Arg<"payload", records::FrontendErrorPayload>>(call);
  if (!args) return call.response.reject_text(args.error());
  const auto& [payload] = *args;
  // The message goes in as an argument and not as the format string, so braces in the page's text
  // are not taken for placeholders.
  TVQ_ERROR(commands_log_target, "{}", app::frontend_error_message(payload));
  respond_with(call.response, std::expected<void, ManagerError>{});
}

}  // namespace tvq::commands
