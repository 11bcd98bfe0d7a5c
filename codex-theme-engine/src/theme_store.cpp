/*
 * Turns skin folders into what the rest of the program uses. A listing walks the store, loads the
 * candidate folders with load_theme and moves the results into summaries. A reference is resolved
 * by looking for theme.json, first at the path itself and then in the store. Assets are read from
 * disk and encoded as data URLs. No state is kept between calls, so an answer reflects the disk at
 * that time.
 */
#include "codex-theme-engine/src/theme_store.h"

#include <algorithm>

#include <fmt/format.h>

#include "codex-theme-engine/src/theme_files.h"
#include "codex-theme-engine/src/theme_messages.h"
#include "common/base64.h"
#include "platform/path_text.h"

namespace tvq::theme {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool has_manifest(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(dir / "theme.json", ec);
}

// One unreadable file ends the whole call with an error built from the caller's message, which
// takes the key and the system's text; no partial map is returned.
std::expected<std::map<std::string, std::string>, ThemeEngineError> data_urls(
    const std::map<std::string, ThemeAsset>& assets, std::string_view unreadable) {
  std::map<std::string, std::string> urls;
  for (const auto& [key, asset] : assets) {
    const auto bytes = read_file_bytes(asset.path);
    if (!bytes) {
      return std::unexpected(
          ThemeEngineError::theme_package(fmt::format(fmt::runtime(unreadable), key, bytes.error().message())));
    }
    // "data:{mime};base64,{bytes}", built in place: a skin's assets come to 24 MiB.
    std::string url;
    // 13 is "data:" (5) plus ";base64," (8), and base64 takes 4 characters for every 3 bytes
    // begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
    url.reserve(asset.mime.size() + 13 + (bytes->size() + 2) / 3 * 4);
    url.append("data:").append(asset.mime).append(";base64,");
    common::append_base64(url, *bytes);
    urls.emplace(key, std::move(url));
  }
  return urls;
}

}  // namespace

bool is_import_working_folder(std::string_view name) {
  return name.starts_with(".import-") || name.starts_with(".replaced-");
}

std::vector<ThemeSummary> list_theme_dirs(const fs::path& store) {
  std::vector<ThemeSummary> summaries;
  std::error_code ec;
  fs::directory_iterator it(store, ec);
  if (ec) return summaries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failed step ends the walk but keeps the skins found so far.
    if (ec) break;
    const fs::path& path = it->path();
    if (is_import_working_folder(platform::path_to_utf8(path.filename())) || !is_folder(path)) continue;
    auto theme = load_theme(path);
    if (theme) summaries.push_back(summarize_theme(std::move(*theme)));
  }
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const ThemeSummary& a, const ThemeSummary& b) { return a.id < b.id; });
  return summaries;
}

// Takes the theme by value and moves its parts out; dir and meta go last because the preview check
// still reads both.
ThemeSummary summarize_theme(LoadedTheme theme) {
  ThemeSummary summary;
  summary.id = std::move(theme.manifest.id);
  summary.name = std::move(theme.manifest.name);
  summary.description = std::move(theme.manifest.description);
  summary.has_native_theme = theme.codex_theme.has_value();
  summary.colors = std::move(theme.manifest.colors);
  if (!theme.meta.previews.empty()) {
    // Only previews that passed the containment check are kept.
    if (auto preview = ensure_inside_theme_dir(theme.dir, theme.meta.previews.front(), "preview")) {
      summary.preview = std::move(*preview);
    }
  }
  summary.dir = std::move(theme.dir);
  summary.meta = std::move(theme.meta);
  return summary;
}

std::expected<fs::path, ThemeEngineError> resolve_theme_dir(const fs::path& store, std::string_view reference) {
  const fs::path as_path = platform::path_from_utf8(reference);
  if (has_manifest(as_path)) return as_path;
  // The id check comes before the join, so that a reference with separators or ".." can't lead out
  // of the store.
  if (is_valid_theme_id(reference)) {
    fs::path in_store = store / as_path;
    if (has_manifest(in_store)) return in_store;
  }
  return std::unexpected(ThemeEngineError::theme_package(fmt::format(messages::unknown_theme, reference)));
}

std::expected<std::map<std::string, std::string>, ThemeEngineError> asset_data_url(const LoadedTheme& theme) {
  return data_urls(theme.assets, messages::asset_unreadable);
}

std::expected<std::map<std::string, std::string>, ThemeEngineError> motion_asset_data_url(const LoadedTheme& theme) {
  return data_urls(theme.motion_assets, messages::motion_unreadable);
}

}  // namespace tvq::theme
