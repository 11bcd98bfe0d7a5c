#pragma once
// The bodies of `manager_check_update` and `manager_install_update`. They
// read nothing themselves: the caller passes the settings as loaded, the
// updater configuration and the seams, so each call acts on the feed's
// current answer and nothing survives it.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/shell_records.h"
#include "records/settings_records.h"
#include "src/app/self_update/manager_feed_override.h"
#include "src/app/self_update/manager_updater.h"
#include "src/app/core/oplock.h"
#include "src/errors/manager_error.h"
#include "platform/program_file.h"

namespace tvq::commands {

inline constexpr std::string_view manager_update_changed_text =
    "管理器更新内容已变化，请重新检查后再确认。";
inline constexpr std::string_view no_manager_update_text = "No manager update is available.";

struct ManagerUpdateContext {
  records::AppSettings settings;
  app::UpdaterConfig config;
  // The refusal text while an operation runs here or another manager
  // instance holds the operation lock; nothing when the way is free.
  std::function<std::optional<std::string>()> operation_busy;
  // A fresh, empty folder for the download, private to this user; the
  // command removes it.
  std::function<std::expected<std::filesystem::path, errors::ManagerError>()> make_download_dir;
  // Puts the verified package, still held open, to work: in place of the
  // running program, or (Windows) handed to the setup program as this
  // process ends.
  std::function<std::expected<void, std::string>(const platform::PackageFile&)> install;
};

// The proxy the settings ask for. `system`: the environment's; `direct`:
// none; `custom`: `customProxyUrl` once the shared proxy check passed it (its
// refusal is the error, unchanged).
std::expected<app::ManagerUpdaterBuilder, errors::ManagerError> build_manager_updater(
    const records::AppSettings& settings);

// The lock's refusal text while an operation runs in this process or
// another instance holds the operation-lock file.
std::function<std::optional<std::string>()> operation_busy_check(app::OperationLock lock);

// The program's seams: busy while `lock` says so (or poisoned); the
// download folder is a staging folder (the data folder's, else the user's
// private runtime folder's); the install is platform::install_manager_package
// for the program file the process was started from. The feed and key are the build's unless
// `feed` replaces them.
ManagerUpdateContext program_manager_update_context(records::AppSettings settings, app::OperationLock lock,
                                                    const std::optional<app::ManagerFeedOverride>& feed = {});

std::expected<std::optional<records::ManagerUpdateInfo>, errors::ManagerError> manager_check_update(
    const ManagerUpdateContext& context);

// Answers once the new program is in place; the front end then restarts it.
std::expected<void, errors::ManagerError> manager_install_update(const ManagerUpdateContext& context,
                                                                 std::string_view expected_version,
                                                                 std::string_view expected_current_version);

}  // namespace tvq::commands
