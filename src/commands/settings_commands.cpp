/*
 * Loads, checks, saves and repairs the settings and provenance stores. Bodies take the data folder
 * as a parameter, and thin command wrappers read the arguments and answer the call. The writing
 * bodies hold the operation guard while they change a file, then recompute the health so that the
 * copy in the state matches the disk. The updater switch lives outside the settings file, so
 * saving or resetting the settings moves the switch first and turns it back when the save fails.
 */
#include "src/commands/settings_commands.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "logging/log.h"
#include "records/json_writer.h"
#include "src/app/windows/codex_self_update.h"
#include "src/app/codex_config/config_health.h"
#include "src/app/codex_config/config_restore.h"
#include "src/app/core/paths.h"
#include "src/app/core/provenance.h"
#include "src/app/core/settings_store.h"
#include "src/app/core/url_checks.h"
#include "src/app/core/url_redaction.h"
#include "src/commands/command_arguments.h"
#include "src/commands/command_log.h"
#include "src/commands/operation_guards.h"
#include "src/commands/proxy_check.h"
#include "src/errors/command_error.h"
#include "platform/durable_files.h"
#include "platform/process_info.h"

namespace tvq::commands {
namespace {

using records::AppSettings;
using records::CommandError;
using records::ConfigHealth;
using records::UpdateSource;

// Shared by reset and restore, so both refuse an unknown `which` in the same words.
constexpr std::string_view which_refusal = "配置类型必须是 settings 或 provenance";

CommandError internal(std::string text) {
  return errors::from_manager_error(errors::ManagerError::internal(std::move(text)));
}

// On Windows the official feed is reached through the automatic choice.
void fold_official_source(AppSettings& settings, const app::HostInfo& host) {
  // A stored `Official` becomes `Auto` here, while a custom source, or any source on another
  // platform, stays as it is.
  if (host.platform == app::Platform::Windows && settings.source == UpdateSource::Official) {
    settings.source = UpdateSource::Auto;
  }
}

// The custom source and proxy, normalised, or the refusal.
std::expected<void, CommandError> check_urls(AppSettings& settings, const app::HostInfo& host) {
  // The fold runs on the save path too, so an official choice sent on Windows is stored as `Auto`.
  fold_official_source(settings, host);
  // An address is checked and normalised only while its mode selects it; an inactive one is left
  // alone here and does not block the save.
  if (settings.source == UpdateSource::Custom) {
    auto checked = app::check_custom_source_url(settings.custom_url);
    if (!checked) {
      const std::string_view reason = app::rejection_text(checked.error());
      // The refused address is logged through `redact_url`, not as typed, because a URL can carry
      // credentials.
      TVQ_WARN(commands_log_target, "url_guard rejected custom source reason={} host={}", reason,
               app::redact_url(settings.custom_url));
      return std::unexpected(errors::from_manager_error(errors::ManagerError::engine(std::string(reason))));
    }
    // The checked text replaces the typed one, so the form that is saved is the form that passed.
    settings.custom_url = std::move(*checked);
  }
  if (settings.proxy_mode == records::ProxyMode::Custom) {
    auto checked = validate_proxy_url(settings.custom_proxy_url, proxy_purpose_settings);
    if (!checked) return std::unexpected(errors::from_manager_error(checked.error()));
    settings.custom_proxy_url = std::move(*checked);
  }
  return {};
}

// Looks at one store alone, so damage in the other one does not make a reset or restore count as
// failed.
std::string_view store_status(const ConfigHealth& health, app::ConfigStore store) {
  return store == app::ConfigStore::Settings ? health.settings_status : health.provenance_status;
}

// Saves the defaults, turning Codex's own updater back on first. When the
// save fails the switch goes back to what the settings still say.
std::expected<void, CommandError> reset_settings(state::ManagerState& state, const DataDir& data_dir) {
  // Read before anything changes, because the failure path below needs the value the file still
  // holds.
  const bool stored = app::load_settings(data_dir, state.host).settings.disable_codex_self_updates;
  AppSettings defaults = app::default_settings(state.host);
  fold_official_source(defaults, state.host);
  // Unlike `set_settings`, this sets the switch even when the stored value equals the default,
  // which brings it in line with the defaults whatever the file said.
  if (auto applied = app::set_codex_self_update_env(state.codex_self_update, defaults.disable_codex_self_updates);
      !applied) {
    return std::unexpected(errors::from_manager_error(applied.error()));
  }
  if (auto saved = app::save_settings(defaults, data_dir); !saved) {
    // If the file holds true and the default is false, a failed save sets the switch back to true;
    // equal values need no revert.
    if (stored != defaults.disable_codex_self_updates) app::revert_codex_self_update_env(state.codex_self_update, stored);
    return std::unexpected(errors::from_manager_error(saved.error()));
  }
  return {};
}

}  // namespace

// Folds on reading as well, so a stored official choice shows as `Auto` on Windows; the file
// itself is not rewritten.
AppSettings get_settings(const state::ManagerState& state, const DataDir& data_dir) {
  AppSettings settings = app::load_settings(data_dir, state.host).settings;
  fold_official_source(settings, state.host);
  return settings;
}

ConfigHealth get_config_health(state::ManagerState& state, const DataDir& data_dir) {
  ConfigHealth health = app::compute_config_health(data_dir, state.host);
  state.set_config_health(health);
  return health;
}

// Returns the settings as saved, which can differ from those passed in: on Windows an official
// source comes back as `Auto`, and an active custom address comes back normalised.
std::expected<AppSettings, CommandError> set_settings(state::ManagerState& state, const DataDir& data_dir,
                                                      AppSettings settings) {
  app::normalize_settings(settings, state.host);
  if (auto checked = check_urls(settings, state.host); !checked) return std::unexpected(checked.error());
  // The value on disk decides whether the switch has to move: with true stored and true requested
  // it is left alone.
  const bool stored = app::load_settings(data_dir, state.host).settings.disable_codex_self_updates;

  // Held until the function returns, so the switch, the save, a possible revert and the health
  // refresh all happen under it. The three writing bodies take the guard under this same kind.
  auto guard = acquire_operation_guard(state, records::OperationKind::SetInstallRoot);
  if (!guard) return std::unexpected(guard.error());

  const bool switched = settings.disable_codex_self_updates != stored;
  if (switched) {
    // The switch moves before the save, so a refusal here returns with the settings file
    // unwritten.
    if (auto applied = app::set_codex_self_update_env(state.codex_self_update, settings.disable_codex_self_updates);
        !applied) {
      return std::unexpected(errors::from_manager_error(applied.error()));
    }
  }
  if (auto saved = app::save_settings(settings, data_dir); !saved) {
    // The switch follows the saved settings; a switch the file does not
    // record would stay on (or off) behind the user's back.
    if (switched) app::revert_codex_self_update_env(state.codex_self_update, stored);
    return std::unexpected(errors::from_manager_error(saved.error()));
  }
  // The result is not needed here; the call refreshes the health kept in the state, since the file
  // has just changed.
  get_config_health(state, data_dir);
  TVQ_INFO(commands_log_target,
           "saved settings source={} windows_install_mode={} proxy_mode={} disable_codex_self_updates={}",
           records::update_source_text(settings.source), settings.windows_install_mode,
           records::proxy_mode_text(settings.proxy_mode), settings.disable_codex_self_updates);
  return settings;
}

std::expected<ConfigHealth, CommandError> reset_config(state::ManagerState& state, const DataDir& data_dir,
                                                       std::string_view which) {
  auto guard = acquire_operation_guard(state, records::OperationKind::SetInstallRoot);
  if (!guard) return std::unexpected(guard.error());

  // Parsed after the guard, so while the guard is refused even an unknown name gets the guard's
  // refusal and not this one.
  const auto store = app::parse_config_store(which);
  if (!store) return std::unexpected(internal(std::string(which_refusal)));
  if (*store == app::ConfigStore::Provenance) {
    // Provenance has no switch tied to it, so writing an empty store is the whole reset.
    if (auto saved = app::save_provenance(records::ProvenanceStore{}, data_dir); !saved) {
      return std::unexpected(errors::from_manager_error(saved.error()));
    }
  } else if (auto reset = reset_settings(state, data_dir); !reset) {
    return std::unexpected(reset.error());
  }
  TVQ_INFO(commands_log_target, "reset config which={}", which);

  ConfigHealth health = get_config_health(state, data_dir);
  // A save that reported success is still judged by reading the store again. If it counts as
  // corrupt the caller gets an error, yet the state already holds the fresh health.
  if (store_status(health, *store) == "corrupt") {
    return std::unexpected(internal(fmt::format("已重置 {}，但重新读取仍判定为损坏", which)));
  }
  return health;
}

std::expected<ConfigHealth, CommandError> restore_config_backup(state::ManagerState& state,
                                                                const DataDir& data_dir, std::string_view which) {
  auto guard = acquire_operation_guard(state, records::OperationKind::SetInstallRoot);
  if (!guard) return std::unexpected(guard.error());

  const auto store = app::parse_config_store(which);
  if (!store) return std::unexpected(internal(std::string(which_refusal)));
  const std::string_view file_name = app::config_store_file_name(*store);
  // Refused before the path is built, since the next step dereferences the folder.
  if (!data_dir) return std::unexpected(internal(fmt::format("无法定位 {} 数据目录", file_name)));

  auto restored = app::restore_backup_file(*data_dir / file_name, which, platform::current_process_id(),
                                           &platform::replace_file);
  if (!restored) return std::unexpected(internal(std::move(restored.error())));
  TVQ_INFO(commands_log_target, "restored config backup which={}", which);

  ConfigHealth health = get_config_health(state, data_dir);
  // A backup can be damaged itself, so a finished restore is an error when the store still reads
  // as corrupt. The restored file stays in place then.
  if (store_status(health, *store) == "corrupt") {
    return std::unexpected(internal(fmt::format("已从 .bak 还原 {}，但重新读取仍判定为损坏", which)));
  }
  return health;
}

namespace {

void answer_settings(ResponseChannel& response, const AppSettings& settings) {
  response.resolve(records::write_app_settings(settings, records::JsonStyle::compact));
}

// The rejection returns at once, so the channel gets exactly one answer.
void answer_health(ResponseChannel& response, const std::expected<ConfigHealth, CommandError>& health) {
  if (!health) return response.reject_error(health.error());
  response.resolve(records::write_config_health(*health));
}

}  // namespace

void get_settings_command(CommandCall& call, CommandContext& context) {
  answer_settings(call.response, get_settings(context.state, app::manager_data_dir()));
}

void set_settings_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"settings", PendingRecord<"struct AppSettings">>>(call);
  if (!args) return call.response.reject_text(args.error());
  // The argument arrives as a pending record because parsing it needs this host's default Codex
  // location, which only the context can supply.
  auto settings =
      records::read_app_settings_value(std::get<0>(*args).value, app::default_codex_location(context.state.host));
  // A record that does not parse is rejected as text naming the argument and the command, before
  // any settings are loaded or changed.
  if (!settings) return call.response.reject_text(invalid_args_text("settings", call.name, settings.error().message));
  auto saved = set_settings(context.state, app::manager_data_dir(), std::move(*settings));
  if (!saved) return call.response.reject_error(saved.error());
  answer_settings(call.response, *saved);
}

void get_config_health_command(CommandCall& call, CommandContext& context) {
  answer_health(call.response, get_config_health(context.state, app::manager_data_dir()));
}

void reset_config_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"which", std::string>>(call);
  if (!args) return call.response.reject_text(args.error());
  answer_health(call.response, reset_config(context.state, app::manager_data_dir(), std::get<0>(*args)));
}

void restore_config_backup_command(CommandCall& call, CommandContext& context) {
  auto args = read_arguments<Arg<"which", std::string>>(call);
  if (!args) return call.response.reject_text(args.error());
  answer_health(call.response, restore_config_backup(context.state, app::manager_data_dir(), std::get<0>(*args)));
}

}  // namespace tvq::commands
