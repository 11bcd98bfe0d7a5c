#pragma once
// Whole skins: the skins of a store folder listed by id, the summary the
// front end shows, a skin found from a reference, and assets turned into
// data URLs for the renderer payload.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "codex-theme-engine/src/theme.h"
#include "records/skin_store_records.h"

namespace tvq::theme {

using records::ThemeSummary;

// Every loadable skin folder of the store (links to folders count), sorted
// stably by id bytes. Broken skins, files and the import's own working
// folders are left out; never fails.
std::vector<ThemeSummary> list_theme_dirs(const std::filesystem::path& store);

ThemeSummary summarize_theme(LoadedTheme theme);

// The reference as a path to a skin folder, else as a skin id in the store;
// otherwise "unknown theme: {}".
std::expected<std::filesystem::path, ThemeEngineError> resolve_theme_dir(const std::filesystem::path& store,
                                                                         std::string_view reference);

// Key -> "data:{mime};base64,{bytes}", reading each file as it is now.
std::expected<std::map<std::string, std::string>, ThemeEngineError> asset_data_url(const LoadedTheme& theme);
std::expected<std::map<std::string, std::string>, ThemeEngineError> motion_asset_data_url(const LoadedTheme& theme);

// Names of the folders an import works in inside the store (".import-…",
// ".replaced-…"); the listing skips them.
bool is_import_working_folder(std::string_view name);

}  // namespace tvq::theme
