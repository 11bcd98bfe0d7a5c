/*
 * Moves skins from one store folder to another and answers where a path lies or ends up. The
 * migration lists the old store, keeps the entries that load as skins and passes each to
 * move_skin, which works through the steps it was given. The path questions compare cleaned text
 * without touching the disk, except moved_skin_folder, which also looks for the result and so is
 * meant to be asked after the move.
 */
#include "src/app/skins/skin_store_migration.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "codex-theme-engine/src/theme.h"
#include "common/utf8.h"
#include "platform/file_entries.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;

std::string shown(const fs::path& path) { return common::utf8_lossy(platform::path_to_utf8(path)); }

// The entries as listed before anything moves out from under the listing;
// one that cannot be read is left out. Nothing for a folder that cannot be
// listed.
std::vector<fs::path> listed_entries(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
  return entries;
}

// Moves one skin folder into place; an error ends the migration.
std::expected<void, ManagerError> move_skin(const fs::path& source, const fs::path& destination,
                                            const StoreMoveSteps& steps) {
  // An empty optional means the rename worked; an error of any kind leads to the copy, not just
  // one about different drives.
  if (!steps.rename_folder(source, destination)) return {};
  if (auto copied = steps.copy_folder(source, destination); !copied) {
    return std::unexpected(ManagerError::internal(fmt::format("迁移 {} 失败: {}", shown(source), copied.error().message())));
  }
  // Reached only after the whole copy succeeded, so a failed copy leaves the old skin in place.
  if (auto failed = steps.remove_tree(source)) {
    return std::unexpected(ManagerError::internal(fmt::format("清理旧目录失败: {}", failed->message)));
  }
  return {};
}

fs::path cleaned(const fs::path& path) {
  // "a/./b/../c/" becomes "a/c/" here and "a/c" after the next step; a bare root keeps its
  // separator.
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

bool same_folder(const fs::path& a, const fs::path& b) { return cleaned(a) == cleaned(b); }

bool lies_inside(const fs::path& inner, const fs::path& outer) {
  const fs::path in = cleaned(inner);
  const fs::path out = cleaned(outer);
  auto i = in.begin();
  for (auto o = out.begin(); o != out.end(); ++o, ++i) {
    // Comparing whole components keeps "a/bc" from counting as inside "a/b", which a plain text
    // prefix would allow.
    if (i == in.end() || *i != *o) return false;
  }
  // Equal paths run out together and give false; a component must be left over for the inner path
  // to lie inside.
  return i != in.end();
}

std::optional<fs::path> moved_skin_folder(const fs::path& skin, const fs::path& from, const fs::path& to) {
  if (!lies_inside(skin, from)) return std::nullopt;
  // With the store moved from "old" to "new", "old/x" gives "x" and then "new/x"; the check above
  // ensures that the relative part is neither empty nor climbs out through "..".
  const fs::path moved = to / cleaned(skin).lexically_relative(cleaned(from));
  std::error_code ec;
  if (!fs::is_regular_file(moved / "theme.json", ec)) return std::nullopt;
  return moved;
}

std::expected<void, std::error_code> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(ec);
  fs::directory_iterator it(source, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path destination = target / it->path().filename();
    const auto kind = platform::entry_kind(it->path());
    if (!kind) return std::unexpected(kind.error());
    if (*kind == platform::EntryKind::Directory) {
      if (auto copied = copy_dir_recursive(it->path(), destination); !copied) return copied;
    } else if (!fs::copy_file(it->path(), destination, ec)) {
      // An unexpected must carry a real error, so file_exists stands in when the copy reports
      // false with a clear code.
      return std::unexpected(ec ? ec : std::make_error_code(std::errc::file_exists));
    }
  }
  // The loop also ends when the listing breaks off, so the code has to be looked at before the
  // copy counts as complete.
  if (ec) return std::unexpected(ec);
  return {};
}

std::expected<records::StoreMigration, ManagerError> migrate_theme_store(const fs::path& from, const fs::path& to,
                                                                         const StoreMoveSteps& steps) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return std::unexpected(ManagerError::internal(fmt::format("创建主题目录失败: {}", ec.message())));
  records::StoreMigration migration{.from = from, .to = to, .moved = {}, .skipped = {}};
  for (const fs::path& entry : listed_entries(from)) {
    if (!fs::is_directory(entry, ec)) continue;  // a link to a folder counts
    // Loading serves only as the test for a skin; what fails it appears in neither list of the
    // result.
    if (!theme::load_theme(entry)) continue;
    std::string name = shown(entry.filename());
    const fs::path destination = to / entry.filename();
    // Tested before any step runs, so a skin already there is not overwritten or mixed with
    // another; if both stores are the same folder, each skin finds itself and is skipped.
    if (fs::exists(destination, ec)) {
      migration.skipped.push_back(std::move(name));
      continue;
    }
    if (auto moved = move_skin(entry, destination, steps); !moved) return std::unexpected(std::move(moved.error()));
    migration.moved.push_back(std::move(name));
  }
  return migration;
}

}  // namespace tvq::app
