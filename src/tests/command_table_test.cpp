/*
 * Holds the command table to a hand-written list of 104 names and kinds, in both directions.
 * Walking the table shows that it has nothing the list lacks and that each entry carries the
 * handler for its kind; looking up each listed name through find_command shows that none is
 * missing. A second test gives find_command near misses and names that begin other names, to hold
 * it to whole-name matching. A command that is added, dropped or changes kind needs the list, and
 * where they shift the counts, changed along with the table.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "src/commands/command_table.h"

namespace {

using tvq::commands::CommandKind;
using tvq::commands::find_command;

constexpr auto S = CommandKind::Sync;
constexpr auto A = CommandKind::Async;

// The whole command surface: every name with its kind.
const std::map<std::string, CommandKind> surface = {
    {"frontend_ready", S}, {"frontend_failed", S}, {"log_frontend_error", S}, {"confirm_quit", S},
    {"set_window_mode", S}, {"set_autostart", S}, {"get_autostart", S}, {"open_url", S},
    {"open_codex_home", S}, {"open_logs_dir", S}, {"get_diagnostics", S}, {"get_host_architecture", S},
    {"get_settings", S}, {"set_settings", S}, {"get_config_health", S}, {"reset_config", S},
    {"restore_config_backup", S}, {"begin_operation", S}, {"arm_destructive", S}, {"end_operation", S},
    {"get_operation_snapshot", S}, {"get_paused_operation_snapshot", S}, {"get_operation_completion", S},
    {"retry_ancillary", S}, {"win_status", A}, {"win_plan_update", A}, {"win_stage_update", A},
    {"win_auto_stage_update", A}, {"win_perform_update", A}, {"win_install_historical_release", A},
    {"win_uninstall", A}, {"win_adopt", A}, {"win_adopt_path", S}, {"win_pick_existing_install", A},
    {"win_default_install_root", S}, {"win_pick_install_dir", A}, {"win_set_install_root", A},
    {"win_reset_install_root", A}, {"win_pause_download", S}, {"win_cancel_download", S},
    {"win_discard_download", S}, {"win_launch_codex", A}, {"win_restart_codex", A}, {"mac_status", S},
    {"mac_plan_update", A}, {"mac_stage_update", A}, {"mac_perform_update", A}, {"mac_install", A},
    {"mac_install_historical_release", A}, {"mac_uninstall", A}, {"mac_adopt", S}, {"mac_adopt_path", S},
    {"mac_pick_existing_install", A}, {"mac_pause_download", S}, {"mac_cancel_download", S},
    {"mac_discard_download", S}, {"mac_launch_codex", A}, {"mac_restart_codex", A},
    {"historical_release_catalog", A}, {"historical_pick_local_package", A}, {"manager_check_update", A},
    {"manager_install_update", A}, {"codex_config_get", S}, {"codex_config_validate", S},
    {"codex_config_save_raw", S}, {"codex_config_save_basic", S}, {"codex_config_restore_backup", S},
    {"codex_config_set_api_key", S}, {"codex_config_delete_api_key", S}, {"codex_config_upsert_mcp", S},
    {"codex_config_delete_mcp", S}, {"codex_config_set_image_generation_api_key", S},
    {"codex_config_delete_image_generation_api_key", S}, {"codex_config_fetch_models", A},
    {"codex_config_fetch_image_models", A}, {"quorix_status", A}, {"quorix_install", A}, {"quorix_start", A},
    {"quorix_sync", A}, {"quorix_save", A}, {"quorix_restore", A}, {"quorix_select_route", A},
    {"quorix_remove_model", A}, {"quorix_check_route", A}, {"quorix_connect_zorv", A},
    {"quorix_connect_zorv_oauth", A}, {"quorix_disconnect_zorv", A}, {"codex_theme_list", S},
    {"codex_theme_status", A}, {"codex_theme_catalog", A}, {"codex_theme_catalog_preview", A},
    {"codex_theme_install_online", A}, {"codex_theme_import", A}, {"codex_theme_import_path", A},
    {"codex_theme_preview", S}, {"codex_theme_delete", S}, {"codex_theme_keep", S}, {"codex_theme_apply", A},
    {"codex_theme_try_on", A}, {"codex_theme_try_on_restart", A}, {"codex_theme_cancel", A},
    {"codex_theme_off", A}, {"codex_theme_open_store", S}, {"codex_theme_pick_store_dir", A},
};

TEST(CommandTable, HoldsExactlyTheSurfaceWithItsKinds) {
  // A std::map silently drops a repeated key, so a name listed twice above would leave fewer than
  // 104 here.
  ASSERT_EQ(surface.size(), 104u);
  const auto table = tvq::commands::command_table();
  // A wrong size does not end the test, so the loop below can still name the entry that should not
  // be there.
  EXPECT_EQ(table.size(), 104u);
  std::size_t sync = 0;
  for (const auto& entry : table) {
    // The map's default comparison needs a real std::string key, hence the copy.
    const auto it = surface.find(std::string(entry.name));
    // Fatal, because the next check dereferences the iterator.
    ASSERT_NE(it, surface.end()) << entry.name;
    EXPECT_EQ(entry.kind, it->second) << entry.name;
    // The handler of the entry's kind, and only that one.
    EXPECT_EQ(entry.sync != nullptr, entry.kind == S) << entry.name;
    // Taken with the check above, a Sync entry must have `sync` set and `async` null, and an Async
    // entry the reverse.
    EXPECT_EQ(entry.async != nullptr, entry.kind == A) << entry.name;
    if (entry.kind == S) ++sync;
  }
  // 51 synchronous entries out of 104 leave 53 asynchronous ones.
  EXPECT_EQ(sync, 51u);
  for (const auto& [name, kind] : surface) {
    // A table that repeated one name and lost another would still count 104 known entries; looking
    // up from the list's side exposes the lost one.
    const auto* entry = find_command(name);
    ASSERT_NE(entry, nullptr) << name;
    EXPECT_EQ(entry->name, name);
  }
}

TEST(CommandTable, MatchesNamesExactly) {
  // Changed case, outer blanks, one letter too few or too many, the empty name, bare prefixes and
  // a trailing newline must each miss.
  for (const char* name : {"Get_settings", "GET_SETTINGS", " get_settings", "get_settings ", "get_setting",
                           "get_settingsx", "", "win_", "mac_adopt_", "get_settings\n"}) {
    // The quotes make a leading or trailing blank visible in the failure text.
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
  // Names that are prefixes of others are told apart.
  for (const char* name : {"mac_adopt", "mac_adopt_path", "win_adopt", "win_adopt_path", "codex_theme_try_on",
                           "codex_theme_try_on_restart", "codex_theme_import", "codex_theme_import_path",
                           "codex_theme_catalog", "codex_theme_catalog_preview", "quorix_connect_zorv",
                           "quorix_connect_zorv_oauth"}) {
    const auto* entry = find_command(name);
    ASSERT_NE(entry, nullptr) << name;
    // A non-null result is not enough: a lookup that stopped at a prefix could answer
    // "mac_adopt_path" with the entry of "mac_adopt".
    EXPECT_EQ(entry->name, name);
  }
  // A name with an embedded NUL is not its prefix.
  EXPECT_EQ(find_command(std::string_view("get_settings\0", 13)), nullptr);
}

}  // namespace
