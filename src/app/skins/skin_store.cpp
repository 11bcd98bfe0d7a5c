/*
 * Resolves where skins live, then lists, loads, previews and deletes them. Loading and previewing
 * both start from find_theme, which tries the extra folder before the store and hands back a
 * folder to read. Deletion skips that lookup and builds its target from the store folder and a
 * plain id, after a chain of checks that ends in the removal. Nothing is kept between calls: the
 * folders are worked out from the settings each time.
 */
#include "src/app/skins/skin_store.h"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include "codex-theme-engine/src/theme.h"
#include "codex-theme-engine/src/theme_store.h"
#include "common/base64.h"
#include "common/utf8.h"
#include "logging/log.h"
#include "src/app/codex_config/codex_config_file.h"
#include "src/app/windows/codex_install_access.h"
#include "platform/file_entries.h"
#include "platform/file_moves.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;
using errors::ManagerError;
using records::AppSettings;

// A setting counts only when something is left after trimming.
bool counts(const std::optional<std::string>& value) {
  return value && !common::trim_unicode(*value).empty();
}

// The extra folder as the settings wrote it; the list trims it, the search
// does not (a folder name may end in a space on some systems).
std::optional<fs::path> dev_folder(const AppSettings& settings, bool trimmed) {
  if (!counts(settings.codex_theme_dir)) return std::nullopt;
  const std::string_view text = *settings.codex_theme_dir;
  return platform::path_from_utf8(trimmed ? common::trim_unicode(text) : text);
}

// Appends rather than replaces, so the caller's order of calls is the order of the list, and the
// origin tells apart two skins of the same name.
void append_listed(std::vector<records::ThemeListItem>& items, const fs::path& folder, records::ThemeOrigin origin) {
  for (auto& summary : theme::list_theme_dirs(folder)) items.push_back({std::move(summary), origin});
}

std::optional<std::string_view> image_media_type(const fs::path& file) {
  // Lower-cased first, so "cover.PNG" is matched as ".png"; a name without an extension gives an
  // empty string and falls through to none.
  const std::string extension = common::ascii_lower(platform::path_to_utf8(file.extension()));
  if (extension == ".png") return "image/png";
  if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
  if (extension == ".webp") return "image/webp";
  return std::nullopt;
}

// Besides the separators and "..": a control character (a NUL ends the name
// the system sees early) and a trailing dot or space (Windows drops them,
// so "x " would name "x", and " " the store itself).
bool is_plain_skin_id(std::string_view id) {
  // The pair of dots is refused anywhere in the id, so "a..b" is turned away as well as "..".
  if (id.empty() || id == "." || id.find("..") != std::string_view::npos) return false;
  if (id.find_first_of("/\\") != std::string_view::npos) return false;
  for (const char c : id) {
    // The cast matters where char is signed: the bytes of non-ASCII UTF-8 text are negative there
    // and would pass for control characters, refusing such an id.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return !id.ends_with('.') && !id.ends_with(' ');
}

// "store/" and "store" are the same folder for the containment check.
fs::path without_trailing_separator(fs::path folder) {
  // "store/" has an empty filename, so its parent is "store"; a bare root such as "/" has no
  // relative part and is kept as it is.
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

}  // namespace

std::expected<fs::path, ManagerError> theme_store_dir(const AppSettings& settings) {
  if (counts(settings.codex_theme_store_dir)) {
    return platform::path_from_utf8(common::trim_unicode(*settings.codex_theme_store_dir));
  }
  auto local = platform::local_data_folder();
  if (!local) return std::unexpected(ManagerError::internal("无法定位主题存储目录"));
  return *local / "themes";
}

std::expected<fs::path, ManagerError> find_theme(const AppSettings& settings, std::string_view reference) {
  std::vector<fs::path> roots;
  if (auto dev = dev_folder(settings, false)) roots.push_back(std::move(*dev));
  // A store that cannot be located is left out instead of reported, so the extra folder can still
  // answer; if it does not, the caller gets the not-found error.
  if (auto store = theme_store_dir(settings)) roots.push_back(std::move(*store));
  for (const auto& root : roots) {
    if (auto found = theme::resolve_theme_dir(root, reference)) return std::move(*found);
  }
  return std::unexpected(ManagerError::engine(fmt::format("未找到主题: {}", reference)));
}

std::vector<records::ThemeListItem> list_themes(const AppSettings& settings) {
  std::vector<records::ThemeListItem> items;
  if (auto dev = dev_folder(settings, true)) append_listed(items, *dev, records::ThemeOrigin::Dev);
  if (auto store = theme_store_dir(settings)) append_listed(items, *store, records::ThemeOrigin::Store);
  return items;
}

std::expected<std::string, ManagerError> load_store_theme(const AppSettings& settings, std::string_view reference) {
  auto dir = find_theme(settings, reference);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto loaded = theme::load_theme(*dir);
  if (!loaded) return std::unexpected(ManagerError::engine(loaded.error().display()));
  // The id comes from the manifest, not from the reference, so a caller gets the skin's own id
  // however it asked for it.
  return std::move(loaded->manifest.id);
}

std::optional<std::string> theme_preview_data_url(const AppSettings& settings, std::string_view reference) {
  const auto dir = find_theme(settings, reference);
  if (!dir) return std::nullopt;
  const auto loaded = theme::load_theme(*dir);
  // The emptiness check must come before front() below, which is undefined on an empty list.
  if (!loaded || loaded->meta.previews.empty()) return std::nullopt;
  return preview_file_data_url(*dir / platform::path_from_utf8(loaded->meta.previews.front()));
}

std::optional<std::string> preview_file_data_url(const fs::path& file) {
  const auto media_type = image_media_type(file);
  if (!media_type) return std::nullopt;
  // The loader measured the file, but it may have grown since.
  const auto bytes = read_capped_bytes(file, max_served_preview_bytes);
  // A file of exactly 2'097'152 bytes is served and one byte more is not; the size test keeps an
  // over-long read from going out as an image.
  if (!bytes || bytes->size() > max_served_preview_bytes) return std::nullopt;
  std::string url = fmt::format("data:{};base64,", *media_type);
  common::append_base64(url, *bytes);
  return url;
}

std::expected<void, ManagerError> delete_store_skin(const AppSettings& settings, std::string_view id) {
  // Has to run before the id is joined to a path: a separator or ".." would give the path more
  // than one component below the store.
  if (!is_plain_skin_id(id)) return std::unexpected(ManagerError::engine(fmt::format("非法皮肤 id: {}", id)));
  auto store = theme_store_dir(settings);
  if (!store) return std::unexpected(std::move(store.error()));
  // The parent of "a/store/x" is "a/store", which does not compare equal to "a/store/"; without
  // the trim, a setting with a trailing separator would make the check below refuse every id.
  const fs::path folder = without_trailing_separator(*store);
  const fs::path target = folder / platform::path_from_utf8(id);
  // Catches what the text check lets through: on Windows, joining an id that names another drive,
  // such as "D:x", replaces the store folder instead of extending it.
  if (target.parent_path() != folder) return std::unexpected(ManagerError::engine("路径越界，拒绝删除"));

  const auto kind = platform::entry_kind(target);
  // Links are refused before the folder tests, since is_directory and is_regular_file follow a
  // link and would answer for its target.
  if (kind && *kind == platform::EntryKind::Link) {
    return std::unexpected(ManagerError::engine(fmt::format("{} 是符号链接，拒绝删除", id)));
  }
  std::error_code ec;
  const bool is_folder = kind ? *kind == platform::EntryKind::Directory : fs::is_directory(target, ec);
  if (!is_folder) return std::unexpected(ManagerError::engine(fmt::format("商店中没有该皮肤: {}", id)));
  // A folder in the store without a theme.json file is kept, so an unrelated folder put there is
  // not removed by its name.
  if (!fs::is_regular_file(target / "theme.json", ec)) {
    return std::unexpected(ManagerError::engine(fmt::format("{} 不是有效皮肤目录，拒绝删除", id)));
  }
  if (auto failed = platform::remove_tree(target)) {
    return std::unexpected(ManagerError::internal(fmt::format("删除皮肤失败: {}", failed->message)));
  }
  TVQ_INFO(codex_theme_log_target, "deleted store skin id={}", id);
  return {};
}

}  // namespace tvq::app
