#pragma once
// The skin store: one folder per installed skin, each with its theme.json.
// Where the store is, finding a skin by what the front end sends, the list
// the front end shows, a skin's preview as a data URL, and deleting a skin
// without ever reaching outside the store. The settings' extra skin folder
// (`codexThemeDir`) is listed and searched, first, but never deleted from.
// Everything here is blocking file work that takes no lock.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/settings_records.h"
#include "records/skin_store_records.h"
#include "src/errors/manager_error.h"

namespace tvq::app {

// The longest preview file served; a longer one gives no preview.
inline constexpr std::size_t max_served_preview_bytes = 2'097'152;

// `codexThemeStoreDir` when it is not blank (trimmed), else "themes" in the
// project's local data folder, whatever the manager's data folder is.
// Internal "无法定位主题存储目录" without a local data folder. Not created.
std::expected<std::filesystem::path, errors::ManagerError> theme_store_dir(const records::AppSettings& settings);

// The skin's folder: the extra folder first, so it shadows the store; the
// reasons per folder are dropped. Engine "未找到主题: {}".
std::expected<std::filesystem::path, errors::ManagerError> find_theme(const records::AppSettings& settings,
                                                                      std::string_view reference);

// The extra folder's skins (`dev`), then the store's (`store`); an
// unreadable folder adds nothing. Never fails.
std::vector<records::ThemeListItem> list_themes(const records::AppSettings& settings);

// The id of the skin found for `reference`, once it loads; a load failure
// is Engine with the skin engine's display text.
std::expected<std::string, errors::ManagerError> load_store_theme(const records::AppSettings& settings,
                                                                  std::string_view reference);

// "data:image/…;base64,…" of the skin's first preview (png, jpg, jpeg,
// webp by extension, any case); none for anything else, a read failure or a
// file longer than max_served_preview_bytes.
std::optional<std::string> theme_preview_data_url(const records::AppSettings& settings, std::string_view reference);

// The data URL of one image file, its media type from the extension; none
// for another extension, a read failure or a file longer than the cap (read
// no further than that).
std::optional<std::string> preview_file_data_url(const std::filesystem::path& file);

// Removes the store folder named `id`. Every refusal comes before anything
// is touched: Engine "非法皮肤 id: {}", "路径越界，拒绝删除",
// "{} 是符号链接，拒绝删除", "商店中没有该皮肤: {}",
// "{} 不是有效皮肤目录，拒绝删除"; then Internal "删除皮肤失败: {}".
std::expected<void, errors::ManagerError> delete_store_skin(const records::AppSettings& settings,
                                                            std::string_view id);

}  // namespace tvq::app
