/*
 * Builds zip archives from lists of entries, either whole in memory or piece by piece on disk. One
 * helper turns an entry into a local header with its data and a central-directory record; the two
 * go to separate strings because the directory must follow the last entry's data. Another helper
 * then closes the archive from the entry count and the directory's size and position. make_zip
 * keeps the whole archive in one string, which write_zip saves, while the streamed writer runs the
 * same steps with only the current entry and the growing directory in memory.
 */
#include "testing/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tvq::testing {
namespace {

// Zip fields are little-endian, so the low byte goes first. Higher bits are masked off: 0x12345 is
// written as 45 23.
void put16(std::string& out, std::uint64_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
void put32(std::string& out, std::uint64_t value) {
  put16(out, value & 0xFFFF);
  put16(out, (value >> 16) & 0xFFFF);
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, value & 0xFFFFFFFF);
  put32(out, value >> 32);
}

// The end of central directory record, after zip64's own end record and
// locator when asked (the classic fields then hold markers).
void append_end_records(std::string& out, std::uint64_t count, std::uint64_t directory_size,
                        std::uint64_t directory_offset, const ZipWriterOptions& options) {
  if (options.zip64) {
    // The directory ends where the zip64 end record begins, and the locator below needs that
    // position to lead a reader back to the record.
    const std::uint64_t record_offset = directory_offset + directory_size;
    put32(out, 0x06064b50);
    // The record's size leaves out the signature and this field itself: 2+2+4+4 bytes and four
    // 8-byte values make 44. Adding a field below changes it.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, directory_size);
    put64(out, directory_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, options.zip64 ? 0xFFFF : count);
  put16(out, options.zip64 ? 0xFFFF : count);
  put32(out, options.zip64 ? 0xFFFFFFFF : directory_size);
  put32(out, options.zip64 ? 0xFFFFFFFF : directory_offset);
  put16(out, options.comment.size());
  out += options.comment;
}

}  // namespace

std::string deflate_raw(const std::string& data, int level) {
  // Zeroed allocator members make zlib use its default allocation functions.
  z_stream stream{};
  // Negative window bits select raw deflate, without the zlib header and checksum that zip entries
  // don't carry.
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // deflateBound needs the initialised stream; its bound leaves room for the single Z_FINISH call
  // below to complete.
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  // Released before the status check, so the throw does not leak zlib's state.
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(stream.total_out);
  return out;
}

namespace {

// The entry's local header and data onto `out` (where they start at
// `offset` in the archive), its central-directory record onto `directory`.
void append_entry(std::string& out, std::string& directory, const ZipWriterEntry& entry, std::uint64_t offset,
                  bool zip64) {
  const std::string body = entry.deflate ? deflate_raw(entry.data, entry.deflate_level) : entry.data;
  // The CRC covers the uncompressed data, whether or not the body is deflated.
  const std::uint32_t crc = entry.stated_crc.value_or(static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()))));
  // A stated size replaces only the uncompressed size; the compressed size still comes from the
  // real body, so a reader can find the next header.
  const std::uint64_t size = entry.stated_size.value_or(entry.data.size());
  const std::uint16_t method = entry.stated_method.value_or(entry.deflate ? 8 : 0);
  const std::uint64_t marker = 0xFFFFFFFF;

  std::string zip64_extra;
  if (zip64) {
    put16(zip64_extra, 0x0001);
    // Three 8-byte values, 24 bytes. The local header's version below leaves out the offset, hence
    // 16.
    put16(zip64_extra, 24);
    // Uncompressed size before compressed size, the reverse of their order in the fixed header
    // fields.
    put64(zip64_extra, size);
    put64(zip64_extra, body.size());
    put64(zip64_extra, offset);
  }
  std::string local_extra;
  if (zip64) {
    put16(local_extra, 0x0001);
    put16(local_extra, 16);
    put64(local_extra, size);
    put64(local_extra, body.size());
  }

  // The fields from "version needed" to the name's length, the same in
  // both headers.
  const auto put_shared_fields = [&](std::string& header) {
    put16(header, zip64 ? 45 : 20);
    put16(header, entry.flags);
    put16(header, method);
    put16(header, 0);
    // The DOS date 1 January 1980: year 0, month 1 and day 1 give (1 << 5) | 1 = 0x21. A fixed
    // date and time keep the output the same from run to run.
    put16(header, 0x21);
    put32(header, crc);
    put32(header, zip64 ? marker : body.size());
    put32(header, zip64 ? marker : size);
    put16(header, entry.name.size());
  };

  put32(out, 0x04034b50);
  put_shared_fields(out);
  put16(out, local_extra.size());
  out += entry.name;
  out += local_extra;
  out += body;

  put32(directory, 0x02014b50);
  // The high byte 3 names Unix as the host, which tells readers to look for a mode in the external
  // attributes; 45 is version 4.5 of the format.
  put16(directory, (3 << 8) | 45);
  put_shared_fields(directory);
  put16(directory, zip64_extra.size());
  put16(directory, 0);
  put16(directory, 0);
  put16(directory, 0);
  // The Unix mode sits in the upper 16 bits: 0100644 is 0x81A4, written as 0x81A40000.
  put32(directory, entry.unix_mode << 16);
  put32(directory, zip64 ? marker : offset);
  directory += entry.name;
  directory += zip64_extra;
}

}  // namespace

std::string make_zip(const std::vector<ZipWriterEntry>& entries, const ZipWriterOptions& options) {
  std::string out;
  std::string directory;
  // The size of `out` before the call is the offset of the entry's local header.
  for (const ZipWriterEntry& entry : entries) append_entry(out, directory, entry, out.size(), options.zip64);
  const std::uint64_t directory_offset = out.size();
  out += directory;
  append_end_records(out, entries.size(), directory.size(), directory_offset, options);
  return out;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipWriterEntry>& entries,
               const ZipWriterOptions& options) {
  const std::string bytes = make_zip(entries, options);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}


std::vector<ZipWriterEntry> zip_entries_of_folder(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::vector<ZipWriterEntry> entries;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(folder)) {
    ZipWriterEntry entry;
    entry.name = item.path().lexically_relative(folder).generic_string();
    // Tested before is_directory, which follows links and would take a link to a folder for the
    // folder itself.
    if (item.is_symlink()) {
      entry.data = fs::read_symlink(item.path()).string();
      entry.unix_mode = 0120777;
    } else if (item.is_directory()) {
      // Added before the sort, so "a/" comes ahead of "a/b" and a folder precedes its contents.
      entry.name += '/';
      entry.unix_mode = 040755;
    } else {
      std::ifstream in(item.path(), std::ios::binary);
      entry.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      entry.deflate = true;
      const bool executable = (item.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
      entry.unix_mode = executable ? 0100755 : 0100644;
    }
    entries.push_back(std::move(entry));
  }
  // Directory iteration has no specified order; sorting by bytes makes the list repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const ZipWriterEntry& a, const ZipWriterEntry& b) { return a.name < b.name; });
  return entries;
}

void write_zip_streamed(const std::filesystem::path& path, std::uint64_t count,
                        const std::function<ZipWriterEntry(std::uint64_t)>& entry_at) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  std::string directory;
  std::string local;
  std::uint64_t offset = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    local.clear();
    // `local` holds this entry alone, so its place in the archive comes from the running `offset`.
    append_entry(local, directory, entry_at(i), offset, false);
    file.write(local.data(), static_cast<std::streamsize>(local.size()));
    offset += local.size();
  }
  file.write(directory.data(), static_cast<std::streamsize>(directory.size()));
  std::string end;
  // 65,535 is 0xFFFF, the classic count field's marker value, so 65,534 is the last count written
  // without zip64 records.
  append_end_records(end, count, directory.size(), offset, {.zip64 = count > 0xFFFE});
  file.write(end.data(), static_cast<std::streamsize>(end.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

void write_zip_of_empty_files(const std::filesystem::path& path, std::uint64_t count) {
  write_zip_streamed(path, count, [](std::uint64_t i) { return ZipWriterEntry{.name = "f/" + std::to_string(i)}; });
}

}  // namespace tvq::testing
