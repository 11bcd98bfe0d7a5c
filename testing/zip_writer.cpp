#include "testing/zip_writer.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>

namespace tvq::testing {
namespace {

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

}  // namespace

std::string deflate_raw(const std::string& data) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(stream.total_out);
  return out;
}

std::string make_zip(const std::vector<ZipWriterEntry>& entries, const ZipWriterOptions& options) {
  std::string out;
  std::string directory;
  for (const ZipWriterEntry& entry : entries) {
    const std::string body = entry.deflate ? deflate_raw(entry.data) : entry.data;
    const std::uint32_t crc = entry.stated_crc.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()))));
    const std::uint64_t size = entry.stated_size.value_or(entry.data.size());
    const std::uint16_t method = entry.stated_method.value_or(entry.deflate ? 8 : 0);
    const std::uint64_t offset = out.size();
    const std::uint64_t marker = 0xFFFFFFFF;

    std::string zip64_extra;
    if (options.zip64) {
      put16(zip64_extra, 0x0001);
      put16(zip64_extra, 24);
      put64(zip64_extra, size);
      put64(zip64_extra, body.size());
      put64(zip64_extra, offset);
    }
    std::string local_extra;
    if (options.zip64) {
      put16(local_extra, 0x0001);
      put16(local_extra, 16);
      put64(local_extra, size);
      put64(local_extra, body.size());
    }

    put32(out, 0x04034b50);
    put16(out, options.zip64 ? 45 : 20);
    put16(out, entry.flags);
    put16(out, method);
    put16(out, 0);
    put16(out, 0x21);
    put32(out, crc);
    put32(out, options.zip64 ? marker : body.size());
    put32(out, options.zip64 ? marker : size);
    put16(out, entry.name.size());
    put16(out, local_extra.size());
    out += entry.name;
    out += local_extra;
    out += body;

    put32(directory, 0x02014b50);
    put16(directory, (3 << 8) | 45);
    put16(directory, options.zip64 ? 45 : 20);
    put16(directory, entry.flags);
    put16(directory, method);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, crc);
    put32(directory, options.zip64 ? marker : body.size());
    put32(directory, options.zip64 ? marker : size);
    put16(directory, entry.name.size());
    put16(directory, zip64_extra.size());
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, entry.unix_mode << 16);
    put32(directory, options.zip64 ? marker : offset);
    directory += entry.name;
    directory += zip64_extra;
  }
  const std::uint64_t directory_offset = out.size();
  out += directory;
  if (options.zip64) {
    const std::uint64_t record_offset = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, entries.size());
    put64(out, entries.size());
    put64(out, directory.size());
    put64(out, directory_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record_offset);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, options.zip64 ? 0xFFFF : entries.size());
  put16(out, options.zip64 ? 0xFFFF : entries.size());
  put32(out, options.zip64 ? 0xFFFFFFFF : directory.size());
  put32(out, options.zip64 ? 0xFFFFFFFF : directory_offset);
  put16(out, options.comment.size());
  out += options.comment;
  return out;
}

void write_zip(const std::filesystem::path& path, const std::vector<ZipWriterEntry>& entries,
               const ZipWriterOptions& options) {
  const std::string bytes = make_zip(entries, options);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace tvq::testing
