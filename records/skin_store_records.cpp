/*
 * Writes installed skins, skin lists and store moves as compact JSON. Each public writer fills a
 * local string through a JsonWriter and ends in one shared helper, which turns a remembered path
 * failure into an error or hands the string over. The summary's keys are written by a function
 * that leaves the braces to its caller, so a single summary and a list entry cannot drift apart.
 */
#include "records/skin_store_records.h"

#include "records/record_reader.h"

namespace tvq::records {

template <>
struct EnumSchema<ThemeOrigin> {
  // The texts follow the enumerator values, Dev 0 and Store 1.
  static constexpr std::array<std::string_view, 2> texts = {"dev", "store"};
};

std::string_view theme_origin_text(ThemeOrigin origin) { return enum_text(origin); }

namespace {

// The eight keys of a summary, without the braces (a list item adds one).
void write_summary_members(JsonWriter& w, const ThemeSummary& s) {
  w.member("id", s.id);
  w.member("name", s.name);
  w.member("description", s.description);
  w.key("dir");
  w.path_value(s.dir);
  w.member("hasNativeTheme", s.has_native_theme);
  w.key("colors");
  write_color_table(w, s.colors);
  w.key("preview");
  // Null stands only for an absent preview; one that is present but not valid UTF-8 fails the
  // whole result.
  s.preview ? w.path_value(*s.preview) : w.null_value();
  w.key("meta");
  write_theme_meta(w, s.meta);
}

// `out` must be the string that `w` writes to, and this must be the last use of it, since its
// content is moved away. The explicit move is needed because returning a reference parameter would
// copy.
std::expected<std::string, RecordWriteError> finished(const JsonWriter& w, std::string& out) {
  if (w.failed()) return std::unexpected(RecordWriteError{std::string(invalid_path_message)});
  return std::move(out);
}

}  // namespace

void write_color_table(JsonWriter& w, const std::map<std::string, std::string>& colors) {
  w.begin_object();
  for (const auto& [name, color] : colors) w.member(name, color);
  w.end_object();
}

void write_theme_meta(JsonWriter& w, const ThemeMeta& meta) {
  w.begin_object();
  // The written order is set here and differs from the struct's, which declares the two lists
  // first.
  w.member("version", meta.version);
  w.member("author", meta.author);
  w.member("codexVerified", meta.codex_verified);
  w.member("appearance", meta.appearance);
  w.member("tags", meta.tags);
  w.member("license", meta.license);
  w.member("previews", meta.previews);
  w.end_object();
}

std::expected<std::string, RecordWriteError> write_theme_summary(const ThemeSummary& summary) {
  std::string out;
  out.reserve(512);
  JsonWriter w(out);
  w.begin_object();
  write_summary_members(w, summary);
  w.end_object();
  return finished(w, out);
}

std::expected<std::string, RecordWriteError> write_theme_summary(const std::optional<ThemeSummary>& summary) {
  if (!summary) return "null";
  // The dereferenced value matches the plain overload exactly, so this call does not come back to
  // the optional one.
  return write_theme_summary(*summary);
}

std::expected<std::string, RecordWriteError> write_theme_list(std::span<const ThemeListItem> items) {
  std::string out;
  // A capacity hint: ten items reserve 5248 bytes. An empty span gives `[]`.
  out.reserve(128 + items.size() * 512);
  JsonWriter w(out);
  w.begin_array();
  for (const auto& item : items) {
    w.begin_object();
    write_summary_members(w, item.summary);
    // Has to come before the object is closed, which is why the summary helper writes no braces.
    w.member("origin", theme_origin_text(item.origin));
    w.end_object();
  }
  w.end_array();
  return finished(w, out);
}

std::expected<std::string, RecordWriteError> write_store_migration(const StoreMigration& migration) {
  std::string out;
  out.reserve(256);
  JsonWriter w(out);
  w.begin_object();
  w.key("from");
  w.path_value(migration.from);
  w.key("to");
  w.path_value(migration.to);
  w.member("moved", migration.moved);
  w.member("skipped", migration.skipped);
  w.end_object();
  return finished(w, out);
}

std::expected<std::string, RecordWriteError> write_store_migration(const std::optional<StoreMigration>& migration) {
  if (!migration) return "null";
  // Picks the plain overload by exact match, as for the summary.
  return write_store_migration(*migration);
}

}  // namespace tvq::records
