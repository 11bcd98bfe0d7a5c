/*
 * Each task here builds a dialog request with request_of, runs it through pick_path, which blocks
 * the calling thread until the user answers, and then reduces the three-way PickedPath to what its
 * command needs. Tasks that return a path go through path_or_nothing and lose the reason of a
 * failed conversion; tasks that return text go through text_or_error and keep it. The package task
 * goes one step further and hands the path to the caller's reader.
 */
#include "src/commands/picker_tasks.h"

#include <utility>

#include <fmt/format.h>

#include "src/app/core/file_url.h"
#include "common/utf8.h"
#include "src/commands/file_picker_bridge.h"
#include "platform/path_text.h"

namespace tvq::commands {
namespace {

using PickedPath = std::optional<std::expected<std::filesystem::path, std::string>>;

// Nothing on cancel; otherwise the entry converted into a local path.
PickedPath pick_path(platform::FilePickers& pickers, platform::PickRequest request) {
  const auto entry = wait_for_pick(pickers, std::move(request));
  if (!entry) return std::nullopt;
  return app::picked_entry_path(*entry);
}

// A path that is not valid Unicode is shown with replacement characters.
std::string path_text(const std::filesystem::path& path) {
  return common::utf8_lossy(platform::path_to_utf8(path));
}

// Cancel and a failed conversion both come out as nothing, and the error text is dropped, so a
// caller that must tell them apart needs text_or_error. The outer optional is tested first because
// the inner result exists only when it is set.
std::optional<std::filesystem::path> path_or_nothing(PickedPath picked) {
  if (!picked || !*picked) return std::nullopt;
  return std::move(**picked);
}

// The format arrives as a parameter, so fmt cannot check it at compile time: it must be a valid
// format string for one string argument, or fmt throws when a pick fails. With "读取选择的应用失败: {}" and
// the error "x", the message is "读取选择的应用失败: x".
std::expected<std::optional<std::string>, errors::ManagerError> text_or_error(PickedPath picked,
                                                                              std::string_view failure_format) {
  if (!picked) return std::nullopt;
  if (!*picked) {
    return std::unexpected(errors::ManagerError::internal(fmt::format(fmt::runtime(failure_format), picked->error())));
  }
  return path_text(**picked);
}

// The title is copied, so the request does not depend on the caller's view. Filters start empty; a
// task that wants them sets them afterwards.
platform::PickRequest request_of(platform::PickKind kind, std::string_view title,
                                 std::optional<std::filesystem::path> starting_folder) {
  return {.kind = kind, .title = std::string(title), .filters = {}, .starting_folder = std::move(starting_folder)};
}

}  // namespace

std::optional<std::filesystem::path> pick_skin_file_task(platform::FilePickers& pickers) {
  auto request = request_of(platform::PickKind::OpenFile, skin_file_picker_title, std::nullopt);
  request.filters = {{.name = "Codex Skin", .extensions = {"codexskin", "zip"}}};
  return path_or_nothing(pick_path(pickers, std::move(request)));
}

std::expected<std::optional<std::string>, errors::ManagerError> pick_folder_task(
    platform::FilePickers& pickers, std::string_view title, std::optional<std::filesystem::path> starting_folder) {
  return text_or_error(pick_path(pickers, request_of(platform::PickKind::Folder, title, std::move(starting_folder))),
                       "读取选择的文件夹失败: {}");
}

std::expected<std::optional<std::string>, errors::ManagerError> pick_app_task(
    platform::FilePickers& pickers, std::optional<std::filesystem::path> applications_dir) {
  return text_or_error(
      pick_path(pickers, request_of(platform::PickKind::OpenFile, app_picker_title, std::move(applications_dir))),
      "读取选择的应用失败: {}");
}

std::optional<std::filesystem::path> pick_store_dir_task(platform::FilePickers& pickers,
                                                         std::optional<std::filesystem::path> store_dir) {
  return path_or_nothing(
      pick_path(pickers, request_of(platform::PickKind::Folder, store_dir_picker_title, std::move(store_dir))));
}

platform::PickRequest package_file_request(app::Platform platform, std::optional<std::filesystem::path> downloads_dir) {
  auto request = request_of(platform::PickKind::OpenFile, package_file_picker_title, std::move(downloads_dir));
  // Every platform other than Windows takes the second branch, not just macOS.
  if (platform == app::Platform::Windows) {
    request.filters = {{.name = "Codex MSIX", .extensions = {"msix"}}};
  } else {
    request.filters = {{.name = "Codex DMG / ZIP", .extensions = {"dmg", "zip"}}};
  }
  return request;
}

std::expected<std::optional<records::LocalPackageSelection>, errors::ManagerError> pick_package_file_task(
    platform::FilePickers& pickers, app::Platform platform, std::optional<std::filesystem::path> downloads_dir,
    const LocalPackageReader& read_package) {
  const auto path = path_or_nothing(pick_path(pickers, package_file_request(platform, std::move(downloads_dir))));
  if (!path) return std::nullopt;
  // Reached only with a local path, and still on the thread that waited for the dialog, so the
  // reader may block too.
  auto selection = read_package(*path);
  if (!selection) return std::unexpected(std::move(selection.error()));
  return std::move(*selection);
}

}  // namespace tvq::commands
