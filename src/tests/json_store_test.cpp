/*
 * Tests the JSON file store: sibling names, atomic writes that keep one ".bak" generation, reads
 * that fall back to that backup, and the helpers that build names. Most tests work on real files
 * in a sandbox of their own. To watch or break a single step of a write, a test takes
 * system_file_ops(), replaces one or more of its functions and installs the set with ScopedFileOps
 * before calling atomic_write. The parser passed to a read decides what counts as corrupt, so
 * plain numbers can stand in for records.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/app/core/json_store.h"
#include "src/app/core/name_text.h"
#include "testing/file_system.h"
#include "testing/non_utf8_path.h"
#include "testing/process.h"
#include "testing/sandbox.h"

namespace json_store_test {

namespace fs = std::filesystem;
using tvq::app::atomic_write;
using tvq::app::ReadSource;
using tvq::app::sibling_path;
using tvq::testing::read_file;
using tvq::testing::write_file;

namespace {

// Directory iteration has no defined order, so the names are sorted to let callers compare them
// with a fixed list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The digit check comes first because std::stoi alone would accept "12abc" as 12 and also take
// signs and leading spaces. A run of digits too large for int still makes std::stoi throw.
std::optional<int> parse_number(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return std::stoi(std::string(text));
}

}  // namespace

// The suffix goes behind the whole name, existing extension included, so "a.tar.gz" becomes
// "a.tar.gz.bak". A trailing dot is not doubled: "operation." and "operation" share the sibling
// "operation.bak".
TEST(SiblingPath, Table) {
  struct Case {
    std::string_view path, suffix, expected;
  } cases[] = {
      {"/d/settings.json", "bak", "/d/settings.json.bak"},
      {"/d/settings.json", "tmp-12-0", "/d/settings.json.tmp-12-0"},
      {"/d/operation", "bak", "/d/operation.bak"},
      {"/d/operation.", "bak", "/d/operation.bak"},
      {"/d/.hidden", "bak", "/d/.hidden.bak"},
      {"/d/a.tar.gz", "bak", "/d/a.tar.gz.bak"},
      {"rel.json", "bak", "rel.json.bak"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sibling_path(fs::path(c.path), c.suffix), fs::path(c.expected)) << c.path;
  }
  // An extension with no UTF-8 form is dropped; the stem keeps its exact name.
  EXPECT_EQ(sibling_path(tvq::testing::non_utf8_path("/d", "a."), "bak"), fs::path("/d/a.bak"));
  // Path += appends without a separator, so ".json" stays in the same file name, whereas / would
  // start a new component.
  EXPECT_EQ(sibling_path(tvq::testing::non_utf8_path("/d", "a") += ".json", "bak"),
            tvq::testing::non_utf8_path("/d", "a") += ".json.bak");
}

TEST(BackupAvailable, AnyEntryCounts) {
  tvq::testing::Sandbox sandbox;
  const fs::path dir = sandbox.root() / "store";
  // A folder with the backup's name is made on purpose: it counts as a backup just as a file does.
  fs::create_directories(dir / "folder.json.bak");
  write_file(dir / "file.json.bak", "x");
  EXPECT_FALSE(tvq::app::backup_available(std::nullopt));
  EXPECT_FALSE(tvq::app::backup_available(dir / "none.json"));
  EXPECT_TRUE(tvq::app::backup_available(dir / "folder.json"));
  EXPECT_TRUE(tvq::app::backup_available(dir / "file.json"));
  // The link points at nothing, so a check that follows links, as fs::exists does, would report no
  // backup. This case comes last so that the ones above have run even where links cannot be made
  // and the test is skipped.
  if (!tvq::testing::make_symlink(dir / "nowhere", dir / "dangling.json.bak", false)) {
    GTEST_SKIP() << "symbolic links cannot be made here";
  }
  EXPECT_TRUE(tvq::app::backup_available(dir / "dangling.json"));
}

TEST(AtomicWrite, BackupKeepsThePreviousContent) {
  tvq::testing::Sandbox sandbox;
  // Neither "new" nor "deeper" exists yet, so the first write also has to create the parent
  // folders.
  const fs::path target = sandbox.root() / "new" / "deeper" / "settings.json";
  ASSERT_TRUE(atomic_write(target, "one"));
  EXPECT_EQ(read_file(target), "one");
  EXPECT_FALSE(fs::exists(sibling_path(target, "bak")));

  ASSERT_TRUE(atomic_write(target, "two"));
  EXPECT_EQ(read_file(target), "two");
  EXPECT_EQ(read_file(sibling_path(target, "bak")), "one");

  // The third write shows that one generation is kept: "two" replaces "one" in the backup. The
  // listing after it proves that no temporary file and no second backup remain.
  ASSERT_TRUE(atomic_write(target, "three"));
  EXPECT_EQ(read_file(target), "three");
  EXPECT_EQ(read_file(sibling_path(target, "bak")), "two");
  EXPECT_EQ(names_in(target.parent_path()),
            (std::vector<std::string>{"settings.json", "settings.json.bak"}));
}

TEST(AtomicWrite, OlderBackupStaysWhenTargetIsNew) {
  tvq::testing::Sandbox sandbox;
  const fs::path target = sandbox.root() / "provenance.json";
  write_file(sibling_path(target, "bak"), "older");
  // With no target there is no previous content to save, so the write must leave an existing
  // backup alone and not delete or empty it.
  ASSERT_TRUE(atomic_write(target, "fresh"));
  EXPECT_EQ(read_file(sibling_path(target, "bak")), "older");
}

TEST(AtomicWrite, TemporaryNameCarriesProcessAndCounter) {
  tvq::testing::Sandbox sandbox;
  const fs::path target = sandbox.root() / "settings.json";
  std::vector<std::string> temps;
  auto ops = tvq::app::system_file_ops();
  // The original function is copied out before the member is replaced. Calling ops.write_new_file
  // from inside the lambda could end up calling the lambda itself.
  auto real_write = ops.write_new_file;
  ops.write_new_file = [&](const fs::path& path, std::string_view bytes,
                           tvq::platform::FileAccess access) {
    temps.push_back(path.filename().string());
    return real_write(path, bytes, access);
  };
  tvq::app::ScopedFileOps scoped(ops);
  ASSERT_TRUE(atomic_write(target, "a"));
  ASSERT_TRUE(atomic_write(target, "b"));
  // Two writes give two entries, so the backup made by the second write does not pass through
  // write_new_file.
  ASSERT_EQ(temps.size(), 2u);
  const std::string prefix = "settings.json.tmp-" + std::to_string(tvq::testing::process_id()) + "-";
  std::optional<int> counters[2];
  for (int i = 0; i < 2; ++i) {
    // The prefix must be asserted before substr, which throws when its start lies beyond the end
    // of the string.
    ASSERT_TRUE(temps[i].starts_with(prefix)) << temps[i];
    counters[i] = parse_number(std::string_view(temps[i]).substr(prefix.size()));
    ASSERT_TRUE(counters[i]) << temps[i];
  }
  // Only the step between the counters is checked, for example 4 then 5, because earlier writes in
  // the same process may have used up lower numbers.
  EXPECT_EQ(*counters[1], *counters[0] + 1);
}

TEST(AtomicWrite, ConcurrentWritersNeverInterleave) {
  tvq::testing::Sandbox sandbox;
  const fs::path target = sandbox.root() / "settings.json";
  std::set<std::string> contents;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each text has its own letter and its own length, from 1000 times 'a' to 1007 times 'h'. A
    // mixed or cut-off file therefore matches no member of the set.
    contents.insert(std::string(1000 + i, static_cast<char>('a' + i)));
  }
  for (const auto& content : contents) {
    // The content is captured by value, giving each thread its own copy. The target can be
    // captured by reference because the threads are joined before it goes out of scope.
    threads.emplace_back([&target, content] {
      for (int round = 0; round < 5; ++round) EXPECT_TRUE(atomic_write(target, content));
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string final_content = read_file(target);
  const std::string backup = read_file(sibling_path(target, "bak"));
  EXPECT_TRUE(contents.contains(final_content));
  EXPECT_TRUE(contents.contains(backup));
  // The root holds the target, its backup and the sandbox's two own entries. A temporary file left
  // by one of the 40 writes would raise the count above four.
  EXPECT_EQ(names_in(sandbox.root()).size(), 2u + /* home, run */ 2u);
}

TEST(AtomicWrite, OwnerOnlyFilesAreNotReadableByOthers) {
  TVQ_SKIP_UNDER_WINE("Wine reports a DACL made from the Unix mode, not the one set");
  tvq::testing::Sandbox sandbox;
  const fs::path target = sandbox.root() / "auth.json";
  ASSERT_TRUE(atomic_write(target, "{}", tvq::platform::FileAccess::OwnerOnly));
  // The second write is what brings the ".bak" into being, so both files can be checked in the
  // loop below.
  ASSERT_TRUE(atomic_write(target, "{\"k\":1}", tvq::platform::FileAccess::OwnerOnly));
  for (const fs::path& path : {target, sibling_path(target, "bak")}) {
    EXPECT_TRUE(tvq::testing::only_owner_can_access(path)) << path;
  }
  // A file another program wrote readable by all (routing's config.json,
  // a hand-made auth.json): the copy of its old content kept as ".bak" is
  // owner-only as well.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
  // A hard link shares the permissions of the file it links to, so merely linking the now readable
  // target as the backup would leave the old content open to others.
  ASSERT_TRUE(atomic_write(target, "{\"k\":2}", tvq::platform::FileAccess::OwnerOnly));
  EXPECT_EQ(read_file(sibling_path(target, "bak")), "{\"k\":1}");
  for (const fs::path& path : {target, sibling_path(target, "bak")}) {
    EXPECT_TRUE(tvq::testing::only_owner_can_access(path)) << path;
  }
}

TEST(AtomicWrite, PathWithoutFileName) {
  // The root path has an empty file name, and std::filesystem gives "/" as its own parent. The
  // refusal must arrive as an error value with this message.
  auto result = atomic_write(fs::path("/"), "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "atomic path has no parent");
}

// Every injected failure leaves the target with its old content and no
// temporary file behind.
TEST(AtomicWrite, InjectedFailuresKeepThePreviousFile) {
  // Before each failure the target holds "second" and the backup "first". Failures up to the
  // backup rename leave that pair as it was. When the final rename fails, the backup has already
  // been replaced, so both files then hold "second".
  enum class Step { PartialWriteDiskFull, Flush, BackupLink, BackupRename, FinalRename };
  struct Case {
    Step step;
    std::errc error;
    std::string_view backup_after;  // the ".bak" content after the failure
  } cases[] = {
      {Step::PartialWriteDiskFull, std::errc::no_space_on_device, "first"},
      {Step::Flush, std::errc::io_error, "first"},
      {Step::BackupLink, std::errc::permission_denied, "first"},
      {Step::BackupRename, std::errc::permission_denied, "first"},
      {Step::FinalRename, std::errc::permission_denied, "second"},
  };
  for (const auto& c : cases) {
    tvq::testing::Sandbox sandbox;
    const fs::path target = sandbox.root() / "store" / "settings.json";
    ASSERT_TRUE(atomic_write(target, "first"));
    ASSERT_TRUE(atomic_write(target, "second"));

    auto ops = tvq::app::system_file_ops();
    // A second, untouched set of operations lets the replacements below do part of the real work
    // without calling themselves. They capture it by reference, so it has to outlive the write.
    const auto real = tvq::app::system_file_ops();
    const auto failure = std::make_error_code(c.error);
    switch (c.step) {
      case Step::PartialWriteDiskFull:
        ops.write_new_file = [&](const fs::path& path, std::string_view bytes,
                                 tvq::platform::FileAccess access) {
          // Just "th" reaches the disk before the error is returned, so a real, incomplete
          // temporary file exists that atomic_write has to remove.
          real.write_new_file(path, bytes.substr(0, 2), access);
          return failure;
        };
        break;
      case Step::Flush:
        ops.write_new_file = [&](const fs::path& path, std::string_view bytes,
                                 tvq::platform::FileAccess access) {
          // All bytes are written and still an error is reported, as when a flush fails. A
          // complete temporary file must not be moved into place after that.
          real.write_new_file(path, bytes, access);
          return failure;
        };
        break;
      case Step::BackupLink:
        ops.link_or_copy = [&](const fs::path&, const fs::path&, tvq::platform::FileAccess) {
          return failure;
        };
        break;
      case Step::BackupRename:
        ops.replace_file = [&](const fs::path& from, const fs::path& to) {
          // The backup and the target are both put in place through replace_file, so the
          // destination name is what tells the two renames apart.
          if (to.filename() == "settings.json.bak") return failure;
          return real.replace_file(from, to);
        };
        break;
      case Step::FinalRename:
        ops.replace_file = [&](const fs::path& from, const fs::path& to) {
          if (to.filename() == "settings.json") return failure;
          return real.replace_file(from, to);
        };
        break;
    }
    // The replaced operations must last no longer than this round, because the next one starts
    // with two writes that have to succeed.
    tvq::app::ScopedFileOps scoped(ops);
    auto result = atomic_write(target, "third, much longer content");
    ASSERT_FALSE(result) << static_cast<int>(c.step);
    // The system error code has to reach the caller unchanged, so that a full disk can be told
    // from a denied permission.
    EXPECT_EQ(result.error().code, failure);
    EXPECT_EQ(read_file(target), "second") << static_cast<int>(c.step);
    EXPECT_EQ(read_file(sibling_path(target, "bak")), c.backup_after) << static_cast<int>(c.step);
    EXPECT_EQ(names_in(target.parent_path()),
              (std::vector<std::string>{"settings.json", "settings.json.bak"}))
        << static_cast<int>(c.step);
  }
}

TEST(AtomicWrite, TargetIsNeverMissingDuringAWrite) {
  tvq::testing::Sandbox sandbox;
  const fs::path target = sandbox.root() / "settings.json";
  ASSERT_TRUE(atomic_write(target, "old"));
  auto ops = tvq::app::system_file_ops();
  const auto real = tvq::app::system_file_ops();
  int checks = 0;
  // Reads the target around the steps of the write. A missing file or early new content would show
  // up as something other than "old".
  auto check = [&] {
    ++checks;
    EXPECT_EQ(read_file(target), "old");
  };
  ops.link_or_copy = [&](const fs::path& from, const fs::path& to, tvq::platform::FileAccess a) {
    check();
    auto ec = real.link_or_copy(from, to, a);
    check();
    return ec;
  };
  ops.replace_file = [&](const fs::path& from, const fs::path& to) {
    // The check runs before the rename and not after it, because after the final rename the target
    // rightly holds "new".
    check();
    return real.replace_file(from, to);
  };
  tvq::app::ScopedFileOps scoped(ops);
  ASSERT_TRUE(atomic_write(target, "new"));
  // Two checks come from the single link_or_copy and one from each of the two renames, backup and
  // target. The exact count proves that the hooks really ran, without which the test would pass
  // having looked at nothing.
  EXPECT_EQ(checks, 4);
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(read_file(sibling_path(target, "bak")), "old");
}

TEST(AtomicWrite, FolderFlushFailureIsReported) {
  tvq::testing::Sandbox sandbox;
  const fs::path target = sandbox.root() / "settings.json";
  auto ops = tvq::app::system_file_ops();
  ops.sync_folder = [](const fs::path&) { return std::make_error_code(std::errc::io_error); };
  tvq::app::ScopedFileOps scoped(ops);
  // A failed folder flush makes the whole write report failure. The target's content is not
  // checked here, so this test gives no promise about which version is on disk after that error.
  auto result = atomic_write(target, "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, std::make_error_code(std::errc::io_error));
}

TEST(ReadWithBackup, FallsBackWhenMissingOrCorrupt) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = sandbox.root() / "settings.json";
  const fs::path backup = sibling_path(path, "bak");
  // A "record" here is any text that is a number.
  auto read = [&] { return tvq::app::read_with_backup<int>(path, parse_number); };

  auto none = read();
  EXPECT_EQ(none.source, ReadSource::Neither);
  EXPECT_EQ(none.value, std::nullopt);

  write_file(backup, "7");
  auto from_backup = read();
  EXPECT_EQ(from_backup.source, ReadSource::Backup);
  EXPECT_EQ(from_backup.value, 7);

  // The primary now exists but does not parse, which must count the same as a missing one: the 7
  // from the backup is still used.
  write_file(path, "corrupt{");
  EXPECT_EQ(read().source, ReadSource::Backup);
  EXPECT_EQ(read_file(path), "corrupt{");  // never rewritten by the reader

  write_file(path, "3");
  auto primary = read();
  EXPECT_EQ(primary.source, ReadSource::Primary);
  EXPECT_EQ(primary.value, 3);

  // Two files that exist but do not parse give the same answer as no files at all, so Neither does
  // not mean that the folder is empty.
  write_file(path, "x");
  write_file(backup, "y");
  EXPECT_EQ(read().source, ReadSource::Neither);
}

TEST(NameText, HexEncodeLower) {
  std::string out = "id:";
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  // The digits are appended, so the "id:" already in the string stays. Each byte gives two digits
  // with its leading zero kept: 0x0f becomes "0f".
  tvq::app::hex_encode_lower(bytes, out);
  EXPECT_EQ(out, "id:000fa0ff");
}

// Replacement goes by character, not by byte: the two Chinese characters and the slash in the
// third case give three underscores. Bytes that are not valid UTF-8 give one each. Empty text
// stays empty, so a caller that needs a name has to handle that itself.
TEST(NameText, SanitizeNameComponent) {
  struct Case {
    std::string_view text, expected;
  } cases[] = {
      {"plain-Name_1.2", "plain-Name_1.2"},
      {"owner/skin name", "owner_skin_name"},
      {"皮肤/a b", "___a_b"},
      {"emoji😀x", "emoji_x"},
      {"\xff\xfe", "__"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    tvq::app::sanitize_name_component(c.text, out);
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

TEST(StoreFiles, SettingsFallBackToTheBackup) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = sandbox.root() / "data" / "settings.json";
  const std::string_view root = "Codex";

  auto none = tvq::app::read_settings_with_backup(path, root);
  EXPECT_EQ(none.source, ReadSource::Neither);

  ASSERT_TRUE(atomic_write(path, "{\"customUrl\":\"https://first.example/\"}"));
  auto primary = tvq::app::read_settings_with_backup(path, root);
  ASSERT_EQ(primary.source, ReadSource::Primary);
  EXPECT_EQ(primary.value->custom_url, "https://first.example/");
  // The JSON has no install root, so the value comes from the root passed to the reader.
  EXPECT_EQ(primary.value->install_root, "Codex");

  // A damaged write: the backup keeps the previous good file.
  ASSERT_TRUE(atomic_write(path, "{\"customUrl\":1"));
  // The atomic write does not check its text, so the broken JSON became the primary and the good
  // file moved to ".bak". This reader looks at the one path alone and gives nothing, while the
  // call after it falls back.
  EXPECT_EQ(tvq::app::read_settings_file(path, root), std::nullopt);
  auto recovered = tvq::app::read_settings_with_backup(path, root);
  ASSERT_EQ(recovered.source, ReadSource::Backup);
  EXPECT_EQ(recovered.value->custom_url, "https://first.example/");

  // Duplicate keys in a file are refused.
  write_file(path, "{\"customUrl\":\"a\",\"customUrl\":\"b\"}");
  EXPECT_EQ(tvq::app::read_settings_file(path, root), std::nullopt);
}

TEST(StoreFiles, Provenance) {
  tvq::testing::Sandbox sandbox;
  const fs::path path = sandbox.root() / "provenance.json";
  EXPECT_EQ(tvq::app::read_provenance_file(path), std::nullopt);
  // The backslashes are escaped once for C++ and once for JSON, so four of them here end up as the
  // single one in the parsed path.
  write_file(path,
             "{\"schemaVersion\":1,\"managed\":[{\"path\":\"C:\\\\Codex\",\"build\":5,"
             "\"source\":\"adopted-external\",\"adoptedAtUnix\":7}]}");
  auto store = tvq::app::read_provenance_file(path);
  ASSERT_TRUE(store);
  // The size is asserted first because indexing an empty vector is undefined.
  ASSERT_EQ(store->managed.size(), 1u);
  EXPECT_EQ(store->managed[0].path, "C:\\Codex");
  // An entry with just a path is incomplete, and it makes the whole file unreadable instead of
  // being left out of the list.
  write_file(path, "{\"schemaVersion\":1,\"managed\":[{\"path\":\"x\"}]}");
  EXPECT_EQ(tvq::app::read_provenance_file(path), std::nullopt);
}

}  // namespace json_store_test
