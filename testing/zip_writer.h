#pragma once
// Builds zip archives for tests: stored or deflated entries, zip64 on
// request, any raw name (a NUL, "..", a drive letter, backslashes), Unix
// modes, and deliberate damage to the stated CRC, sizes, method or flags.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tvq::testing {

struct ZipWriterEntry {
  std::string name = {};  // written byte for byte
  std::string data = {};
  bool deflate = false;
  int deflate_level = 9;  // zlib's levels, 1 (fastest) to 9 (smallest)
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

// Every file, folder ("name/") and symbolic link (its target as data,
// mode 0120777) below `folder`, named relative to it with "/" separators,
// in name order; files keep their owner's execute bit.
std::vector<ZipWriterEntry> zip_entries_of_folder(const std::filesystem::path& folder);

// An archive of `count` entries, each made by `entry_at(index)` and written
// at once, so an archive of any size or number of entries costs no more
// memory than its largest entry and the central directory; zip64 end
// records from 65,535 entries on (entries and offsets stay 32-bit).
void write_zip_streamed(const std::filesystem::path& path, std::uint64_t count,
                        const std::function<ZipWriterEntry(std::uint64_t)>& entry_at);

// `count` empty files named "f/<index>".
void write_zip_of_empty_files(const std::filesystem::path& path, std::uint64_t count);

// Raw deflate (no zlib header) of `data`, as zip entries hold it.
std::string deflate_raw(const std::string& data, int level = 9);

}  // namespace tvq::testing
