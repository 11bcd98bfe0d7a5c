#pragma once
// A small zip reader over zlib, the same in every build. Entry names are
// kept byte for byte with their length (a NUL or a backslash inside a name
// stays visible to the rules that judge names); entries are streamed and
// never unpacked whole unless the caller asks. Stored and deflated entries,
// zip64 archives. Every failure is a value: an archive is outside input.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tvq::common::zip {

struct ZipError {
  // `open`: the file itself could not be opened (missing, a folder, no
  // access); `format`: everything about its content.
  enum class Kind : std::uint8_t { format, open };
  std::string message;
  Kind kind = Kind::format;
  friend bool operator==(const ZipError&, const ZipError&) = default;
};

// Random access to the archive's bytes; a file or a buffer.
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly out.size() bytes at `offset`, or an error.
  virtual std::expected<void, ZipError> read_at(std::uint64_t offset, std::span<char> out) = 0;
};

// One central-directory record.
struct ZipEntry {
  std::string name;  // raw bytes as stored
  bool name_is_utf8 = false;  // general-purpose flag bit 11
  std::uint16_t method = 0;   // 0 stored, 8 deflated; others cannot be opened
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;  // uncompressed
  std::uint64_t local_header_offset = 0;
  std::uint32_t external_attributes = 0;
  std::uint8_t made_by_system = 0;  // high byte of "version made by" (3 = Unix)

  bool encrypted() const { return (flags & 1) != 0; }
  // The Unix mode (type and permission bits) that a Unix or macOS archiver
  // keeps in the high half of the external attributes; nothing for entries
  // of other systems or without one.
  std::optional<std::uint32_t> unix_mode() const {
    if (made_by_system != 3 && made_by_system != 19) return std::nullopt;
    const std::uint32_t mode = external_attributes >> 16;
    if (mode == 0) return std::nullopt;
    return mode;
  }
  // A name ending in '/' (or '\' as some Windows tools write it).
  bool looks_like_directory() const {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
  }
};

// Streams one entry's uncompressed bytes. At the end of the data the byte
// count is checked against the stated size and the CRC-32 against the
// stored one; a mismatch is an error from the read that reaches the end.
class ZipEntryReader {
 public:
  ZipEntryReader(ZipEntryReader&&) noexcept;
  ZipEntryReader& operator=(ZipEntryReader&&) noexcept;
  ~ZipEntryReader();

  // Up to out.size() bytes; 0 only at the (checked) end of the entry.
  std::expected<std::size_t, ZipError> read(std::span<char> out);
  // Exactly `count` bytes, or an error when the entry ends first.
  std::expected<std::string, ZipError> read_exact(std::size_t count);
  // Reads and drops exactly `count` bytes.
  std::expected<void, ZipError> skip(std::uint64_t count);
  // The rest of the entry, refused (before reading) when it states more
  // than `max_bytes`.
  std::expected<std::string, ZipError> read_rest(std::uint64_t max_bytes);

  std::uint64_t position() const;  // uncompressed bytes handed out so far
  const ZipEntry& entry() const;

 private:
  friend class ZipArchive;
  struct State;
  explicit ZipEntryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class ZipArchive {
 public:
  // Reads the central directory of a regular file. The file stays open for
  // the entries' readers (shared with them).
  static std::expected<ZipArchive, ZipError> open(const std::filesystem::path& path);
  static std::expected<ZipArchive, ZipError> open_bytes(std::string bytes);
  static std::expected<ZipArchive, ZipError> open_source(std::shared_ptr<ZipSource> source);

  // In stored order.
  const std::vector<ZipEntry>& entries() const { return entries_; }
  // The size of the archive as opened.
  std::uint64_t size() const { return source_->size(); }
  // The first entry whose name equals `name` byte for byte.
  std::optional<std::size_t> find(std::string_view name) const;

  // How an entry's reader treats the uncompressed size the archive states.
  // `enforced`: never more bytes than stated, and exactly that many at the
  // end. `counted`: every byte the compressed data holds is handed out,
  // the caller compares the count with the stated size; the CRC-32 is
  // still checked at the end.
  enum class StatedSize : std::uint8_t { enforced, counted };
  std::expected<ZipEntryReader, ZipError> open_entry(std::size_t index,
                                                     StatedSize stated_size = StatedSize::enforced) const;
  // The whole entry, refused when it states more than `max_bytes`.
  std::expected<std::string, ZipError> read_entry(std::size_t index, std::uint64_t max_bytes) const;

 private:
  std::shared_ptr<ZipSource> source_;
  std::vector<ZipEntry> entries_;
  std::uint64_t data_limit_ = 0;  // entry data ends before the central directory
};

}  // namespace tvq::common::zip
