#pragma once
// Moving the skin store to another folder: every skin folder of the old
// store goes to the new one, by rename where the system allows it and by
// copy-then-remove where it does not (another drive). A name the new store
// already holds stays where it is. What is not a skin stays behind, and so
// does the old folder itself. Takes no lock against imports into either.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "records/skin_store_records.h"
#include "src/errors/manager_error.h"
#include "platform/file_moves.h"

namespace tvq::app {

// Whether two folders are the same, component by component, after a
// lexical clean-up (a trailing separator, ".", "x/..").
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);
// Whether `inner` lies strictly inside `outer`, by the same rule.
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Where a skin folder of the old store is after the move: its place in the
// new store, when it lay inside the old one and its theme.json is there now.
std::optional<std::filesystem::path> moved_skin_folder(const std::filesystem::path& skin,
                                                       const std::filesystem::path& from,
                                                       const std::filesystem::path& to);

// The tree itself: folders that are not links are walked, everything else
// (links included) goes through the system's file copy, which copies what a
// link points to. The first error ends the copy; what was copied stays.
std::expected<void, std::error_code> copy_dir_recursive(const std::filesystem::path& source,
                                                        const std::filesystem::path& target);

// The file steps of a migration; tests make one fail.
struct StoreMoveSteps {
  std::function<std::optional<platform::FileMoveError>(const std::filesystem::path&, const std::filesystem::path&)>
      rename_folder = platform::rename_folder;
  std::function<std::expected<void, std::error_code>(const std::filesystem::path&, const std::filesystem::path&)>
      copy_folder = copy_dir_recursive;
  std::function<std::optional<platform::FileMoveError>(const std::filesystem::path&)> remove_tree =
      platform::remove_tree;
};

// Internal "创建主题目录失败: {}" when `to` cannot be made; an old store
// that cannot be listed moves nothing and is no error. A failed copy ends
// the move with Internal "迁移 {} 失败: {}" (what moved before stays moved,
// a partial copy stays at the destination, where a second run skips it); a
// source that cannot be removed after its copy, "清理旧目录失败: {}".
std::expected<records::StoreMigration, errors::ManagerError> migrate_theme_store(const std::filesystem::path& from,
                                                                                 const std::filesystem::path& to,
                                                                                 const StoreMoveSteps& steps = {});

}  // namespace tvq::app
