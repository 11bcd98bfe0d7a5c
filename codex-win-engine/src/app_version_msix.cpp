// The Codex version inside an .msix package, read from the zip entry as a
// stream: the package is never unpacked.

#include "codex-win-engine/src/app_version.h"

#include <algorithm>

#include "common/utf8.h"
#include "common/zip_reader.h"

namespace tvq::win_engine {
namespace {

constexpr std::string_view asar_entry_name = "resources/app.asar";

std::uint32_t le32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

// Zip entry names may differ in case or use backslashes, so both are levelled first.
// "App\Resources\app.asar" matches; "myresources/app.asar" does not, because a slash must precede
// the folder name.
bool names_app_asar(std::string_view stored_name) {
  std::string name = common::ascii_lower(stored_name);
  std::ranges::replace(name, '\\', '/');
  return name == asar_entry_name || name.ends_with(std::string("/").append(asar_entry_name));
}

// The entry is consumed front to back, so the steps must keep this order: framing words, header
// block, skip, package.json. Anything read too far could not be read again here.
std::optional<std::string> codex_version_of_entry(common::zip::ZipEntryReader& reader) {
  const auto words = reader.read_exact(8);
  if (!words) return std::nullopt;
  const std::uint32_t first = le32(*words);
  std::string header_block;
  if (first == 4) {
    const std::uint32_t header_length = le32(std::string_view(*words).substr(4));
    if (header_length < 1 || header_length > max_asar_header_bytes) return std::nullopt;
    auto block = reader.read_exact(header_length);
    if (!block) return std::nullopt;
    header_block = std::move(*block);
  } else {
    // The header length counts the second word, which is already read.
    if (first < 5 || first > max_asar_header_bytes) return std::nullopt;
    // Four bytes of the block came with the first read. For a length of 100, 96 more are read and
    // joined to those four; the lower bound of 5 above keeps this subtraction from wrapping.
    auto rest = reader.read_exact(first - 4);
    if (!rest) return std::nullopt;
    header_block = words->substr(4) + *rest;
  }
  const auto header = find_json_object(header_block);
  if (!header) return std::nullopt;
  const auto span = asar_package_json_span(*header);
  if (!span || span->size < 1 || span->size > max_package_json_bytes ||
      span->offset > max_asar_entry_offset_in_package) {
    return std::nullopt;
  }
  // The reader now stands at the end of the header block, the point offsets count from, so the
  // entry's offset is exactly the distance to skip.
  if (!reader.skip(span->offset)) return std::nullopt;
  const auto bytes = reader.read_exact(static_cast<std::size_t>(span->size));
  if (!bytes) return std::nullopt;
  const auto package = parse_package_json(*bytes);
  // The name check keeps another application's app.asar in the same package from supplying the
  // version; a missing name is refused too.
  if (!package || !package->name || common::trim_unicode(*package->name) != codex_app_name) return std::nullopt;
  const std::string_view version = common::trim_unicode(package->version);
  if (version.empty()) return std::nullopt;
  return std::string(version);
}

}  // namespace

std::optional<std::string> read_msix_app_version(const std::filesystem::path& package) {
  const auto archive = common::zip::ZipArchive::open(package);
  if (!archive) return std::nullopt;
  for (std::size_t i = 0; i < archive->entries().size(); ++i) {
    if (!names_app_asar(archive->entries()[i].name)) continue;
    auto reader = archive->open_entry(i);
    // An entry that cannot be opened, or that gives no version, does not end the search; later
    // matching entries are still tried.
    if (!reader) continue;
    if (auto version = codex_version_of_entry(*reader)) return version;
  }
  return std::nullopt;
}

}  // namespace tvq::win_engine
