/*
 * Maps a command name to its handler and to the way it is run, synchronous or asynchronous. The
 * entries are written grouped by topic, then copied and sorted at compile time into by_length,
 * which is what find_command searches and command_table hands out. The sorted copy is constant and
 * has static storage, so lookups need no lock and no start-up step, and the pointers and spans
 * given out stay valid for the whole run. The sort order, the duplicate check and the lookup
 * depend on one another: a change to shorter must be matched in the other two.
 */
#include "src/commands/command_table.h"

#include <algorithm>
#include <array>
#include <string>

#include "src/commands/ancillary_retry_command.h"
#include "src/commands/argument_readers.h"
#include "src/commands/catalog_commands.h"
#include "src/commands/codex_config_commands.h"
#include "src/commands/command_arguments.h"
#include "src/commands/diagnostics.h"
#include "src/commands/historical_release_commands.h"
#include "src/commands/install_root_commands.h"
#include "src/commands/launch_commands.h"
#include "src/commands/mac_commands.h"
#include "src/commands/mac_historical_install_command.h"
#include "src/commands/mac_install_commands.h"
#include "src/commands/mac_update_commands.h"
#include "src/commands/manager_update_commands.h"
#include "src/commands/operation_commands.h"
#include "src/commands/quit_command.h"
#include "src/commands/routing_commands.h"
#include "src/commands/settings_commands.h"
#include "src/commands/shell_commands.h"
#include "src/commands/skin_runtime_commands.h"
#include "src/commands/skin_store_commands.h"
#include "src/commands/win_perform_command.h"
#include "src/commands/win_status_commands.h"
#include "src/commands/win_uninstall_command.h"
#include "src/commands/win_update_commands.h"
#include "src/commands/wrappers.h"

namespace tvq::commands {
namespace {

// Sets the kind together with the matching handler and leaves the other handler null. Whoever runs
// an entry must therefore go by its kind before calling through either pointer.
constexpr CommandEntry sync(std::string_view name, SyncHandler handler) {
  return {name, CommandKind::Sync, handler, nullptr};
}
// The counterpart for handlers that return an awaitable, such as
// codex_config_fetch_models_command; here the synchronous slot is the null one.
constexpr CommandEntry async(std::string_view name, AsyncHandler handler) {
  return {name, CommandKind::Async, nullptr, handler};
}

// The order here is for the reader only, as lookup uses the sorted copy, so a new command can go
// into the group it belongs to. command_count has to change with the list: one entry too many does
// not compile, while a list that is too short is filled up with default entries. The name is
// matched byte for byte against the one asked for, so renaming an entry changes what callers must
// send, whatever its handler is called.
constexpr std::array<CommandEntry, command_count> entries = {
    // Front end, window and shell
    sync("frontend_ready", &frontend_ready_command),
    sync("frontend_failed", &frontend_failed_command),
    sync("log_frontend_error", &log_frontend_error_command),
    sync("confirm_quit", &confirm_quit_command),
    sync("set_window_mode", &set_window_mode_command),
    sync("set_autostart", &set_autostart_command),
    sync("get_autostart", &get_autostart_command),
    sync("open_url", &open_url_command),
    sync("open_codex_home", &open_codex_home_command),
    sync("open_logs_dir", &open_logs_dir_command),
    sync("get_diagnostics", &get_diagnostics_command),
    sync("get_host_architecture", &get_host_architecture_command),
    // Settings and configuration health
    sync("get_settings", &get_settings_command),
    sync("set_settings", &set_settings_command),
    sync("get_config_health", &get_config_health_command),
    sync("reset_config", &reset_config_command),
    sync("restore_config_backup", &restore_config_backup_command),
    // Operation tokens, snapshots and completions
    sync("begin_operation", &begin_operation_command),
    sync("arm_destructive", &arm_destructive_command),
    sync("end_operation", &end_operation_command),
    sync("get_operation_snapshot", &get_operation_snapshot_command),
    sync("get_paused_operation_snapshot", &get_paused_operation_snapshot_command),
    sync("get_operation_completion", &get_operation_completion_command),
    sync("retry_ancillary", &retry_ancillary_command),
    // Windows install and update
    async("win_status", &win_status_command),
    async("win_plan_update", &win_plan_update_command),
    async("win_stage_update", &win_stage_update_command),
    async("win_auto_stage_update", &win_auto_stage_update_command),
    async("win_perform_update", &win_perform_update_command),
    async("win_install_historical_release", &win_install_historical_release_command),
    async("win_uninstall", &win_uninstall_command),
    async("win_adopt", &win_adopt_command),
    sync("win_adopt_path", &win_adopt_path_command),
    async("win_pick_existing_install", &win_pick_existing_install_command),
    sync("win_default_install_root", &win_default_install_root_command),
    async("win_pick_install_dir", &win_pick_install_dir_command),
    async("win_set_install_root", &win_set_install_root_command),
    async("win_reset_install_root", &win_reset_install_root_command),
    sync("win_pause_download", &win_pause_download_command),
    sync("win_cancel_download", &win_cancel_download_command),
    sync("win_discard_download", &win_discard_download_command),
    async("win_launch_codex", &win_launch_codex_command),
    async("win_restart_codex", &win_restart_codex_command),
    // macOS install and update, historical releases
    sync("mac_status", &mac_status_command),
    async("mac_plan_update", &mac_plan_update_command),
    async("mac_stage_update", &mac_stage_update_command),
    async("mac_perform_update", &mac_perform_update_command),
    async("mac_install", &mac_install_command),
    async("mac_install_historical_release", &mac_install_historical_release_command),
    async("mac_uninstall", &mac_uninstall_command),
    sync("mac_adopt", &mac_adopt_command),
    sync("mac_adopt_path", &mac_adopt_path_command),
    async("mac_pick_existing_install", &mac_pick_existing_install_command),
    sync("mac_pause_download", &mac_pause_download_command),
    sync("mac_cancel_download", &mac_cancel_download_command),
    sync("mac_discard_download", &mac_discard_download_command),
    async("mac_launch_codex", &mac_launch_codex_command),
    async("mac_restart_codex", &mac_restart_codex_command),
    async("historical_release_catalog", &historical_release_catalog_command),
    async("historical_pick_local_package", &historical_pick_local_package_command),
    // Manager self-update
    async("manager_check_update", &manager_check_update_command),
    async("manager_install_update", &manager_install_update_command),
    // Codex configuration
    sync("codex_config_get", &codex_config_get_command),
    sync("codex_config_validate", &codex_config_validate_command),
    sync("codex_config_save_raw", &codex_config_save_raw_command),
    sync("codex_config_save_basic", &codex_config_save_basic_command),
    sync("codex_config_restore_backup", &codex_config_restore_backup_command),
    sync("codex_config_set_api_key", &codex_config_set_api_key_command),
    sync("codex_config_delete_api_key", &codex_config_delete_api_key_command),
    sync("codex_config_upsert_mcp", &codex_config_upsert_mcp_command),
    sync("codex_config_delete_mcp", &codex_config_delete_mcp_command),
    sync("codex_config_set_image_generation_api_key", &codex_config_set_image_generation_api_key_command),
    sync("codex_config_delete_image_generation_api_key", &codex_config_delete_image_generation_api_key_command),
    async("codex_config_fetch_models", &codex_config_fetch_models_command),
    async("codex_config_fetch_image_models", &codex_config_fetch_image_models_command),
    // Routing component
    async("quorix_status", &quorix_status_command),
    async("quorix_install", &quorix_install_command),
    async("quorix_start", &quorix_start_command),
    async("quorix_sync", &quorix_sync_command),
    async("quorix_save", &quorix_save_command),
    async("quorix_restore", &quorix_restore_command),
    async("quorix_select_route", &quorix_select_route_command),
    async("quorix_remove_model", &quorix_remove_model_command),
    async("quorix_check_route", &quorix_check_route_command),
    async("quorix_connect_zorv", &quorix_connect_zorv_command),
    async("quorix_connect_zorv_oauth", &quorix_connect_zorv_oauth_command),
    async("quorix_disconnect_zorv", &quorix_disconnect_zorv_command),
    // Skins
    sync("codex_theme_list", &codex_theme_list_command),
    async("codex_theme_status", &codex_theme_status_command),
    async("codex_theme_catalog", &codex_theme_catalog_command),
    async("codex_theme_catalog_preview", &codex_theme_catalog_preview_command),
    async("codex_theme_install_online", &codex_theme_install_online_command),
    async("codex_theme_import", &codex_theme_import_command),
    async("codex_theme_import_path", &codex_theme_import_path_command),
    sync("codex_theme_preview", &codex_theme_preview_command),
    sync("codex_theme_delete", &codex_theme_delete_command),
    sync("codex_theme_keep", &codex_theme_keep_command),
    async("codex_theme_apply", &codex_theme_apply_command),
    async("codex_theme_try_on", &codex_theme_try_on_command),
    async("codex_theme_try_on_restart", &codex_theme_try_on_restart_command),
    async("codex_theme_cancel", &codex_theme_cancel_command),
    async("codex_theme_off", &codex_theme_off_command),
    sync("codex_theme_open_store", &codex_theme_open_store_command),
    async("codex_theme_pick_store_dir", &codex_theme_pick_store_dir_command),
};

// Orders by length and only then by text. So open_url (8) comes before win_adopt (9) although w
// sorts after o anyway, and win_adopt also comes before mac_status (10), which plain alphabetical
// order would put first. Among names of equal length, mac_adopt precedes win_adopt. Handlers and
// kinds play no part, so two entries with the same name count as equal.
constexpr bool shorter(const CommandEntry& a, const CommandEntry& b) {
  return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
}

// Lookup by length first: a name selects the few candidates of its length
// and compares only those, with no table built at run time.
constexpr auto by_length = [] {
  // Sorts a copy because entries is constant. The lambda runs during compilation, which std::sort
  // allows since C++20, so names and handlers must stay usable in constant expressions.
  auto sorted = entries;
  std::sort(sorted.begin(), sorted.end(), shorter);
  return sorted;
}();

// Comparing neighbours is enough only because the array is sorted: equal names have equal lengths
// and end up side by side. On the unsorted entries a repeat in another group would be missed.
// Without this check a repeated name would compile, and find_command would return just one of the
// two entries.
static_assert(std::adjacent_find(by_length.begin(), by_length.end(), [](const auto& a, const auto& b) {
                return a.name == b.name;
              }) == by_length.end(),
              "a command name is listed twice");

}  // namespace

// Finds the exact name or returns null; case and length both have to match. For win_adopt the
// search starts at the first name of nine characters, mac_adopt, passes over it and matches the
// next one. An unknown name of nine characters is compared with those two, then the loop meets
// mac_status with ten and stops. The caller does not own the result, which points into by_length.
const CommandEntry* find_command(std::string_view name) {
  // The binary search compares lengths alone, which is valid because length is the first sort key.
  // It gives the first entry that is at least as long as the name, so that entry may already be
  // too long, or be the end when the name is longer than all of them.
  const auto first = std::lower_bound(by_length.begin(), by_length.end(), name.size(),
                                      [](const CommandEntry& entry, std::size_t size) { return entry.name.size() < size; });
  // The end has to be tested before the length is read, since the search may have returned it. The
  // length test then closes the run of candidates.
  for (auto it = first; it != by_length.end() && it->name.size() == name.size(); ++it) {
    if (it->name == name) return &*it;
  }
  return nullptr;
}

// Gives the entries in lookup order, shortest name first, not in the topic groups they are written
// in.
std::span<const CommandEntry> command_table() { return by_length; }

}  // namespace tvq::commands
