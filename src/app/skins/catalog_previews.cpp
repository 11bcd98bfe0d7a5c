/*
 * Answers a catalogue preview as a data URL by walking the sources in order, looking in the disk
 * cache and then downloading for each one. The first bytes decide the media type for cached files
 * and downloads alike, and only recognised images are stored. Cache trouble never fails a fetch:
 * an unreadable file counts as a miss and a failed store is dropped. A source that fails to
 * deliver an image adds a line to the list that becomes the final error.
 */
#include "src/app/skins/catalog_previews.h"

#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/base64.h"
#include "src/app/core/name_text.h"
#include "src/app/core/staging.h"
#include "platform/durable_files.h"
#include "platform/file_read.h"
#include "platform/known_folders.h"
#include "platform/path_text.h"
#include "platform/random_uuid.h"

namespace tvq::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view png_signature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view jpeg_signature = "\xFF\xD8\xFF";

std::string data_url(std::string_view media_type, std::string_view bytes) {
  std::string url = fmt::format("data:{};base64,", media_type);
  common::append_base64(url, bytes);
  return url;
}

// A cached image, when the file is one; a file that is not is removed.
std::optional<std::string> cached_data_url(const fs::path& file) {
  auto bytes = platform::read_regular_file(file);
  if (!bytes) return std::nullopt;
  if (const auto media_type = catalog_image_media_type(*bytes)) return data_url(*media_type, *bytes);
  std::error_code ignored;
  // Removing it makes room for a fresh download; a failed removal is ignored because the caller
  // fetches again either way.
  fs::remove(file, ignored);
  return std::nullopt;
}

// Best effort: the preview is answered whether or not it could be kept.
void store_in_cache(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return;
  // A name of its own per write: two fetches of one preview never write
  // into the same file.
  std::string name = platform::path_to_utf8(file.filename());
  // The name must end in ".img", as catalog_preview_file_name makes it, or this cuts the wrong
  // characters. "a-v.img" becomes "a-v.{uuid}.img.tmp".
  name.resize(name.size() - std::string_view(".img").size());
  const fs::path temporary =
      file.parent_path() / platform::path_from_utf8(fmt::format("{}.{}.img.tmp", name, platform::random_uuid_v4()));
  // Both calls give a true value on failure, so the rename is tried only after a complete write,
  // and either failure removes the temporary.
  if (platform::create_new_file(temporary, bytes, platform::FileAccess::Normal) ||
      platform::replace_file(temporary, file)) {
    platform::remove_file(temporary);
  }
}

}  // namespace

std::optional<std::string_view> catalog_image_media_type(std::string_view bytes) {
  // The WEBP tag fills bytes 8 to 11, hence the minimum of 12; the size test also keeps substr
  // from throwing on short data.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  if (bytes.starts_with(jpeg_signature)) return "image/jpeg";
  if (bytes.starts_with(png_signature)) return "image/png";
  return std::nullopt;
}

std::string catalog_preview_file_name(std::string_view address, std::string_view version) {
  std::string name = fmt::format("{:016x}-", fnv1a_64(address));
  // The length here is 17, 16 hash digits and the dash; if it has not grown after the version is
  // appended, the version gave no characters.
  const std::size_t before = name.size();
  sanitize_name_component(version, name);
  if (name.size() == before) name += 'v';
  name += ".img";
  return name;
}

std::optional<fs::path> catalog_preview_cache_path(std::string_view address, std::string_view version) {
  const auto cache = platform::local_cache_folder();
  if (!cache) return std::nullopt;
  return *cache / "catalog-previews" / platform::path_from_utf8(catalog_preview_file_name(address, version));
}

std::expected<std::string, ManagerError> fetch_catalog_preview(const CatalogSources& sources, std::string_view preview,
                                                               std::string_view version) {
  std::vector<std::string> failures;
  for (const std::string& base : sources) {
    auto url = catalog_entry_url(sources, base, preview);
    // Unlike a failed download, this ends the loop at once, and failures gathered so far are not
    // reported.
    if (!url) return std::unexpected(std::move(url.error()));
    // The key is the full address at this source, so each source has its own cached copy, and a
    // changed version normally leads to a new file name.
    const auto cache_file = catalog_preview_cache_path(*url, version);
    if (cache_file) {
      if (auto cached = cached_data_url(*cache_file)) return std::move(*cached);
    }
    auto bytes = download_with_curl(*url, catalog_preview_limits);
    if (!bytes) {
      failures.push_back(bytes.error().display());
      continue;
    }
    const auto media_type = catalog_image_media_type(*bytes);
    if (!media_type) {
      failures.push_back(fmt::format("{} 返回的预览格式无效", base));
      continue;
    }
    if (cache_file) store_in_cache(*cache_file, *bytes);
    return data_url(*media_type, *bytes);
  }
  // An empty source list ends here too, with no failures to join.
  return std::unexpected(ManagerError::engine(
      fmt::format("所有皮肤预览源均不可用: {}", join_catalog_failures(failures))));
}

std::expected<std::string, ManagerError> fetch_catalog_preview(std::string_view preview, std::string_view version) {
  return fetch_catalog_preview(catalog_sources(), preview, version);
}

}  // namespace tvq::app
