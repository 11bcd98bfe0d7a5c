/*
 * Turns journal ids and paths that arrive as unchecked text into filesystem paths; only the id has
 * its characters tested, while path text is merely converted from and to UTF-8.
 */
#include "src/app/journal_files.h"

#include <fmt/format.h>

#include <algorithm>

#include "records/debug_text.h"
#include "src/platform/path_text.h"

namespace tvq::app {
namespace {

bool plain_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

}  // namespace

std::expected<std::filesystem::path, std::string> journal_file(const std::filesystem::path& folder,
                                                               const records::UncheckedName& id) {
  const std::string& name = id.unchecked();
  // No separator and no leading dot may appear, so an id such as "../x" or ".." cannot lead out of
  // `folder`. The limit of 128 counts bytes, before ".json" is added.
  const bool plain = !name.empty() && name.size() <= 128 && name.front() != '.' &&
                     std::all_of(name.begin(), name.end(), plain_name_character);
  if (!plain) {
    return std::unexpected(fmt::format("journal id is not a plain file name: {}", records::debug_quoted(name)));
  }
  return folder / platform::path_from_utf8(name + ".json");
}

std::filesystem::path unchecked_path(const records::UncheckedPath& text) {
  return platform::path_from_utf8(text.unchecked());
}

records::UncheckedPath journal_path_text(const std::filesystem::path& path) {
  return records::UncheckedPath(platform::path_to_utf8(path));
}

}  // namespace tvq::app
