/*
 * Reads files and looks at entries, turning what the file system refuses into an error code or its
 * text. The byte reader and entry_info both begin with status_of, so a missing entry and a folder
 * are told apart before anything is opened, and read_file_utf8 adds a UTF-8 check on top of the
 * byte reader. Nothing is kept between calls, so an answer can be out of date as soon as it is
 * given.
 */
#include "codex-theme-engine/src/theme_files.h"

#include <algorithm>
#include <fstream>

#include "codex-theme-engine/src/theme_messages.h"
#include "common/utf8.h"
#include "platform/path_text.h"

namespace tvq::theme {

namespace fs = std::filesystem;

namespace {

// Following links; a missing entry is an error in every library.
std::expected<fs::file_status, std::error_code> status_of(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return std::unexpected(ec);
  if (!fs::exists(status)) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  return status;
}

}  // namespace

std::expected<std::string, std::error_code> read_file_bytes(const fs::path& path) {
  const auto status = status_of(path);
  if (!status) return std::unexpected(status.error());
  if (fs::is_directory(*status)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::make_error_code(std::errc::permission_denied));
  // Straight into the text, in blocks up to the end whatever the size said
  // (the file may change while it is read): a skin's assets come to 24 MiB.
  std::error_code unknown;
  const auto expected = fs::file_size(path, unknown);
  // One byte more than the reported size lets an unchanged file end in one pass: for 100 bytes the
  // block is 101, 100 arrive, and the short read stops the loop. An unknown size starts with 64
  // KiB.
  std::size_t block = unknown ? 64 * 1024 : static_cast<std::size_t>(expected) + 1;
  std::string bytes;
  for (;;) {
    const std::size_t had = bytes.size();
    std::size_t got = 0;
    bytes.resize_and_overwrite(had + block, [&](char* data, std::size_t) {
      in.read(data + had, static_cast<std::streamsize>(block));
      got = static_cast<std::size_t>(in.gcount());
      return had + got;
    });
    if (got < block) break;
    // A full block means the file was longer than reported; going on with at least 64 KiB keeps a
    // tiny first block from causing many tiny reads.
    block = std::max<std::size_t>(block, 64 * 1024);
  }
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
  return bytes;
}

std::expected<std::string, std::string> read_file_utf8(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return std::unexpected(bytes.error().message());
  if (!common::is_valid_utf8(*bytes)) return std::unexpected(std::string(messages::not_utf8));
  return std::move(*bytes);
}

std::expected<EntryInfo, std::error_code> entry_info(const fs::path& path) {
  const auto status = status_of(path);
  if (!status) return std::unexpected(status.error());
  EntryInfo info;
  info.regular_file = fs::is_regular_file(*status);
  if (info.regular_file) {
    std::error_code ec;
    info.size = fs::file_size(path, ec);
    if (ec) return std::unexpected(ec);
  }
  return info;
}

std::string display_path(const fs::path& path) { return common::utf8_lossy(platform::path_to_utf8(path)); }

}  // namespace tvq::theme
