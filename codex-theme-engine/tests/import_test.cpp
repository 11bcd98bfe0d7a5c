// Skin packages through the whole import: the limits, the entry names, the
// swap under an id, and that a refused or hostile package changes nothing
// outside the store and leaves nothing in it but installed skins.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "codex-theme-engine/src/import.h"
#include "codex-theme-engine/src/import_messages.h"
#include "codex-theme-engine/src/theme_store.h"
#include "codex-theme-engine/tests/import_fixture.h"
#include "testing/file_system.h"
#include "testing/process.h"
#include "testing/sandbox.h"
#include "testing/zip_writer.h"

namespace import_test {

using namespace tvq::theme;
using namespace tvq::theme::testing;
using tvq::testing::read_file;
using tvq::testing::ZipWriterEntry;
using namespace std::string_literals;
namespace fs = std::filesystem;

namespace {

// Kept as a std::string because the refusal rows compare whole std::string messages.
const std::string root_missing{messages::package_no_root_manifest};

// No size, method or checksum is stated here, so the entry describes its own data truthfully; the
// broken entries in this file state a value that differs.
ZipWriterEntry deflated(std::string name, std::string data) {
  return {.name = std::move(name), .data = std::move(data), .deflate = true};
}

// A deflated entry that declares `size` bytes whatever it holds.
ZipWriterEntry declaring(std::string name, std::uint64_t size, std::string data = "x") {
  // stated_size sets what the entry claims while the data stays as given: declaring("short.bin",
  // 10, "abc") claims 10 bytes and holds 3. The default data is one byte, enough for tests that
  // must be refused on the claim alone.
  return {.name = std::move(name), .data = std::move(data), .deflate = true, .stated_size = size};
}

// Both lists are taken by value, so the caller's lists stay unchanged. The order is kept, entries
// first and then more, which matters where a later record must meet what an earlier one left
// behind, such as a file "a" followed by "a/b.txt".
std::vector<ZipWriterEntry> with(std::vector<ZipWriterEntry> entries, std::vector<ZipWriterEntry> more) {
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

// `count` entries in all: folders first, then the skin.
std::vector<ZipWriterEntry> skin_with_entries(std::size_t count) {
  std::vector<ZipWriterEntry> entries;
  // The + 2 leaves room for the two entries of the skin. A count of 500 gives 498 folders, f0/ to
  // f497/, and 501 gives 499. A count below 2 still returns the two skin entries.
  for (std::size_t i = 0; entries.size() + 2 < count; ++i) entries.push_back(zip_folder("f" + std::to_string(i) + "/"));
  return with(entries, skin_entries("aurora"));
}

fs::path sparse_file(const fs::path& path, std::uintmax_t size) {
  fs::create_directories(path.parent_path());
  // resize_file needs a file that exists, so an empty one is made first. Growing it then sets the
  // length without writing the bytes, which keeps packages at the size cap quick to make.
  std::ofstream(path, std::ios::binary).close();
  fs::resize_file(path, size);
  return path;
}

TEST_F(PackageImport, ANativePackageLandsUnderItsIdAndImportsAgainTheSame) {
  const auto path = package(with(skin_entries("aurora"), {zip_file("assets/bg.png", "png")}));
  const auto first = import_theme_package(path, store);
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->id, "aurora");
  EXPECT_EQ(first->name, "Aurora");
  EXPECT_EQ(first->dir, store / "aurora");
  EXPECT_EQ(read_file(store / "aurora" / "assets" / "bg.png"), "png");
  EXPECT_TRUE(fs::exists(path)) << "the package is the caller's";

  // The second import finds the id already installed, so it goes through the swap instead of a
  // plain move. It must return the same summary and leave one folder, with no parked or working
  // copy beside it.
  const auto second = import_theme_package(path, store);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(installed(), std::vector<std::string>{"aurora"});
  EXPECT_TRUE(store_leftovers().empty());
  // Reading the store back must give the same summary that the import returned, so the two ways of
  // describing a skin cannot drift apart.
  EXPECT_EQ(list_theme_dirs(store), std::vector<ThemeSummary>{*first});
}

// old.txt is in the first package and not in the second. An import that unpacked over the
// installed folder would leave it there, so its absence shows that the folder was swapped as a
// whole.
TEST_F(PackageImport, AReimportReplacesTheWholeFolder) {
  ASSERT_TRUE(import_theme_package(package(with(skin_entries("aurora", "Old"), {zip_file("old.txt", "old")})), store));
  const auto replaced = import_theme_package(package(skin_entries("aurora", "New")), store);
  ASSERT_TRUE(replaced) << replaced.error().display();
  EXPECT_EQ(replaced->name, "New");
  EXPECT_FALSE(fs::exists(store / "aurora" / "old.txt"));
  EXPECT_TRUE(store_leftovers().empty());
}

TEST_F(PackageImport, EntryNamesAreNormalisedInsideTheSkin) {
  const auto path = package(with(skin_entries("aurora"), {
                                                             zip_file("/abs/file.txt", "abs"),
                                                             zip_file("C:/x", "drive"),
                                                             zip_file("./extra.css", "dot"),
                                                             zip_file("a\\b.txt", "backslash"),
                                                             zip_folder("assets/"),
                                                             zip_file("deep/er/y.txt", "deep"),
                                                         }));
  // Taken after the package is written, because the package file lies in the sandbox too and would
  // otherwise show up as a change.
  const auto before = outside_store();
  const auto imported = import_theme_package(path, store);
  ASSERT_TRUE(imported) << imported.error().display();
  const fs::path skin = store / "aurora";
  EXPECT_EQ(read_file(skin / "abs" / "file.txt"), "abs");
  // "C:/x" loses its drive and lands as x in the skin's root, just as "/abs/file.txt" loses its
  // leading slash. Both are accepted, while a drive further inside a name, as in "a/C:/b", is
  // refused.
  EXPECT_EQ(read_file(skin / "x"), "drive");
  EXPECT_EQ(read_file(skin / "extra.css"), "dot");
  // The native separator on disk: one folder, not a file named "a\b.txt".
  EXPECT_EQ(read_file(skin / "a" / "b.txt"), "backslash");
  EXPECT_TRUE(fs::is_directory(skin / "assets"));
  EXPECT_EQ(read_file(skin / "deep" / "er" / "y.txt"), "deep");
  EXPECT_EQ(outside_store(), before);
}

// A single letter before a colon is taken as a drive and dropped, as with "C:/x". Two letters are
// not a drive, so "bb:c" keeps its full name where the file system allows it.
TEST_F(PackageImport, AColonAfterMoreThanOneLetterIsAPlainName) {
  const auto path = package(with(skin_entries("aurora"), {zip_file("bb:c", "plain")}));
  const auto before = outside_store();
  const auto imported = import_theme_package(path, store);
  if (tvq::testing::running_under_wine()) {
    // A colon in a Windows file name names a stream of the file before it:
    // whatever the system makes of it stays inside the skin.
    EXPECT_TRUE(imported || imported.error().kind == ThemeEngineError::Kind::ThemePackage);
  } else {
    ASSERT_TRUE(imported) << imported.error().display();
    EXPECT_EQ(read_file(store / "aurora" / "bb:c"), "plain");
  }
  EXPECT_EQ(outside_store(), before);
  EXPECT_TRUE(store_leftovers().empty());
}

TEST_F(PackageImport, LinksBecomeFilesAndStoredModesAndTimesAreNotApplied) {
  ZipWriterEntry link = zip_file("link", "../../../outside");
  // Octal 0120777 is the Unix mode of a symbolic link, whose data is the link target. An import
  // that honoured it would create a link leading out of the skin.
  link.unix_mode = 0120777;
  ZipWriterEntry locked = zip_file("locked.txt", "locked");
  // Octal 0100000 is a regular file with no permission bits. Applied as stored, it would leave a
  // file that its owner cannot read, which the owner_read check below would catch.
  locked.unix_mode = 0100000;
  const auto path = package(with(skin_entries("aurora"), {link, locked}));
  const auto before = outside_store();
  const auto imported = import_theme_package(path, store);
  ASSERT_TRUE(imported) << imported.error().display();
  const fs::path skin = store / "aurora";
  // symlink_status looks at the entry itself. fs::status would follow a link and report on its
  // target instead.
  EXPECT_EQ(fs::symlink_status(skin / "link").type(), fs::file_type::regular);
  EXPECT_EQ(read_file(skin / "link"), "../../../outside");
  EXPECT_NE(fs::status(skin / "locked.txt").permissions() & fs::perms::owner_read, fs::perms::none);
  // The writer stamps 1980: a file written now is younger than a day.
  EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(skin / "locked.txt"), std::chrono::hours(24));
  EXPECT_EQ(outside_store(), before);
}

TEST_F(PackageImport, RepeatedNamesCountOnceAndTheLaterRecordWins) {
  // 500 distinct names in 501 records; the first theme.json would not load.
  auto entries = skin_with_entries(500);
  // Put at the front so that the good theme.json is the later record. Were the first to win, "Bad
  // Id" would fail the id pattern for its capitals and space. Were records counted instead of
  // names, 501 would be over the limit of 500.
  entries.insert(entries.begin(), zip_file("theme.json", R"({"schemaVersion":2,"id":"Bad Id"})"));
  ASSERT_EQ(entries.size(), 501u);
  const auto imported = import_theme_package(package(entries), store);
  ASSERT_TRUE(imported) << imported.error().display();
  EXPECT_EQ(imported->id, "aurora");
}

TEST_F(PackageImport, FiveHundredEntriesPassCountingFolders) {
  const auto imported = import_theme_package(package(skin_with_entries(500)), store);
  ASSERT_TRUE(imported) << imported.error().display();
  // f497 is the last of the 498 folders, so its presence shows that the folder entries were
  // unpacked to the end and not merely counted.
  EXPECT_TRUE(fs::is_directory(store / "aurora" / "f497"));
}

TEST_F(PackageImport, DeflatedAndZip64PackagesImport) {
  const auto entries = std::vector<ZipWriterEntry>{deflated("theme.json", R"({"schemaVersion":2,"id":"zipped"})"),
                                                   deflated("theme.css", std::string(10'000, 'a'))};
  // Both rounds use the id "zipped", so the zip64 round replaces what the first one installed, and
  // the file read after it comes from the zip64 package.
  for (const bool zip64 : {false, true}) {
    const auto imported = import_theme_package(package(entries, {.zip64 = zip64}), store);
    ASSERT_TRUE(imported) << imported.error().display();
    EXPECT_EQ(read_file(store / "zipped" / "theme.css"), std::string(10'000, 'a'));
  }
}

TEST_F(PackageImport, DeclaredSizesUpToTheUnpackedCapPass) {
  auto entries = skin_entries("aurora");
  const std::uint64_t used = entries[0].data.size() + entries[1].data.size();
  // The padding brings the total to exactly max_unpacked_bytes, the largest that passes; the
  // refusal rows test one byte more. Zeros deflate to a tiny fraction of their size, so the
  // package file itself stays small.
  entries.push_back(deflated("pad.bin", std::string(max_unpacked_bytes - used, '\0')));
  const auto imported = import_theme_package(package(entries), store);
  ASSERT_TRUE(imported) << imported.error().display();
  EXPECT_EQ(fs::file_size(store / "aurora" / "pad.bin"), max_unpacked_bytes - used);
}

// Every refusal, each from a package built here: the exact message (or its
// fixed start where the operating system supplies the rest), and nothing
// changed outside the store or left in it.
struct Refusal {
  std::string label;
  // Called when the row is run, not when the table is built, so the large files and odd folders
  // exist only once their row is reached. It returns the path to import, which need not exist.
  std::function<fs::path(PackageImport&)> make;
  std::string message;
  // Set where the message ends in text from the operating system or a parser. The row then checks
  // the start, and that something follows it.
  bool prefix_only = false;
};

class PackageRefusals : public PackageImport {
 protected:
  // Builds the package, imports it and checks that nothing is left behind. It expects a store with
  // no skins in it, which holds from row to row because a refused package installs nothing. A
  // failed ASSERT returns from this helper alone, so the rows after it still run.
  void expect_refused(const Refusal& row, const ImportSeams& seams = {}) {
    SCOPED_TRACE(row.label);
    const fs::path path = row.make(*this);
    // The snapshot comes after make, which may write packages or folders into the sandbox; those
    // are part of the setup and not traces of the import.
    const auto before = outside_store();
    const auto result = import_theme_package(path, store, seams);
    ASSERT_FALSE(result) << "imported " << result->id;
    EXPECT_EQ(result.error().kind, ThemeEngineError::Kind::ThemePackage);
    if (row.prefix_only) {
      EXPECT_TRUE(result.error().message.starts_with(row.message)) << result.error().message;
      // A message equal to the prefix would mean that the reason was lost, so it must be longer.
      EXPECT_GT(result.error().message.size(), row.message.size());
    } else {
      EXPECT_EQ(result.error().message, row.message);
    }
    EXPECT_EQ(outside_store(), before);
    EXPECT_EQ(store_leftovers(), std::vector<std::string>{});
    EXPECT_EQ(installed(), std::vector<std::string>{});
  }
};

TEST_F(PackageRefusals, HostileAndBrokenPackagesAreRefusedWithoutATrace) {
  const auto zip = [](std::vector<ZipWriterEntry> entries) {
    // The entries are captured by value because the returned function runs later, when the
    // argument of the outer lambda is gone.
    return [entries](PackageImport& test) { return test.package(entries); };
  };
  const auto skin_and = [&](std::vector<ZipWriterEntry> more) { return zip(with(skin_entries("aurora"), more)); };
  // Writes the bytes as they are, without the zip writer, for files that are not zips at all.
  const auto raw = [](std::string name, std::string bytes) {
    return [name, bytes](PackageImport& test) {
      const auto path = test.sandbox.root() / "packages" / name;
      tvq::testing::write_file(path, bytes);
      return path;
    };
  };
  ZipWriterEntry encrypted_manifest = skin_entries("aurora")[0];
  // Bit 0 of the zip flags marks an entry as encrypted. An encrypted manifest is reported as a
  // missing root manifest, while any other encrypted entry gets the message for an entry that
  // cannot be opened.
  encrypted_manifest.flags = 1;
  ZipWriterEntry bzip2_manifest = skin_entries("aurora")[0];
  // 12 is the zip method number for bzip2. The data is not really bzip2, so the refusal has to
  // come from the method number.
  bzip2_manifest.stated_method = 12;
  ZipWriterEntry encrypted_entry = zip_file("secret.txt", "s");
  encrypted_entry.flags = 1;
  // Used to make a declared total of exactly one byte over the cap: the skin plus
  // max_unpacked_bytes - skin_bytes + 1.
  const std::uint64_t skin_bytes = skin_entries("aurora")[0].data.size() + skin_entries("aurora")[1].data.size();
  const std::string not_zip = "主题包不是有效的 zip: ";

  // Messages about a refused name repeat it as the package spells it, such as "a/../../evil.txt".
  // Messages about unpacking show the cleaned path with backslashes, so "a/bomb.bin" is expected
  // as "a\bomb.bin".
  const std::vector<Refusal> rows = {
      {"missing file", [](PackageImport& test) { return test.sandbox.root() / "packages" / "gone.codexskin"; },
       fmt::format(messages::package_metadata, std::make_error_code(std::errc::no_such_file_or_directory).message())},
      {"one byte over the package cap",
       [](PackageImport& test) {
         return sparse_file(test.sandbox.root() / "packages" / "big.codexskin", max_package_bytes + 1);
       },
       std::string(messages::package_too_large)},
      {"exactly the package cap is read as a zip",
       [](PackageImport& test) {
         // One byte less than the row above, so the size check lets it through and the zip reader
         // refuses it instead. This pins the cap as inclusive.
         return sparse_file(test.sandbox.root() / "packages" / "cap.codexskin", max_package_bytes);
       },
       not_zip + "not a zip archive: no end of central directory record"},
      {"a folder",
       [](PackageImport& test) {
         fs::create_directories(test.sandbox.root() / "packages" / "folder.codexskin");
         return test.sandbox.root() / "packages" / "folder.codexskin";
       },
       fmt::format(messages::package_open, "not a regular file")},
      {"empty file", raw("empty.codexskin", ""), not_zip + "not a zip archive: too short"},
      {"text file", raw("text.codexskin", std::string(100, 't')),
       not_zip + "not a zip archive: no end of central directory record"},
      {"501 entries", zip(skin_with_entries(501)), std::string(messages::package_too_many_entries)},
      {"skin inside a folder", zip({zip_file("myskin/theme.json", "{}")}), root_missing},
      {"manifest named ./theme.json", zip({zip_file("./theme.json", "{}")}), root_missing},
      {"manifest name in another case", zip({zip_file("Theme.json", "{}")}), root_missing},
      {"encrypted manifest", zip({encrypted_manifest}), root_missing},
      {"manifest compressed with bzip2", zip({bzip2_manifest}), root_missing},
      {"encrypted entry", skin_and({encrypted_entry}), fmt::format(messages::entry_open, "entry is encrypted")},
      {"parent name", skin_and({zip_file("../evil.txt", "evil")}),
       fmt::format(messages::entry_name_refused, "../evil.txt")},
      {"parent past the root", skin_and({zip_file("a/../../evil.txt", "evil")}),
       fmt::format(messages::entry_name_refused, "a/../../evil.txt")},
      {"drive inside the name", skin_and({zip_file("a/C:/b", "evil")}),
       fmt::format(messages::entry_name_refused, "a/C:/b")},
      {"NUL in the name", skin_and({zip_file("evil\0.txt"s, "evil")}),
       fmt::format(messages::entry_name_refused, "evil\0.txt"s)},
      {"a device name as a file", skin_and({zip_file("assets/nul.png", "evil")}),
       fmt::format(messages::entry_name_refused, "assets/nul.png")},
      {"a device name as a folder", skin_and({zip_file("CON/x.css", "evil")}),
       fmt::format(messages::entry_name_refused, "CON/x.css")},
      {"a device name as a folder entry", skin_and({zip_folder("Com3/")}),
       fmt::format(messages::entry_name_refused, "Com3/")},
      {"a name ending in a dot", skin_and({zip_file("theme.css.", "evil")}),
       fmt::format(messages::entry_name_refused, "theme.css.")},
      {"a folder ending in a space", skin_and({zip_file("assets /x.png", "evil")}),
       fmt::format(messages::entry_name_refused, "assets /x.png")},
      {"a file where a folder must go", skin_and({zip_file("a", "file"), zip_file("a/b.txt", "b")}),
       "解压目录失败: ", true},
      {"declared sizes over the cap", skin_and({declaring("pad.bin", max_unpacked_bytes - skin_bytes + 1)}),
       std::string(messages::package_unpacked_too_large)},
      {"an entry declaring 2^64 - 1 bytes",
       [](PackageImport& test) {
         // A 32-bit size field cannot hold 2^64 - 1, so the package needs zip64. The value also
         // tests the adding up: a plain 64-bit sum with the skin's bytes would wrap round to
         // skin_bytes - 1 and look small.
         return test.package(with(skin_entries("aurora"), {declaring("huge.bin", UINT64_MAX)}), {.zip64 = true});
       },
       std::string(messages::package_unpacked_too_large)},
      {"more data than declared", skin_and({declaring("a/bomb.bin", 3, std::string(1'000'000, '\0'))}),
       fmt::format(messages::entry_unpack, "a\\bomb.bin", "entry holds more than its stated 3 bytes")},
      {"fewer bytes than declared", skin_and({declaring("short.bin", 10, "abc")}),
       fmt::format(messages::entry_unpack, "short.bin", "entry holds 3 bytes but states 10")},
      {"damaged CRC", skin_and({ZipWriterEntry{.name = "c.txt", .data = "data", .stated_crc = 1}}),
       fmt::format(messages::entry_unpack, "c.txt", "CRC-32 mismatch")},
      {"a folder where a file must go", skin_and({zip_folder("x/"), zip_file("x", "file")}), "写入 x 失败: ", true},
      {"manifest not JSON", zip({zip_file("theme.json", "not json"), zip_file("theme.css", "")}),
       "Sorvane theme.json 无效: ", true},
      {"Sorvane manifest without an image", zip({zip_file("theme.json", R"({"schemaVersion":1,"name":"S"})")}),
       "Sorvane theme.json 缺少 image"},
      {"schema version 1.0 is not a Sorvane package", zip({zip_file("theme.json", R"({"schemaVersion":1.0})")}),
       "theme.json schemaVersion must be 2 (got 1.0)"},
      {"schema version \"1\" is not a Sorvane package", zip({zip_file("theme.json", R"({"schemaVersion":"1"})")}),
       R"(theme.json schemaVersion must be 2 (got "1"))"},
      {"bad id", zip({zip_file("theme.json", R"({"schemaVersion":2,"id":"../x"})")}),
       "theme id must match ^[a-z0-9][a-z0-9-]{0,63}$: ../x"},
  };
  for (const Refusal& row : rows) expect_refused(row);
}

TEST_F(PackageRefusals, AStoreThatCannotBeCreated) {
  // With a plain file in place of the store's parent folder, creating the store has to fail before
  // anything is unpacked.
  fs::remove_all(sandbox.root() / "data");
  tvq::testing::write_file(sandbox.root() / "data", "a file where the store's parent must be");
  expect_refused({"store under a file", [](PackageImport& test) { return test.package(skin_entries("aurora")); },
                  "无法创建主题目录: ", true});
}

// The file steps with one of them changed.
ImportSeams with_steps(std::function<void(ImportFileSteps&, const ImportFileSteps&)> change) {
  ImportSeams seams;
  // A copy of the real steps taken before the change, so that a replaced step can still call the
  // original. The replacements capture it by value because it ends with this function.
  const ImportFileSteps real = seams.files;
  change(seams.files, real);
  return seams;
}

// A move reports failure by returning a value and success by returning none. The text given here
// is what the import must repeat in its own message.
std::optional<tvq::platform::FileMoveError> refused_move(std::string text) {
  return tvq::platform::FileMoveError{std::nullopt, std::move(text)};
}

// These prefixes must match the names the import gives its folders: .import- for the new copy
// being unpacked, .replaced- for the installed skin set aside. If they differ, the faked failures
// below no longer trigger.
bool is_staging(const fs::path& path) { return path.filename().string().starts_with(".import-"); }
bool is_parked(const fs::path& path) { return path.filename().string().starts_with(".replaced-"); }

TEST_F(PackageRefusals, ASmallLastEntryThatCrossesTheUnpackedCapIsRefusedBeforeItIsRead) {
  // The 100 MiB before it are unpacked for real but not kept on disk.
  const auto seams = with_steps([](ImportFileSteps& files, const ImportFileSteps& real) {
    files.write_file = [real](const fs::path& path, std::string_view bytes) {
      // An empty error_code means success, so the import carries on as if the padding had been
      // written.
      return path.filename() == "pad.bin" ? std::error_code{} : real.write_file(path, bytes);
    };
  });
  const auto make = [](PackageImport& test) {
    auto entries = skin_entries("aurora");
    const std::uint64_t used = entries[0].data.size() + entries[1].data.size();
    // Together with the skin this fills the cap exactly, so the single byte of last.txt is what
    // crosses it. Had that entry been read first, its wrong checksum would have given a CRC
    // message instead of the one about size.
    entries.push_back(deflated("pad.bin", std::string(max_unpacked_bytes - used, '\0')));
    entries.push_back({.name = "last.txt", .data = "x", .stated_crc = 0});  // a damaged CRC, never reached
    return test.package(entries);
  };
  expect_refused({"crossing entry", make, std::string(messages::package_unpacked_too_large)}, seams);
}

TEST_F(PackageRefusals, StagingThatCannotBeCreated) {
  const auto seams = with_steps([](ImportFileSteps& files, const ImportFileSteps& real) {
    files.create_folders = [real](const fs::path& folder) {
      // Fails for the working folder alone. Creating the store folder still works, so the error
      // must be the staging one.
      return is_staging(folder) ? std::make_error_code(std::errc::no_space_on_device) : real.create_folders(folder);
    };
  });
  expect_refused({"staging", [](PackageImport& test) { return test.package(skin_entries("aurora")); },
                  fmt::format(messages::staging_create, std::make_error_code(std::errc::no_space_on_device).message())},
                 seams);
}

TEST_F(PackageRefusals, AFileThatCannotBeWritten) {
  const auto seams = with_steps([](ImportFileSteps& files, const ImportFileSteps&) {
    // Every write fails, so the message names theme.json, the first file written. By then the
    // working folder exists, and the leftover check shows that it is removed again.
    files.write_file = [](const fs::path&, std::string_view) { return std::make_error_code(std::errc::io_error); };
  });
  expect_refused({"write", [](PackageImport& test) { return test.package(skin_entries("aurora")); },
                  fmt::format(messages::entry_write, "theme.json", std::make_error_code(std::errc::io_error).message())},
                 seams);
}

class PackageSwap : public PackageImport {
 protected:
  // Installs a skin named Old with an extra old.txt, so the tests can tell the old copy from the
  // new one. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    const auto old = import_theme_package(package(with(skin_entries("aurora", "Old"), {zip_file("old.txt", "old")})), store);
    ASSERT_TRUE(old) << old.error().display();
    old_skin = outside_store_and_store();
  }
  // Covers the whole sandbox with the store included, because a failed swap must leave the
  // installed skin as it was too.
  std::map<std::string, EntryState> outside_store_and_store() const { return snapshot(sandbox.root(), {}); }
  std::map<std::string, EntryState> old_skin;
};

TEST_F(PackageSwap, AnInstalledSkinThatCannotBeParkedStaysUntouched) {
  const auto path = package(skin_entries("aurora", "New"));
  // Taken again because building the new package has changed the sandbox since SetUp.
  old_skin = outside_store_and_store();
  const auto seams = with_steps([](ImportFileSteps& files, const ImportFileSteps& real) {
    files.rename_folder = [real](const fs::path& from, const fs::path& to) {
      // Parking is the first move of the swap. When it is refused, nothing has moved yet, and the
      // import has to drop its working folder and leave the old skin in place.
      return is_parked(to) ? refused_move("parking refused") : real.rename_folder(from, to);
    };
  });
  const auto result = import_theme_package(path, store, seams);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, fmt::format(messages::park_installed, "parking refused"));
  EXPECT_EQ(outside_store_and_store(), old_skin);
}

TEST_F(PackageSwap, ANewCopyThatCannotMoveInPutsTheOldOneBack) {
  const auto path = package(skin_entries("aurora", "New"));
  old_skin = outside_store_and_store();
  std::vector<std::pair<std::string, std::string>> moves;
  const auto seams = with_steps([&moves](ImportFileSteps& files, const ImportFileSteps& real) {
    files.rename_folder = [real, &moves](const fs::path& from, const fs::path& to) {
      // Recorded before the refusal, so the failed move is in the list too.
      moves.emplace_back(from.filename().string(), to.filename().string());
      return is_staging(from) ? refused_move("move refused") : real.rename_folder(from, to);
    };
  });
  const auto result = import_theme_package(path, store, seams);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, fmt::format(messages::install_move, "move refused"));
  // The three moves are aurora to .replaced-aurora-..., the working folder to aurora, which is
  // refused, and the parked folder back to aurora. Without the last one the user would be left
  // with no skin under that id.
  ASSERT_EQ(moves.size(), 3u);
  EXPECT_EQ(moves[0].first, "aurora");
  EXPECT_TRUE(moves[0].second.starts_with(".replaced-aurora-"));
  EXPECT_EQ(moves[2], (std::pair{moves[0].second, std::string("aurora")}));
  EXPECT_EQ(read_file(store / "aurora" / "old.txt"), "old");
  EXPECT_EQ(outside_store_and_store(), old_skin);
}

TEST_F(PackageSwap, ADanglingLinkUnderTheIdIsReplacedNotFollowed) {
  const fs::path target = sandbox.root() / "elsewhere";
  ASSERT_TRUE(fs::remove_all(store / "aurora"));
  // The target is not created, so the link dangles. fs::exists follows links and would call this
  // path free, so the import has to look at the link itself to see that the id is taken.
  if (!tvq::testing::make_symlink(target, store / "aurora", true)) GTEST_SKIP() << "no symbolic links here";
  const auto imported = import_theme_package(package(skin_entries("aurora", "New")), store);
  ASSERT_TRUE(imported) << imported.error().display();
  EXPECT_EQ(fs::symlink_status(store / "aurora").type(), fs::file_type::directory);
  // Had the import followed the link, the new skin would have ended up in this folder.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(store_leftovers().empty());
}

// A 4 x 2 RGB PNG.
const std::string tiny_png =
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x04\x00\x00\x00\x02\x08\x02\x00\x00"
    "\x00\xf0\xca\xea\x34\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\x38\x21\x67\x03\x47\x0c\xc8\x1c\x00\x7a\x4a\x09"
    "\x11\xf1\x99\x40\x63\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82"s;

TEST_F(PackageImport, ASorvanePackageIsConvertedByTheProgramsCodec) {
  // The whole number 1 as schemaVersion, along with an image, selects the conversion; 1.0 and "1"
  // do not. The package brings no theme.css, and its image has to be a real PNG because it is
  // decoded.
  const auto path = package({zip_file("theme.json", R"({"schemaVersion":1,"id":"sunset","name":"Sunset","image":"img/bg.png"})"),
                             zip_file("img/bg.png", tiny_png)});
  const auto imported = import_theme_package(path, store);
  ASSERT_TRUE(imported) << imported.error().display();
  EXPECT_EQ(imported->id, "sunset");
  EXPECT_EQ(imported->dir, store / "sunset");
  // The background ends up under a fixed name as a JPEG, whatever the package called its image:
  // img/bg.png becomes assets/background.jpg.
  EXPECT_TRUE(fs::is_regular_file(store / "sunset" / "assets" / "background.jpg"));
  EXPECT_TRUE(store_leftovers().empty());
}

}  // namespace

}  // namespace import_test
