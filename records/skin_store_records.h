#pragma once
// Installed skins as the front end sees them: the summary of one skin, its
// metadata, the entries of the skin list and the report of a store move.
// Written only, as compact command results. A path that is not valid UTF-8
// fails the whole result.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/json_writer.h"

namespace tvq::records {

// Descriptive metadata of a skin; the loader fills it and drops whatever it
// cannot use, so nothing here refuses a skin.
struct ThemeMeta {
  std::vector<std::string> tags;
  std::vector<std::string> previews;  // relative paths as the manifest wrote them
  std::optional<std::string> version;
  std::optional<std::string> author;
  std::optional<std::string> codex_verified;
  std::optional<std::string> appearance;  // "light", "dark" or "dual"
  std::optional<std::string> license;
  friend bool operator==(const ThemeMeta&, const ThemeMeta&) = default;
};

struct ThemeSummary {
  std::string id;
  std::string name;
  std::string description;
  std::filesystem::path dir;
  bool has_native_theme = false;
  std::map<std::string, std::string> colors;
  std::optional<std::filesystem::path> preview;
  ThemeMeta meta;
  friend bool operator==(const ThemeSummary&, const ThemeSummary&) = default;
};

enum class ThemeOrigin : std::uint8_t { Dev, Store };

struct ThemeListItem {
  ThemeSummary summary;
  ThemeOrigin origin = ThemeOrigin::Store;
};

struct StoreMigration {
  std::filesystem::path from;
  std::filesystem::path to;
  std::vector<std::string> moved;
  std::vector<std::string> skipped;
};

std::string_view theme_origin_text(ThemeOrigin origin);  // "dev", "store"

// A colour table as a nested object, names in byte order; the catalogue
// writes its `colors` through the same function.
void write_color_table(JsonWriter& w, const std::map<std::string, std::string>& colors);
void write_theme_meta(JsonWriter& w, const ThemeMeta& meta);

std::expected<std::string, RecordWriteError> write_theme_summary(const ThemeSummary& summary);
// `null` when there is no summary (the file dialog was closed).
std::expected<std::string, RecordWriteError> write_theme_summary(const std::optional<ThemeSummary>& summary);
std::expected<std::string, RecordWriteError> write_theme_list(std::span<const ThemeListItem> items);
std::expected<std::string, RecordWriteError> write_store_migration(const StoreMigration& migration);
std::expected<std::string, RecordWriteError> write_store_migration(const std::optional<StoreMigration>& migration);

}  // namespace tvq::records
