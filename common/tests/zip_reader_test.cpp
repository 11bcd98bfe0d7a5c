#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/zip_reader.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"
#include "testing/zip_writer.h"

using tvq::common::zip::ZipArchive;
using tvq::testing::make_zip;
using tvq::testing::ZipWriterEntry;
using tvq::testing::ZipWriterOptions;

namespace {

std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  // Half random, half repetitive, so deflate has work of both kinds.
  for (std::size_t i = 0; i < size; ++i) out[i] = (i / 4096) % 2 ? static_cast<char>(random()) : "abcdefgh"[i % 8];
  return out;
}

std::string error_of(const std::string& archive_bytes, std::size_t index = 0) {
  auto archive = ZipArchive::open_bytes(archive_bytes);
  if (!archive) return "open: " + archive.error().message;
  auto body = archive->read_entry(index, 1 << 24);
  return body ? std::string("ok") : body.error().message;
}

}  // namespace

TEST(ZipReader, ReadsStoredDeflatedAndZip64EntriesWithRawNames) {
  const std::vector<ZipWriterEntry> entries = {
      {.name = "AppxManifest.xml", .data = "<Package/>"},
      {.name = std::string("a\0b.txt", 7), .data = "nul inside", .deflate = true},
      {.name = "../escape", .data = ""},
      {.name = "C:\\Windows\\x.dll", .data = noise(100000, 1), .deflate = true},
      {.name = "dir/", .data = ""},
  };
  for (const bool zip64 : {false, true}) {
    SCOPED_TRACE(zip64);
    auto archive = ZipArchive::open_bytes(make_zip(entries, {.zip64 = zip64}));
    ASSERT_TRUE(archive) << archive.error().message;
    ASSERT_EQ(archive->entries().size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(archive->entries()[i].name, entries[i].name);
      EXPECT_EQ(archive->entries()[i].size, entries[i].data.size());
      auto body = archive->read_entry(i, 1 << 20);
      ASSERT_TRUE(body) << body.error().message;
      EXPECT_EQ(*body, entries[i].data);
    }
    EXPECT_EQ(archive->entries()[1].name.size(), 7u);
    EXPECT_EQ(archive->find(std::string("a\0b.txt", 7)), 1u);
    EXPECT_FALSE(archive->find("a"));  // a name is never cut at its NUL
    EXPECT_TRUE(archive->entries()[4].looks_like_directory());
  }
}

TEST(ZipReader, StreamsAnEntryWithBytesSkippedThenRead) {
  const std::string data = noise(300000, 7);
  for (const bool deflate : {false, true}) {
    SCOPED_TRACE(deflate);
    auto archive = ZipArchive::open_bytes(make_zip({{.name = "big", .data = data, .deflate = deflate}}));
    ASSERT_TRUE(archive);
    auto reader = archive->open_entry(0);
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->skip(200001));
    auto part = reader->read_exact(50000);
    ASSERT_TRUE(part) << part.error().message;
    EXPECT_EQ(*part, data.substr(200001, 50000));
    EXPECT_EQ(reader->position(), 250001u);
    // Past the end: refused before reading.
    EXPECT_FALSE(reader->read_exact(50000));
    EXPECT_FALSE(reader->skip(60000));
    auto rest = reader->read_rest(1 << 20);
    ASSERT_TRUE(rest) << rest.error().message;
    EXPECT_EQ(rest->size(), 49999u);
  }
}

TEST(ZipReader, TheCrcIsCheckedWhenTheEntryEnds) {
  auto archive = ZipArchive::open_bytes(make_zip({{.name = "x", .data = "hello world", .stated_crc = 1}}));
  ASSERT_TRUE(archive);
  auto reader = archive->open_entry(0);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->read_exact(5).value_or(""), "hello");  // not yet at the end
  auto rest = reader->read_rest(100);
  ASSERT_FALSE(rest);
  EXPECT_EQ(rest.error().message, "CRC-32 mismatch");
  // A failed reader stays failed.
  char byte = 0;
  EXPECT_FALSE(reader->read({&byte, 1}));
}

TEST(ZipReader, DamagedEntriesAreErrors) {
  const std::string data = "0123456789abcdef0123456789";
  struct Case {
    const char* label;
    ZipWriterEntry entry;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"crc", {.name = "e", .data = data, .deflate = true, .stated_crc = 5}, "CRC-32 mismatch"},
      {"deflated longer than stated", {.name = "e", .data = data, .deflate = true, .stated_size = 10},
       "entry holds more than its stated 10 bytes"},
      {"deflated shorter than stated", {.name = "e", .data = data, .deflate = true, .stated_size = 40},
       "entry holds 26 bytes but states 40"},
      {"stored sizes differ", {.name = "e", .data = data, .stated_size = 40}, "stored entry states two different sizes"},
      {"method", {.name = "e", .data = data, .stated_method = 12}, "unsupported compression method 12"},
      {"encrypted", {.name = "e", .data = data, .flags = 1}, "entry is encrypted"},
      {"stored bytes called deflated", {.name = "e", .data = data, .stated_method = 8},
       "invalid deflate data: invalid stored block lengths"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(error_of(make_zip({c.entry})), c.message);
  }
}

// A reader that counts rather than enforces the stated size hands out what
// the compressed data really holds, so a caller can name both figures.
TEST(ZipReader, ACountingReaderHandsOutTheRealBytesAndStillChecksTheCrc) {
  const std::string data = noise(70000, 3);
  struct Case {
    const char* label;
    ZipWriterEntry entry;
    std::optional<std::size_t> read;  // nothing: the read fails
  };
  const std::vector<Case> cases = {
      {"stated smaller", {.name = "e", .data = data, .deflate = true, .stated_size = 10}, data.size()},
      {"stated larger", {.name = "e", .data = data, .deflate = true, .stated_size = 90000}, data.size()},
      {"stored, as stated", {.name = "e", .data = data}, data.size()},
      {"crc", {.name = "e", .data = data, .deflate = true, .stated_crc = 5}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto archive = ZipArchive::open_bytes(make_zip({c.entry}));
    ASSERT_TRUE(archive);
    auto reader = archive->open_entry(0, ZipArchive::StatedSize::counted);
    ASSERT_TRUE(reader);
    std::string all;
    std::string buffer(4096, '\0');
    bool failed = false;
    for (;;) {
      auto got = reader->read(buffer);
      if (!got) {
        failed = true;
        break;
      }
      if (*got == 0) break;
      all.append(buffer.data(), *got);
    }
    if (c.read) {
      EXPECT_FALSE(failed);
      EXPECT_EQ(all.size(), *c.read);
      EXPECT_EQ(all, data);
    } else {
      EXPECT_TRUE(failed);
    }
  }
}

TEST(ZipReader, TheUnixModeComesFromUnixArchiversOnly) {
  auto archive = ZipArchive::open_bytes(make_zip({{.name = "link", .data = "target", .unix_mode = 0120777},
                                                  {.name = "plain", .data = "x", .unix_mode = 0}}));
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->entries()[0].unix_mode(), 0120777u);
  EXPECT_EQ(archive->entries()[1].unix_mode(), std::nullopt);
  tvq::common::zip::ZipEntry dos = archive->entries()[0];
  dos.made_by_system = 0;  // the same attributes written by a DOS archiver
  EXPECT_EQ(dos.unix_mode(), std::nullopt);
  dos.made_by_system = 19;  // macOS
  EXPECT_EQ(dos.unix_mode(), 0120777u);
}

TEST(ZipReader, DamagedArchivesAreErrors) {
  const std::string good = make_zip({{.name = "a", .data = "alpha", .deflate = true}, {.name = "b", .data = "beta"}});
  const std::string good64 = make_zip({{.name = "a", .data = "alpha"}}, {.zip64 = true});
  auto with = [](std::string bytes, std::size_t at, std::string patch) {
    bytes.replace(at, patch.size(), patch);
    return bytes;
  };
  const std::size_t end = good.size() - 22;
  struct Case {
    const char* label;
    std::string bytes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"empty", "", "open: not a zip archive: too short"},
      {"text", std::string(100, 'x'), "open: not a zip archive: no end of central directory record"},
      {"cut in the data", good.substr(0, 20) + good.substr(40), "open: central directory lies outside the archive"},
      {"count too high", with(good, end + 8, std::string("\xFF\x00\xFF\x00", 4)),
       "open: central directory is shorter than its entry count"},
      {"directory offset past its end", with(good, end + 16, std::string("\xF0\xFF\x00\x00", 4)),
       "open: central directory lies outside the archive"},
      {"second disk", with(good, end + 4, std::string("\x01\x00", 2)), "open: multi-disk archives are not supported"},
      {"local header offset wrong", with(good, end - 5, std::string("\x10\x00\x00\x00", 4)),
       "local header is damaged"},
      {"zip64 locator gone", with(good64, good64.size() - 22 - 20, "XXXX"), "open: zip64 locator is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The second entry's header offset sits 4 + 1 (its name) bytes before
    // the end record; the case above points it into the first entry.
    EXPECT_EQ(error_of(c.bytes, std::string(c.label) == "local header offset wrong" ? 1 : 0), c.message);
  }
}

TEST(ZipReader, FindsTheEndRecordBehindACommentThatMimicsIt) {
  const std::string fake_end("PK\x05\x06", 4);
  auto archive = ZipArchive::open_bytes(make_zip({{.name = "a", .data = "x"}}, {.comment = fake_end + "trailing"}));
  ASSERT_TRUE(archive) << archive.error().message;
  EXPECT_EQ(archive->read_entry(0, 10).value_or(""), "x");
}

TEST(ZipReader, ReadEntryRefusesWhatStatesMoreThanTheCap) {
  auto archive = ZipArchive::open_bytes(make_zip({{.name = "a", .data = std::string(1000, 'a'), .deflate = true}}));
  ASSERT_TRUE(archive);
  auto body = archive->read_entry(0, 999);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().message, "entry states 1000 bytes, more than the 999 allowed");
  EXPECT_TRUE(archive->read_entry(0, 1000));
  EXPECT_EQ(archive->open_entry(5).error().message, "no such entry");
}

TEST(ZipReader, OpensFilesAndRefusesWhatIsNotOne) {
  tvq::testing::Sandbox sandbox;
  const auto path = sandbox.root() / "package.zip";
  tvq::testing::write_zip(path, {{.name = "a", .data = "from disk", .deflate = true}});
  auto archive = ZipArchive::open(path);
  ASSERT_TRUE(archive) << archive.error().message;
  EXPECT_EQ(archive->read_entry(0, 100).value_or(""), "from disk");

  using Kind = tvq::common::zip::ZipError::Kind;
  EXPECT_EQ(ZipArchive::open(sandbox.root()).error(), (tvq::common::zip::ZipError{"not a regular file", Kind::open}));
  EXPECT_EQ(ZipArchive::open(sandbox.root() / "missing.zip").error().kind, Kind::open);
  tvq::testing::write_file(sandbox.root() / "text.zip", "no archive here");
  EXPECT_EQ(ZipArchive::open(sandbox.root() / "text.zip").error().kind, Kind::format);
  // Wine has no links a Windows program sees as links.
  if (tvq::testing::make_symlink("loop", sandbox.root() / "loop", false)) {
    EXPECT_FALSE(ZipArchive::open(sandbox.root() / "loop"));
  }
}
