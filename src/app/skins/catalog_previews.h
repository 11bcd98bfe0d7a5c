#pragma once
// Catalogue preview images as data URLs, kept in a cache folder on disk so
// that a card shown again costs no transfer. Images are known by their
// first bytes only (WebP, JPEG, PNG). Each write has a temporary name of its
// own and is renamed into place, so concurrent fetches of one preview never
// leave a mixed file, and a reader only takes a file that starts with an
// image signature. Blocking; no lock.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "src/app/skins/skin_catalog.h"

namespace tvq::app {

// "image/webp", "image/jpeg" or "image/png" for bytes that begin as one;
// nothing otherwise (also for RIFF data that is not WebP).
std::optional<std::string_view> catalog_image_media_type(std::string_view bytes);

// The FNV-1a 64-bit hash of the address as 16 lower-case hex digits, "-",
// the version with every character but ASCII letters, digits, "-", "." and
// "_" replaced by "_" (or "v" when empty), ".img".
std::string catalog_preview_file_name(std::string_view address, std::string_view version);

// "<cache folder>/catalog-previews/<file name>"; nothing without a per-user
// cache folder. Touches nothing.
std::optional<std::filesystem::path> catalog_preview_cache_path(std::string_view address, std::string_view version);

// The preview as "data:{media type};base64,{…}", from the cache or the first
// source that gives an image. Refusals: the entry path's (at once),
// "{} 返回的预览格式无效" per source, "所有皮肤预览源均不可用: {}".
std::expected<std::string, ManagerError> fetch_catalog_preview(const CatalogSources& sources, std::string_view preview,
                                                               std::string_view version);
std::expected<std::string, ManagerError> fetch_catalog_preview(std::string_view preview, std::string_view version);

}  // namespace tvq::app
