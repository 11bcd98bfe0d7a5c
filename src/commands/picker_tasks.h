#pragma once
// The dialog tasks of the commands that ask the user for a file or folder.
// Each is a blocking task: the command future computes the starting folder,
// moves it into a closure and runs that with run_blocking; the task opens
// its dialog and waits for the answer on the pool thread, so the main loop
// and the workers keep running meanwhile. Cancel is never an error.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "records/release_records.h"
#include "src/app/core/host.h"
#include "src/errors/manager_error.h"
#include "platform/file_pickers.h"

namespace tvq::commands {

inline constexpr std::string_view skin_file_picker_title = "导入 Codex 主题包";
inline constexpr std::string_view install_dir_picker_title = "选择 Codex 安装位置";
inline constexpr std::string_view existing_install_picker_title = "选择已安装的 Codex 位置";
inline constexpr std::string_view app_picker_title = "选择 Codex 应用（Codex.app 或 ChatGPT.app）";
inline constexpr std::string_view store_dir_picker_title = "选择主题存储目录";
inline constexpr std::string_view package_file_picker_title = "选择从 GitHub Release 下载的 Codex 安装包";

// The skin package to import: its path, or nothing (cancel, or an entry
// that is not a local path).
std::optional<std::filesystem::path> pick_skin_file_task(platform::FilePickers& pickers);

// A folder for win_pick_install_dir (install_dir_picker_title) or
// win_pick_existing_install (existing_install_picker_title): its text, or
// nothing on cancel. An entry that is not a local path fails Internal
// "读取选择的文件夹失败: {}".
std::expected<std::optional<std::string>, errors::ManagerError> pick_folder_task(
    platform::FilePickers& pickers, std::string_view title, std::optional<std::filesystem::path> starting_folder);

// The Codex application (on macOS a bundle is chosen as a file): its text,
// or nothing on cancel. An entry that is not a local path fails Internal
// "读取选择的应用失败: {}".
std::expected<std::optional<std::string>, errors::ManagerError> pick_app_task(
    platform::FilePickers& pickers, std::optional<std::filesystem::path> applications_dir);

// The new skin store folder, starting at the current one: its path, or
// nothing (cancel, or an entry that is not a local path).
std::optional<std::filesystem::path> pick_store_dir_task(platform::FilePickers& pickers,
                                                         std::optional<std::filesystem::path> store_dir);

// Inspects the chosen package for the platform and architecture the
// command captured and turns it into the selection the front end gets;
// its error is the task's error, unchanged.
using LocalPackageReader =
    std::function<std::expected<records::LocalPackageSelection, errors::ManagerError>(const std::filesystem::path&)>;

// The package dialog of `platform` ("Codex MSIX" on Windows, "Codex DMG /
// ZIP" elsewhere).
platform::PickRequest package_file_request(app::Platform platform, std::optional<std::filesystem::path> downloads_dir);

// Nothing on cancel or an entry that is not a local path; otherwise what
// `read_package` makes of the chosen file.
std::expected<std::optional<records::LocalPackageSelection>, errors::ManagerError> pick_package_file_task(
    platform::FilePickers& pickers, app::Platform platform, std::optional<std::filesystem::path> downloads_dir,
    const LocalPackageReader& read_package);

}  // namespace tvq::commands
