/*
 * Reads zip archives, zip64 included, from a file or from memory, and checks stated offsets and
 * sizes before using them. Opening finds the end record from the back, loads the central directory
 * and turns it into entries. Opening an entry checks its local header and makes a reader, which
 * hands out bytes in order while it counts them and updates a CRC. The final checks run only on
 * the read that finds the end, so a caller must read until 0 to have the data verified. Readers
 * share ownership of the source with the archive.
 */
#include "common/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace tvq::common::zip {
namespace {

constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t end_record_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_record_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_record_size = 56;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t local_header_size = 30;
constexpr std::size_t max_comment = 0xFFFF;
// A central directory is small next to its archive; beyond this it is
// damage or an attack on memory, not a package.
constexpr std::uint64_t max_central_directory = 256ull << 20;
constexpr std::size_t chunk_size = 64 * 1024;

ZipError error(std::string message) { return ZipError{std::move(message)}; }

std::uint16_t u16(const char* p) {
  // Zip fields are little-endian; building them from single bytes works at any alignment and on
  // any host. The unsigned casts stop bytes from 0x80 up from turning negative. The bytes 50 4B
  // give 0x4B50.
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}
std::uint32_t u32(const char* p) { return u16(p) | (static_cast<std::uint32_t>(u16(p + 2)) << 16); }
std::uint64_t u64(const char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

class FileSource final : public ZipSource {
 public:
  FileSource(std::ifstream file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::expected<void, ZipError> read_at(std::uint64_t offset, std::span<char> out) override {
    // The two-step comparison cannot overflow, while `offset + out.size()` could for an offset
    // near the 64-bit limit.
    if (offset > size_ || out.size() > size_ - offset) return std::unexpected(error("read past the end of the archive"));
    // An earlier short read leaves the stream's error bits set, and later reads would then fail
    // too. Seeking every time is needed because all readers of one archive share this stream and
    // its position.
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(out.data(), static_cast<std::streamsize>(out.size()));
    if (!file_ || static_cast<std::size_t>(file_.gcount()) != out.size()) {
      return std::unexpected(error("short read from the archive file"));
    }
    return {};
  }

 private:
  std::ifstream file_;
  std::uint64_t size_;
};

class BufferSource final : public ZipSource {
 public:
  explicit BufferSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<void, ZipError> read_at(std::uint64_t offset, std::span<char> out) override {
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
      return std::unexpected(error("read past the end of the archive"));
    }
    std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return {};
  }

 private:
  std::string bytes_;
};

// The block is allocated before the read, so callers must bound `count` first.
std::expected<std::string, ZipError> read_block(ZipSource& source, std::uint64_t offset, std::size_t count) {
  std::string block(count, '\0');
  if (auto read = source.read_at(offset, block); !read) return std::unexpected(read.error());
  return block;
}

// Where the central directory lies and how many records it states, from whichever end record
// applied. The values are still only claims; open_source tests the range and read_entries the
// count.
struct Directory {
  std::uint64_t entry_count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t records_start = 0;  // where the end records begin: data and directory lie below
};

std::expected<Directory, ZipError> read_zip64_end(ZipSource& source, std::uint64_t end_record_at) {
  // The locator sits directly before the ordinary end record, so its place follows from that
  // record's alone.
  if (end_record_at < zip64_locator_size) return std::unexpected(error("zip64 locator is missing"));
  const std::uint64_t locator_at = end_record_at - zip64_locator_size;
  auto locator = read_block(source, locator_at, zip64_locator_size);
  if (!locator) return std::unexpected(locator.error());
  if (u32(locator->data()) != zip64_locator_signature) return std::unexpected(error("zip64 locator is missing"));
  const std::uint64_t record_at = u64(locator->data() + 8);
  // The record must end at or before the locator; testing the order first keeps the subtraction
  // from wrapping.
  if (record_at > locator_at || locator_at - record_at < zip64_end_record_size) {
    return std::unexpected(error("zip64 end record lies outside the archive"));
  }
  auto record = read_block(source, record_at, zip64_end_record_size);
  if (!record) return std::unexpected(record.error());
  const char* p = record->data();
  if (u32(p) != zip64_end_record_signature) return std::unexpected(error("zip64 end record is missing"));
  if (u32(p + 16) != 0 || u32(p + 20) != 0) return std::unexpected(error("multi-disk archives are not supported"));
  return Directory{.entry_count = u64(p + 32), .size = u64(p + 40), .offset = u64(p + 48), .records_start = record_at};
}

std::expected<Directory, ZipError> find_directory(ZipSource& source) {
  const std::uint64_t file_size = source.size();
  if (file_size < end_record_size) return std::unexpected(error("not a zip archive: too short"));
  // The comment length is a 16-bit field, so the end record starts at most 22 + 65535 = 65557
  // bytes from the end, and nothing before that needs reading.
  const std::uint64_t tail_size = std::min<std::uint64_t>(file_size, end_record_size + max_comment);
  auto tail = read_block(source, file_size - tail_size, static_cast<std::size_t>(tail_size));
  if (!tail) return std::unexpected(tail.error());
  // The last signature whose comment fits the file: a comment may itself
  // hold the signature bytes.
  for (std::size_t at = tail->size() - end_record_size + 1; at-- > 0;) {
    const char* p = tail->data() + at;
    if (u32(p) != end_record_signature) continue;
    if (at + end_record_size + u16(p + 20) > tail->size()) continue;
    const std::uint64_t record_at = file_size - tail_size + at;
    const std::uint16_t disk = u16(p + 4);
    const std::uint16_t directory_disk = u16(p + 6);
    const std::uint16_t count = u16(p + 10);
    const std::uint32_t size = u32(p + 12);
    const std::uint32_t offset = u32(p + 16);
    // A field at its maximum means that the true value is in the zip64 record. The disk fields of
    // this record are then passed over, and read_zip64_end tests its own.
    if (count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) return read_zip64_end(source, record_at);
    if (disk != 0 || directory_disk != 0 || u16(p + 8) != count) {
      return std::unexpected(error("multi-disk archives are not supported"));
    }
    // A zip64 archive may still fit every 32-bit field; its locator says so.
    if (record_at >= zip64_locator_size) {
      auto locator = read_block(source, record_at - zip64_locator_size, 4);
      if (locator && u32(locator->data()) == zip64_locator_signature) return read_zip64_end(source, record_at);
    }
    return Directory{.entry_count = count, .size = size, .offset = offset, .records_start = record_at};
  }
  return std::unexpected(error("not a zip archive: no end of central directory record"));
}

// Replaces the 32-bit fields marked 0xFFFFFFFF (and the disk marked 0xFFFF)
// with the zip64 extra field's values, which appear in a fixed order.
std::expected<void, ZipError> apply_zip64_extra(ZipEntry& entry, std::string_view extra, bool size_marked,
                                                bool compressed_marked, bool offset_marked, bool disk_marked) {
  // Extra data is a run of blocks: a 2-byte id, a 2-byte length, then the data. Blocks with
  // another id are stepped over; a length past the end stops the walk, and the field counts as
  // missing.
  while (extra.size() >= 4) {
    const std::uint16_t id = u16(extra.data());
    const std::uint16_t length = u16(extra.data() + 2);
    if (length > extra.size() - 4) break;
    std::string_view data = extra.substr(4, length);
    extra.remove_prefix(4 + std::size_t{length});
    if (id != 0x0001) continue;
    auto take = [&data](std::uint64_t& field) {
      if (data.size() < 8) return false;
      field = u64(data.data());
      data.remove_prefix(8);
      return true;
    };
    // Only marked fields are taken from the block. With size and offset marked, its first 8 bytes
    // are the size and the next 8 the offset. || runs the takes in this order and stops at the
    // first that does not fit, so the order of the conditions must stay.
    if ((size_marked && !take(entry.size)) || (compressed_marked && !take(entry.compressed_size)) ||
        (offset_marked && !take(entry.local_header_offset)) || (disk_marked && data.size() < 4)) {
      return std::unexpected(error("zip64 extra field is too short"));
    }
    return {};
  }
  return std::unexpected(error("zip64 extra field is missing"));
}

std::expected<std::vector<ZipEntry>, ZipError> read_entries(std::string_view directory, std::uint64_t count) {
  // Each record takes at least 46 bytes: a count beyond that is a lie, and
  // reserving for it would let a tiny file claim huge memory.
  if (count > directory.size() / central_header_size) {
    return std::unexpected(error("central directory is shorter than its entry count"));
  }
  std::vector<ZipEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    // `directory` loses one whole record from its front per turn, so the offsets below are
    // relative to the current record.
    if (directory.size() < central_header_size || u32(directory.data()) != central_header_signature) {
      return std::unexpected(error(fmt::format("central directory record {} is damaged", i)));
    }
    const char* p = directory.data();
    ZipEntry entry;
    // The high byte of the made-by field names the system whose rules give external_attributes
    // their meaning.
    entry.made_by_system = static_cast<std::uint8_t>(p[5]);
    entry.flags = u16(p + 8);
    entry.name_is_utf8 = (entry.flags & 0x0800) != 0;
    entry.method = u16(p + 10);
    entry.crc32 = u32(p + 16);
    entry.compressed_size = u32(p + 20);
    entry.size = u32(p + 24);
    const std::size_t name_length = u16(p + 28);
    const std::size_t extra_length = u16(p + 30);
    const std::size_t comment_length = u16(p + 32);
    const std::uint16_t disk = u16(p + 34);
    entry.external_attributes = u32(p + 38);
    entry.local_header_offset = u32(p + 42);
    const std::size_t record_size = central_header_size + name_length + extra_length + comment_length;
    if (record_size > directory.size()) {
      return std::unexpected(error(fmt::format("central directory record {} is truncated", i)));
    }
    // The name is copied as raw bytes; name_is_utf8 only reports the flag, and nothing is
    // converted.
    entry.name.assign(p + central_header_size, name_length);
    const bool size_marked = entry.size == 0xFFFFFFFF;
    const bool compressed_marked = entry.compressed_size == 0xFFFFFFFF;
    const bool offset_marked = entry.local_header_offset == 0xFFFFFFFF;
    const bool disk_marked = disk == 0xFFFF;
    // The marks were taken beforehand because applying the extra field overwrites the values they
    // come from.
    if (size_marked || compressed_marked || offset_marked || disk_marked) {
      auto applied = apply_zip64_extra(entry, directory.substr(central_header_size + name_length, extra_length),
                                       size_marked, compressed_marked, offset_marked, disk_marked);
      if (!applied) return std::unexpected(error(fmt::format("entry {}: {}", i, applied.error().message)));
    } else if (disk != 0) {
      return std::unexpected(error("multi-disk archives are not supported"));
    }
    entries.push_back(std::move(entry));
    directory.remove_prefix(record_size);
  }
  return entries;
}

}  // namespace

// What one open entry needs between reads. It lives on the heap, so a reader can be moved while
// `stream` keeps its address, which zlib's internal state points back to. `next_input` and
// `input_left` move together, and `produced` and `crc` cover only bytes handed to the caller.
struct ZipEntryReader::State {
  std::shared_ptr<ZipSource> source;
  ZipEntry entry;
  std::uint64_t next_input = 0;       // archive offset of the next compressed byte
  std::uint64_t input_left = 0;       // compressed bytes not yet fetched
  std::uint64_t produced = 0;         // uncompressed bytes handed out
  std::uint32_t crc = 0;
  bool finished = false;              // end reached and checked
  // When off, `produced` may pass entry.size, and only the CRC is compared at the end.
  bool size_enforced = true;
  std::optional<ZipError> failed;     // a reader that failed stays failed
  z_stream stream{};
  // Set once inflateInit2 has succeeded, which is when inflateEnd becomes due.
  bool inflating = false;
  bool stream_ended = false;
  std::vector<char> input;

  ~State() {
    if (inflating) inflateEnd(&stream);
  }

  std::expected<void, ZipError> fail(std::string message) {
    failed = error(std::move(message));
    return std::unexpected(*failed);
  }

  // Checks performed once the data is exhausted.
  std::expected<void, ZipError> finish() {
    if (size_enforced && produced != entry.size) {
      return fail(fmt::format("entry holds {} bytes but states {}", produced, entry.size));
    }
    if (crc != entry.crc32) return fail("CRC-32 mismatch");
    finished = true;
    return {};
  }

  std::expected<std::size_t, ZipError> read_stored(std::span<char> out) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), input_left));
    // `read` never passes an empty span, so 0 here means that the input is used up.
    if (count == 0) return 0;
    if (auto read = source->read_at(next_input, out.first(count)); !read) return std::unexpected(read.error());
    next_input += count;
    input_left -= count;
    return count;
  }

  std::expected<std::size_t, ZipError> read_deflated(std::span<char> out) {
    // The end was seen on an earlier call that may still have returned bytes; this one reports 0,
    // which makes `read` run the final checks.
    if (stream_ended) return 0;
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // Runs until at least one byte comes out, because `read` would take 0 for the end. inflate may
    // use up input without giving output, for example on a block header, and then more is fetched.
    while (stream.avail_out == out.size()) {
      if (stream.avail_in == 0 && input_left > 0) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_size, input_left));
        // `stream.next_in` points into this buffer, so it is refilled only once avail_in is 0;
        // doing so earlier would lose bytes not yet inflated.
        input.resize(count);
        if (auto read = source->read_at(next_input, input); !read) return std::unexpected(read.error());
        next_input += count;
        input_left -= count;
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(count);
      }
      const int status = inflate(&stream, Z_NO_FLUSH);
      if (status == Z_STREAM_END) {
        stream_ended = true;
        // Compressed bytes left over mean the stated sizes are not this entry's.
        if (stream.avail_in != 0 || input_left != 0) {
          return std::unexpected(fail("deflate data ends before the stated compressed size").error());
        }
        break;
      }
      // Z_BUF_ERROR only means that no progress was possible. With input still to fetch the loop
      // goes on; with none left the stream never reached its end.
      if (status == Z_BUF_ERROR && stream.avail_in == 0 && input_left == 0) {
        return std::unexpected(fail("compressed data is truncated").error());
      }
      if (status != Z_OK && status != Z_BUF_ERROR) {
        return std::unexpected(
            fail(fmt::format("invalid deflate data: {}", stream.msg != nullptr ? stream.msg : "error")).error());
      }
    }
    return out.size() - stream.avail_out;
  }

  std::expected<std::size_t, ZipError> read(std::span<char> out) {
    if (failed) return std::unexpected(*failed);
    if (finished || out.empty()) return 0;
    // Never hand out more than the entry states: the excess is damage and
    // callers size their buffers from the stated size.
    const std::uint64_t allowed = size_enforced ? entry.size - produced : out.size();
    // With 100 bytes stated, 90 produced and a 64-byte buffer, the target is 10 bytes; the next
    // call is allowed 0 and goes to the probe.
    std::span<char> target = out.first(static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), allowed)));
    std::array<char, 1> probe{};
    if (target.empty()) target = probe;  // reading one byte more shows an overlong entry
    auto got = entry.method == 0 ? read_stored(target) : read_deflated(target);
    if (!got) return got;
    // The pointer comparison tells a probe read from a normal one. A probed byte is neither handed
    // out nor added to the CRC; finding none is what starts the final checks.
    if (target.data() == probe.data()) {
      if (*got != 0) return std::unexpected(fail(fmt::format("entry holds more than its stated {} bytes", entry.size)).error());
      if (auto done = finish(); !done) return std::unexpected(done.error());
      return 0;
    }
    // The data ran out on a normal read. With the size enforced this means too few bytes, and
    // `finish` fails; otherwise the CRC decides.
    if (*got == 0) {
      if (auto done = finish(); !done) return std::unexpected(done.error());
      return 0;
    }
    // zlib's crc32 carries on from the previous value, starting at 0, so data read in pieces gives
    // the same sum as in one go.
    crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(target.data()), static_cast<uInt>(*got)));
    produced += *got;
    return *got;
  }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

std::expected<std::size_t, ZipError> ZipEntryReader::read(std::span<char> out) { return state_->read(out); }

std::expected<std::string, ZipError> ZipEntryReader::read_exact(std::size_t count) {
  // `produced` can exceed the stated size when that is not enforced; the min then makes the
  // remainder 0 where a plain subtraction would wrap to a huge number. The test comes before
  // `count` bytes are allocated.
  if (count > state_->entry.size - std::min(state_->produced, state_->entry.size)) {
    return std::unexpected(error(fmt::format("entry ends before {} more bytes", count)));
  }
  std::string out(count, '\0');
  std::size_t filled = 0;
  // One read may return fewer bytes than asked, so the rest is asked for until the string is full.
  while (filled < count) {
    auto got = read(std::span<char>(out).subspan(filled));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(error(fmt::format("entry ends before {} more bytes", count - filled)));
    filled += *got;
  }
  return out;
}

std::expected<void, ZipError> ZipEntryReader::skip(std::uint64_t count) {
  if (count > state_->entry.size - std::min(state_->produced, state_->entry.size)) {
    return std::unexpected(error(fmt::format("entry ends before {} more bytes", count)));
  }
  // Bytes are read and dropped, not jumped over, because the CRC covers them and deflate data has
  // no way to seek. One buffer of at most 64 KiB serves any count.
  std::vector<char> scratch(static_cast<std::size_t>(std::min<std::uint64_t>(count, chunk_size)));
  while (count > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch.size()));
    auto got = read(std::span<char>(scratch).first(want));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return std::unexpected(error("entry ends before the skipped bytes"));
    count -= *got;
  }
  return {};
}

std::expected<std::string, ZipError> ZipEntryReader::read_rest(std::uint64_t max_bytes) {
  const std::uint64_t left = state_->entry.size - std::min(state_->produced, state_->entry.size);
  // The stated remainder is tested before anything is read or allocated, so `max_bytes` bounds the
  // string's size.
  if (left > max_bytes) {
    return std::unexpected(error(fmt::format("entry states {} bytes, more than the {} allowed", left, max_bytes)));
  }
  auto body = read_exact(static_cast<std::size_t>(left));
  if (!body) return body;
  // The end check (size and CRC) happens on the read that finds no more.
  std::array<char, 1> probe{};
  if (auto end = read(probe); !end) return std::unexpected(end.error());
  return body;
}

std::uint64_t ZipEntryReader::position() const { return state_->produced; }
const ZipEntry& ZipEntryReader::entry() const { return state_->entry; }

std::expected<ZipArchive, ZipError> ZipArchive::open(const std::filesystem::path& path) {
  std::error_code code;
  const auto status = std::filesystem::status(path, code);
  if (code) return std::unexpected(ZipError{code.message(), ZipError::Kind::open});
  if (!std::filesystem::is_regular_file(status)) return std::unexpected(ZipError{"not a regular file", ZipError::Kind::open});
  // The stream gives no reason itself. Clearing errno shows whether the open set it, and EACCES
  // stands in when it did not.
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const int failure = errno != 0 ? errno : EACCES;
    return std::unexpected(ZipError{std::error_code(failure, std::generic_category()).message(), ZipError::Kind::open});
  }
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  if (!file || end < 0) return std::unexpected(error("cannot find the archive's size"));
  return open_source(std::make_shared<FileSource>(std::move(file), static_cast<std::uint64_t>(end)));
}

std::expected<ZipArchive, ZipError> ZipArchive::open_bytes(std::string bytes) {
  return open_source(std::make_shared<BufferSource>(std::move(bytes)));
}

std::expected<ZipArchive, ZipError> ZipArchive::open_source(std::shared_ptr<ZipSource> source) {
  auto directory = find_directory(*source);
  if (!directory) return std::unexpected(directory.error());
  // The directory must end at or before the end records; subtracting only once the order is known
  // keeps the second comparison from wrapping. This and the size limit come before read_block
  // allocates.
  if (directory->offset > directory->records_start || directory->size > directory->records_start - directory->offset) {
    return std::unexpected(error("central directory lies outside the archive"));
  }
  if (directory->size > max_central_directory) return std::unexpected(error("central directory is too large"));
  auto bytes = read_block(*source, directory->offset, static_cast<std::size_t>(directory->size));
  if (!bytes) return std::unexpected(bytes.error());
  auto entries = read_entries(*bytes, directory->entry_count);
  if (!entries) return std::unexpected(entries.error());
  ZipArchive archive;
  archive.source_ = std::move(source);
  archive.entries_ = std::move(*entries);
  // Entry data must lie below the directory, and open_entry measures headers and data against this
  // limit.
  archive.data_limit_ = directory->offset;
  return archive;
}

std::optional<std::size_t> ZipArchive::find(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // Names are compared byte for byte, letter case included. Among duplicates the first in
    // directory order wins; the others can be opened by index.
    if (entries_[i].name == name) return i;
  }
  return std::nullopt;
}

std::expected<ZipEntryReader, ZipError> ZipArchive::open_entry(std::size_t index, StatedSize stated_size) const {
  if (index >= entries_.size()) return std::unexpected(error("no such entry"));
  const ZipEntry& entry = entries_[index];
  if (entry.encrypted()) return std::unexpected(error("entry is encrypted"));
  if (entry.method != 0 && entry.method != 8) {
    return std::unexpected(error(fmt::format("unsupported compression method {}", entry.method)));
  }
  // Stored data is handed out unchanged, so both sizes must agree.
  if (entry.method == 0 && entry.compressed_size != entry.size) {
    return std::unexpected(error("stored entry states two different sizes"));
  }
  if (entry.local_header_offset > data_limit_ || data_limit_ - entry.local_header_offset < local_header_size) {
    return std::unexpected(error("local header lies outside the archive"));
  }
  auto header = read_block(*source_, entry.local_header_offset, local_header_size);
  if (!header) return std::unexpected(header.error());
  if (u32(header->data()) != local_header_signature) return std::unexpected(error("local header is damaged"));
  // The local header's own name and extra lengths are used, since its extra field may differ in
  // length from the directory's copy. The sizes still come from the directory entry.
  const std::uint64_t data_start =
      entry.local_header_offset + local_header_size + u16(header->data() + 26) + u16(header->data() + 28);
  if (data_start > data_limit_ || entry.compressed_size > data_limit_ - data_start) {
    return std::unexpected(error("entry data lies outside the archive"));
  }
  auto state = std::make_unique<ZipEntryReader::State>();
  state->source = source_;
  state->entry = entry;
  state->next_input = data_start;
  state->input_left = entry.compressed_size;
  state->size_enforced = stated_size == StatedSize::enforced;
  if (entry.method == 8) {
    // Negative window bits tell zlib to expect raw deflate data, as zip holds it, with no zlib
    // header or checksum around it.
    if (inflateInit2(&state->stream, -MAX_WBITS) != Z_OK) return std::unexpected(error("cannot start inflating"));
    state->inflating = true;
  }
  return ZipEntryReader(std::move(state));
}

std::expected<std::string, ZipError> ZipArchive::read_entry(std::size_t index, std::uint64_t max_bytes) const {
  auto reader = open_entry(index);
  if (!reader) return std::unexpected(reader.error());
  // On a fresh reader the rest is the whole entry, so `max_bytes` limits its full stated size.
  return reader->read_rest(max_bytes);
}

}  // namespace tvq::common::zip
