/*
 * Turns journal ids into file paths and back into checked ids, and lists and deletes the files.
 * Two levels of id check work here: journal_file takes any plain file name when a path is built,
 * while check_journal_id demands the stricter UUID form and a matching file name for a journal
 * read from disk. Errors come back as values, and the functions keep no state between calls.
 */
#include "src/app/windows/journal_files.h"

#include <fmt/format.h>

#include <algorithm>

#include "records/debug_text.h"
#include "src/app/core/json_store.h"
#include "platform/path_text.h"

namespace tvq::app {
namespace {

bool plain_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx"
bool is_lower_uuid_v4(std::string_view text) {
  // The exact length comes first so that the fixed positions 14 (version digit) and 19 (variant
  // digit) below are in range.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? text[i] != '-' : !is_lower_hex(text[i])) return false;
  }
  return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

}  // namespace

std::expected<void, std::string> check_journal_id(const std::filesystem::path& file,
                                                  const records::UncheckedName& id) {
  const std::string& text = id.unchecked();
  if (!is_lower_uuid_v4(text)) {
    return std::unexpected(fmt::format("journal id is not a lower-case version-4 UUID: {}", records::debug_quoted(text)));
  }
  // Deleting goes by id, so an id differing from the file's own name would remove another journal
  // and leave this one behind.
  if (platform::path_to_utf8(file.filename()) != text + ".json") {
    return std::unexpected(fmt::format("journal id {} does not name its file", text));
  }
  return {};
}

std::expected<std::filesystem::path, std::string> journal_file(const std::filesystem::path& folder,
                                                               const records::UncheckedName& id) {
  const std::string& name = id.unchecked();
  // With no separator or colon allowed and no leading dot, neither ".." nor a drive prefix can get
  // through; the emptiness test must precede front().
  const bool plain = !name.empty() && name.size() <= 128 && name.front() != '.' &&
                     std::all_of(name.begin(), name.end(), plain_name_character);
  if (!plain) {
    return std::unexpected(fmt::format("journal id is not a plain file name: {}", records::debug_quoted(name)));
  }
  return folder / platform::path_from_utf8(name + ".json");
}

std::vector<std::filesystem::path> journal_files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return files;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (it->path().extension() == ".json") files.push_back(it->path());
  }
  return files;
}

std::error_code remove_journal_file(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::remove(file, ec);
  // A real failure returns before the ".bak" copy is touched, so the journal and its copy stay
  // together for a later try.
  if (ec && ec != std::errc::no_such_file_or_directory) return ec;
  std::error_code ignored;
  std::filesystem::remove(sibling_path(file, "bak"), ignored);
  return {};
}

std::filesystem::path unchecked_path(const records::UncheckedPath& text) {
  return platform::path_from_utf8(text.unchecked());
}

records::UncheckedPath journal_path_text(const std::filesystem::path& path) {
  return records::UncheckedPath(platform::path_to_utf8(path));
}

}  // namespace tvq::app
