// A macOS package's zip archive judged before it is unpacked: names, sizes
// against the budget, links, and the entry count, on archives crafted here.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/zip_reader.h"
#include "src/app/macos/mac_package_paths.h"
#include "src/app/macos/mac_zip_check.h"
#include "testing/sandbox.h"
#include "testing/zip_writer.h"

namespace mac_zip_check_test {

namespace {

using tvq::app::MacPackageLimits;
using tvq::app::validate_package_zip;
using tvq::common::zip::ZipArchive;
using tvq::testing::ZipWriterEntry;

// The octal type bits 0120000 mark a symbolic link in a Unix mode; 0755 are its permissions.
constexpr std::uint32_t link_mode = 0120755;

// The name must come with its trailing slash, as zip marks a folder; the mode 040755 says the same
// in Unix terms.
ZipWriterEntry folder(std::string name) { return {.name = std::move(name), .unix_mode = 040755}; }
ZipWriterEntry file(std::string name, std::string data) {
  return {.name = std::move(name), .data = std::move(data), .deflate = true};
}
// Zip stores a link's target as the entry's data, so the target's length counts towards the
// unpacked total like file content.
ZipWriterEntry link(std::string name, std::string target) {
  return {.name = std::move(name), .data = std::move(target), .unix_mode = link_mode};
}

// A small bundle whose framework links its current version, as real ones do.
std::vector<ZipWriterEntry> bundle_with(std::vector<ZipWriterEntry> extra) {
  // These entries add 3,008 bytes to a total: 8 for "<plist/>" and 3,000 for the executable. The
  // "ok" results below build on that, for example 3,008 plus the 11 bytes of "../../MacOS" gives
  // 3,019.
  std::vector<ZipWriterEntry> entries = {
      folder("Codex.app/"),
      folder("Codex.app/Contents/"),
      file("Codex.app/Contents/Info.plist", "<plist/>"),
      folder("Codex.app/Contents/MacOS/"),
      file("Codex.app/Contents/MacOS/Codex", std::string(3000, 'x')),
      folder("Codex.app/Contents/Frameworks/A.framework/"),
  };
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

// "ok <total>" or the refusal's text.
std::string verdict(const std::vector<ZipWriterEntry>& entries, const MacPackageLimits& limits = {}) {
  // An archive that cannot even be opened gets its own prefix, so a badly crafted one is not
  // mistaken for a refusal by the check under test.
  auto archive = ZipArchive::open_bytes(tvq::testing::make_zip(entries));
  if (!archive) return "unreadable: " + archive.error().message;
  auto total = validate_package_zip(*archive, limits);
  if (!total) return total.error().text;
  return "ok " + std::to_string(*total);
}

TEST(MacZipCheck, CraftedArchives) {
  const std::string link_16384(16384, '.');  // "." pieces resolve to the link's own folder
  const std::string framework_link = "Codex.app/Contents/Frameworks/A.framework/Current";
  // States exactly the 16,384 bytes a link may have but expands to 16,390, so the stated size
  // passes and only counting the real output catches it.
  ZipWriterEntry longer_than_stated = link(framework_link, std::string(16390, '.'));
  longer_than_stated.stated_size = 16384;
  longer_than_stated.deflate = true;
  ZipWriterEntry empty_link = link(framework_link, "");
  ZipWriterEntry declared_small = file("Codex.app/Contents/big", std::string(100, 'b'));
  // Holds 100 bytes but states 10. With the default budget there is room for both, so the mismatch
  // itself is what gets reported.
  declared_small.stated_size = 10;
  ZipWriterEntry small_but_huge = file("Codex.app/Contents/bomb", std::string(500, 'z'));
  // Used with the budget of 100: the stated 10 fits but the real 500 does not, so expansion is
  // refused for its size rather than for the mismatch.
  small_but_huge.stated_size = 10;
  ZipWriterEntry bad_crc = file("Codex.app/Contents/x", "payload");
  bad_crc.stated_crc = 7;
  ZipWriterEntry encrypted = file("Codex.app/Contents/x", "payload");
  // Bit 0 of a zip entry's flags marks it as encrypted. The data stays plain, so the flag alone
  // must cause the refusal.
  encrypted.flags = 1;
  ZipWriterEntry no_unix_mode = file("Applications", "/Applications");
  no_unix_mode.unix_mode = 0;  // not a link without a Unix mode
  const MacPackageLimits budget_100{.zip_unpacked_bytes = 100};

  struct Case {
    const char* label;
    std::vector<ZipWriterEntry> entries;
    MacPackageLimits limits;
    std::string expected;
  };
  // Link targets resolve from the link's own folder, four levels deep here, so "../../MacOS" lands
  // in Contents/MacOS while four steps up leave the bundle. The budget is shared and inclusive: 60
  // + 40 = 100 passes, but 60 + 60 fails at the second file. Names holding a NUL are built with an
  // explicit length, since a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"framework link inside the bundle", bundle_with({link(framework_link, "../../MacOS")}), {}, "ok 3019"},
      {"link target leaving the bundle", bundle_with({link(framework_link, "../../../..")}), {},
       "ZIP 符号链接会逃出应用目录：Codex.app/Contents/Frameworks/A.framework/Current -> ../../../.."},
      {"absolute link target", bundle_with({link(framework_link, "/etc/passwd")}), {},
       "ZIP 符号链接会逃出应用目录：Codex.app/Contents/Frameworks/A.framework/Current -> /etc/passwd"},
      {"link at the top level", bundle_with({link("Applications", "/Applications")}), {},
       "ZIP 符号链接不在物理 .app 目录内：Applications"},
      {"bundle folder itself a link", {link("Codex.app", "/Applications/Codex.app")}, {},
       "ZIP 符号链接不在物理 .app 目录内：Codex.app"},
      {"link in a folder that is no bundle", {link("Codex/Current", "x")}, {}, "ZIP 符号链接不在物理 .app 目录内：Codex/Current"},
      {"link in a folder named .app", {link(".app/Current", "x")}, {}, "ZIP 符号链接不在物理 .app 目录内：.app/Current"},
      {"link of 16,384 bytes", bundle_with({link(framework_link, link_16384)}), {}, "ok 19392"},
      {"link of 16,385 bytes", bundle_with({link(framework_link, link_16384 + ".")}), {},
       "ZIP 包含无效符号链接：" + framework_link},
      {"empty link", bundle_with({empty_link}), {}, "ZIP 包含无效符号链接：" + framework_link},
      {"link longer than it states", bundle_with({longer_than_stated}), {},
       "ZIP 符号链接实际展开大小超出允许范围：" + framework_link},
      {"link target not UTF-8", bundle_with({link(framework_link, "\xff\xfe")}), {},
       "ZIP 符号链接目标不是 UTF-8：" + framework_link},
      {"link target with a NUL", bundle_with({link(framework_link, std::string("a\0b", 3))}), {},
       "ZIP 符号链接目标无效：" + framework_link},
      {"no Unix mode, no link", {no_unix_mode}, {}, "ok 13"},
      {"declared smaller than the content", bundle_with({declared_small}), {},
       "ZIP 条目声明大小与实际展开大小不一致：Codex.app/Contents/big（10 != 100），拒绝安装"},
      {"content beyond the budget", {small_but_huge}, budget_100, "ZIP 实际解压后大小超出允许范围：Codex.app/Contents/bomb"},
      {"declared beyond the budget", {file("a.app/1", std::string(101, 'a'))}, budget_100,
       "ZIP 声明解压后大小超出允许范围：a.app/1"},
      {"budget spent by earlier entries", {file("a.app/1", std::string(60, 'a')), file("a.app/2", std::string(60, 'a'))},
       budget_100, "ZIP 声明解压后大小超出允许范围：a.app/2"},
      {"budget met exactly", {file("a.app/1", std::string(60, 'a')), file("a.app/2", std::string(40, 'a'))}, budget_100,
       "ok 100"},
      {"parent of the top", {file("../Codex.app/x", "x")}, {}, "ZIP 包含不安全路径：../Codex.app/x"},
      {"climbing out later", {file("a/../../x", "x")}, {}, "ZIP 包含不安全路径：a/../../x"},
      {"NUL in a name", {file(std::string("Codex.app/a\0b", 13), "x")}, {},
       "ZIP 包含不安全路径：" + std::string("Codex.app/a\0b", 13)},
      {"root and dots dropped", {file("/Codex.app/./a/../b", "xy")}, {}, "ok 2"},
      {"damaged CRC", {bad_crc}, {}, "展开 ZIP 条目失败: CRC-32 mismatch"},
      {"encrypted entry", {encrypted}, {}, "读取 ZIP 条目失败: entry is encrypted"},
      {"entries at the limit", {folder("a.app/"), file("a.app/x", "x")}, {.zip_entries = 2}, "ok 1"},
      {"entries beyond the limit", {folder("a.app/"), file("a.app/x", "x"), file("a.app/y", "y")},
       {.zip_entries = 2}, "ZIP 条目数 3 超出允许范围"},
      {"no entries", {}, {}, "ZIP 条目数 0 超出允许范围"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(verdict(c.entries, c.limits), c.expected);
  }
}

// Runs with the default limits, unlike the small entry-count cases above, so it pins the real
// ceiling from just beyond it.
TEST(MacZipCheck, AnArchiveOfMoreThanTwoHundredThousandEntriesIsRefusedByItsCount) {
  tvq::testing::Sandbox sandbox;
  const auto path = sandbox.root() / "many.zip";
  tvq::testing::write_zip_of_empty_files(path, 200'001);
  auto archive = ZipArchive::open(path);
  ASSERT_TRUE(archive) << archive.error().message;
  // Makes sure the reader lists every entry, more than zip's 16-bit count of 65,535 can express.
  // The refusal below then comes from the check and not from a truncated listing.
  ASSERT_EQ(archive->entries().size(), 200'001u);
  auto total = validate_package_zip(*archive);
  ASSERT_FALSE(total);
  EXPECT_EQ(total.error().text, "ZIP 条目数 200001 超出允许范围");
}

TEST(MacPackagePaths, StoredNamesAndLinkTargets) {
  using tvq::app::package_relative_path;
  using Components = std::vector<std::string>;
  // Empty and "." pieces are dropped and ".." removes the piece before it. A ".." with nothing
  // left to remove refuses the name at once, so "a/../../b" fails although it ends in a plain
  // name. "a/.." is valid and gives an empty list, which is not the same as no value.
  const std::vector<std::pair<std::string, std::optional<Components>>> names = {
      {"Codex.app/Contents/Info.plist", Components{"Codex.app", "Contents", "Info.plist"}},
      {"/Codex.app//x/", Components{"Codex.app", "x"}},
      {"./a/./b/../c", Components{"a", "c"}},
      {"a/..", Components{}},
      {"..", std::nullopt},
      {"a/../../b", std::nullopt},
      {std::string("a\0", 2), std::nullopt},
      {"a\\..\\..\\b", Components{"a\\..\\..\\b"}},  // a backslash is a name's byte on macOS
  };
  for (const auto& [name, expected] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(package_relative_path(name), expected);
  }

  // The folder that holds the link, without the link's own name; targets are resolved from here.
  const Components framework{"Codex.app", "Contents", "Frameworks", "A.framework"};
  // Three steps up reach Codex.app itself, which still counts as inside; a fourth leaves it. The
  // last target first goes down to depth 5 and then takes five steps up, so it ends outside too.
  // "./." stays in the link's folder and is accepted, whereas an empty target is refused.
  const std::vector<std::pair<std::string, bool>> targets = {
      {"../../MacOS", true},      {"Versions/Current", true}, {"../../../..", false}, {"../../..", true},
      {"../../../../Other.app", false}, {"/Applications", false}, {"", false},   {"./.", true},
      {"a/../../../../..", false},
  };
  for (const auto& [target, inside] : targets) {
    SCOPED_TRACE(target);
    EXPECT_EQ(tvq::app::link_target_stays_in_bundle(framework, target), inside);
  }

  // A bundle name needs something before the suffix, and the suffix must match in case and end the
  // name. The vector type is spelled out because nested braces alone give the loop no type to
  // deduce.
  for (const auto& [name, bundle] : std::vector<std::pair<std::string, bool>>{
           {"Codex.app", true}, {"a.b.app", true}, {".app", false}, {"Codex.APP", false}, {"Codex.app2", false},
           {"Codex", false}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(tvq::app::is_app_bundle_name(name), bundle);
  }
}

}  // namespace

}  // namespace mac_zip_check_test
