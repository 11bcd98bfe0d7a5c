#pragma once
// Builds zip archives for tests: stored or deflated entries, zip64 on
// request, any raw name (a NUL, "..", a drive letter, backslashes), Unix
// modes, and deliberate damage to the stated CRC, sizes, method or flags.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tvq::testing {

struct ZipWriterEntry {
  std::string name = {};  // written byte for byte
  std::string data = {};
  bool deflate = false;
  // Damage: what the headers state instead of the truth.
  std::optional<std::uint32_t> stated_crc = std::nullopt;
  std::optional<std::uint64_t> stated_size = std::nullopt;
  std::optional<std::uint16_t> stated_method = std::nullopt;
  std::uint16_t flags = 0;
  // The Unix mode in the external attributes (0120777 marks a symbolic
  // link whose data is the target).
  std::uint32_t unix_mode = 0100644;
};

struct ZipWriterOptions {
  // Every entry carries zip64 sizes and offsets, and the archive ends with
  // the zip64 end records (the 32-bit fields hold 0xFFFF... markers).
  bool zip64 = false;
  std::string comment = {};
};

std::string make_zip(const std::vector<ZipWriterEntry>& entries, const ZipWriterOptions& options = {});
void write_zip(const std::filesystem::path& path, const std::vector<ZipWriterEntry>& entries,
               const ZipWriterOptions& options = {});

// Raw deflate (no zlib header) of `data`, as zip entries hold it.
std::string deflate_raw(const std::string& data);

}  // namespace tvq::testing
