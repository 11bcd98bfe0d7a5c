/*
 * Finds app.asar archives in an install folder, reads the JSON header at the front of each, and
 * follows its package.json entry to the bytes that hold the version and name. The install-folder
 * readers walk the candidate list and move on when an archive yields nothing usable, so a failure
 * at any step below them is just an empty optional. The helpers that work on bytes or parsed JSON
 * touch no file, which lets the .msix reader share them. The dotted-version functions stand apart
 * and turn text into four numbers or one key.
 */
#include "codex-win-engine/src/app_version.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <limits>
#include <system_error>

#include "common/utf8.h"
#include "records/json_text_reader.h"

namespace tvq::win_engine {
namespace {

// from_chars accepts no '+', so one is removed first. The whole piece must then be used up: "+12"
// gives 12, while "", "12a", "-1", "++1" and a number past 64 bits give nothing.
std::optional<std::uint64_t> parse_part(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

// Needs four readable bytes at p. It starts from the last byte, the most significant, so 04 00 00
// 00 gives 4. Without the unsigned char cast a byte of 0x80 or more could sign-extend over the
// bytes already gathered.
std::uint32_t le32(const char* p) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(p[i]);
  return value;
}

std::optional<std::string> read_at(std::ifstream& file, std::uint64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  // A stream with its fail bit set refuses to seek or read, so state left by earlier use is
  // cleared first.
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  file.read(bytes.data(), static_cast<std::streamsize>(count));
  // Reading past the end sets the fail bit, so a truncated archive yields nothing instead of a
  // string padded with zero bytes.
  if (!file || static_cast<std::size_t>(file.gcount()) != count) return std::nullopt;
  return bytes;
}

std::optional<std::string> trimmed_non_blank(std::string_view text) {
  const std::string_view trimmed = common::trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_existing_file(const std::filesystem::path& path) {
  std::error_code code;
  return std::filesystem::is_regular_file(path, code);
}

// Depth-first search in the order the file system lists entries, which is unspecified, so with
// several matches the one returned is not fixed. The start folder has depth 0 and the folder at
// depth 7 is not opened.
std::optional<std::filesystem::path> search_app_asar(const std::filesystem::path& folder, int depth) {
  if (depth == 7) return std::nullopt;
  std::error_code code;
  std::filesystem::directory_iterator entries(folder, code);
  // An unreadable folder counts as one without a match; the caller's loop goes on with its
  // siblings.
  if (code) return std::nullopt;
  const std::filesystem::path wanted("app.asar");
  for (; entries != std::filesystem::directory_iterator(); entries.increment(code)) {
    if (code) return std::nullopt;
    const std::filesystem::directory_entry& entry = *entries;
    // The name is compared before the kind is looked at, so a directory called app.asar is
    // returned as well. Archive reading rejects it later, because it is not a regular file.
    if (entry.path().filename() == wanted) return entry.path();
    std::error_code kind_code;
    if (entry.is_directory(kind_code)) {
      if (auto found = search_app_asar(entry.path(), depth + 1)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

// "26.5" gives {26, 5, 0, 0}. "1..2" and "1." give nothing, since an empty part does not parse.
std::optional<std::array<std::uint64_t, 4>> parse_dotted_version(std::string_view text) {
  text = common::trim_unicode(text);
  std::array<std::uint64_t, 4> parts{};
  std::size_t count = 0;
  for (;;) {
    const auto dot = text.find('.');
    // Checked before the store below, so a fifth part, as in "1.2.3.4.5", is refused instead of
    // written past the array.
    if (count == parts.size()) return std::nullopt;
    const auto part = parse_part(text.substr(0, dot));
    if (!part) return std::nullopt;
    parts[count++] = *part;
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

std::uint64_t version_key(std::string_view text) {
  const auto parts = parse_dotted_version(text);
  // "0.0" also has the key 0, so a key of 0 alone does not show that the text was malformed.
  if (!parts) return 0;
  std::uint64_t key = 0;
  // The clamp keeps a large part from spilling into the 16 bits of the part before it: "1.2.70000"
  // becomes 1, 2, 65535, 0 and the key 0x00010002FFFF0000.
  for (const std::uint64_t part : *parts) key = (key << 16) | std::min<std::uint64_t>(part, 65535);
  return key;
}

std::optional<nlohmann::json> find_json_object(std::string_view bytes) {
  // After a failed attempt the search resumes one byte past that brace, not where parsing stopped,
  // so a header beginning inside the failed stretch is still found.
  for (std::size_t start = bytes.find('{'); start != std::string_view::npos; start = bytes.find('{', start + 1)) {
    try {
      records::JsonTextReader reader(bytes.substr(start));
      return reader.read_value(records::DuplicateKeys::last_wins);
    } catch (const records::JsonTextReader::Failure&) {
      // Not a header at this brace; try the next one.
    }
  }
  return std::nullopt;
}

std::optional<std::uint64_t> asar_entry_offset(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  const auto found = entry.find("offset");
  if (found == entry.end() || !found->is_string()) return std::nullopt;
  std::string_view text = found->get_ref<const std::string&>();
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<AsarFileSpan> asar_package_json_span(const nlohmann::json& header) {
  if (!header.is_object()) return std::nullopt;
  const auto files = header.find("files");
  if (files == header.end() || !files->is_object()) return std::nullopt;
  const auto entry = files->find("package.json");
  if (entry == files->end() || !entry->is_object()) return std::nullopt;
  const auto offset = asar_entry_offset(*entry);
  if (!offset) return std::nullopt;
  const auto size = entry->find("size");
  // Only a plain non-negative integer counts: no fraction, exponent or sign.
  if (size == entry->end() || !size->is_number_unsigned()) return std::nullopt;
  return AsarFileSpan{*offset, size->get_ref<const nlohmann::json::number_unsigned_t&>()};
}

std::optional<PackageJson> read_asar_package_json(const std::filesystem::path& archive) {
  // A FIFO or a device under the name would block or never end.
  if (!is_existing_file(archive)) return std::nullopt;
  std::ifstream file(archive, std::ios::binary);
  if (!file) return std::nullopt;
  file.seekg(0, std::ios::end);
  const std::streamoff length = file.tellg();
  if (!file || length < 0) return std::nullopt;
  const auto file_length = static_cast<std::uint64_t>(length);

  const auto words = read_at(file, 0, 8);
  if (!words) return std::nullopt;
  const std::uint32_t first = le32(words->data());
  // Two layouts are told apart by the first word. If it is 4, the second word is the header
  // block's length and the block starts at byte 8; otherwise the first word is the length and the
  // block starts at byte 4.
  const std::uint64_t header_start = first == 4 ? 8 : 4;
  const std::uint32_t header_length = first == 4 ? le32(words->data() + 4) : first;
  if (header_length < 1 || header_length > max_asar_header_bytes) return std::nullopt;
  const auto header_block = read_at(file, header_start, header_length);
  if (!header_block) return std::nullopt;
  const auto header = find_json_object(*header_block);
  if (!header) return std::nullopt;
  const auto span = asar_package_json_span(*header);
  if (!span) return std::nullopt;

  // File data follows the header block, and entry offsets count from here. With a first word of 4
  // and a length of 1000 the base is 1008, so offset "20" means byte 1028.
  const std::uint64_t data_base = header_start + header_length;
  // The offset can be any 64-bit number, so the sum is tested before it is formed; a wrapped sum
  // could land inside the file and pass the bounds check.
  if (span->offset > std::numeric_limits<std::uint64_t>::max() - data_base) return std::nullopt;
  const std::uint64_t position = span->offset + data_base;
  // The archive's own numbers never decide how much we allocate: the span
  // must lie inside the file and package.json is small.
  if (span->size > max_package_json_bytes || position > file_length || span->size > file_length - position) {
    return std::nullopt;
  }
  const auto bytes = read_at(file, position, static_cast<std::size_t>(span->size));
  if (!bytes) return std::nullopt;
  auto package = parse_package_json(*bytes);
  if (!package) return std::nullopt;
  return std::move(*package);
}

std::optional<std::filesystem::path> find_app_asar(const std::filesystem::path& folder) {
  return search_app_asar(folder, 0);
}

std::vector<std::filesystem::path> app_asar_candidates(const std::filesystem::path& install_folder) {
  std::vector<std::filesystem::path> candidates = {
      install_folder / "resources" / "app.asar",
      install_folder / "VFS" / "ProgramFilesX64" / "Codex" / "resources" / "app.asar",
      install_folder / "VFS" / "ProgramFilesArm64" / "Codex" / "resources" / "app.asar",
  };
  // One existing archive is enough to skip the folder search. The fixed paths that do not exist
  // stay in the list, and reading them simply yields nothing.
  if (std::ranges::any_of(candidates, is_existing_file)) return candidates;
  auto found = find_app_asar(install_folder);
  // The search can return a path already listed, for example when resources/app.asar is a
  // directory, so duplicates are left out.
  if (found && std::ranges::find(candidates, *found) == candidates.end()) candidates.push_back(std::move(*found));
  return candidates;
}

std::optional<std::string> read_installed_app_version(const std::filesystem::path& install_folder) {
  for (const auto& candidate : app_asar_candidates(install_folder)) {
    const auto package = read_asar_package_json(candidate);
    if (!package) continue;
    // A blank version does not end the search; the next candidate is tried.
    if (auto version = trimmed_non_blank(package->version)) return version;
  }
  return std::nullopt;
}

// Looks through the candidates independently of the version reader, so with several archives the
// name and the version may come from different ones.
std::optional<std::string> read_installed_app_name(const std::filesystem::path& install_folder) {
  for (const auto& candidate : app_asar_candidates(install_folder)) {
    const auto package = read_asar_package_json(candidate);
    if (!package || !package->name) continue;
    if (auto name = trimmed_non_blank(*package->name)) return name;
  }
  return std::nullopt;
}

}  // namespace tvq::win_engine
