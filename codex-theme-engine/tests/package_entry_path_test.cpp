/*
 * Tests how a stored package entry name becomes a path inside the package, or is refused. The
 * table runs names through package_entry_path and compares the text of the result, while the last
 * test looks at enclosed_entry_name, which accepts a name that package_entry_path turns down.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "codex-theme-engine/src/package_entry_path.h"

namespace package_entry_path_test {

using namespace tvq::theme;
using namespace std::string_literals;

namespace {

// The entry's path as messages show it, or nothing for a refused name.
std::optional<std::string> landed(const std::string& stored) {
  const auto path = package_entry_path(stored);
  if (!path) return std::nullopt;
  return entry_path_text(*path);
}

TEST(PackageEntryPath, NamesLandInsideOrAreRefused) {
  const struct {
    std::string stored;
    // An empty string and nullopt differ here: "/" is accepted with no names left, so its text is
    // "", while "../evil.txt" is refused.
    std::optional<std::string> expected;
  } cases[] = {
      {"theme.json", "theme.json"},
      {"a/b.png", "a\\b.png"},
      {"a\\b.png", "a\\b.png"},
      {"./a/../b.png", "b.png"},
      {"./theme.css", "theme.css"},
      {"a/./b//c", "a\\b\\c"},
      {"/abs/file.txt", "abs\\file.txt"},
      {"\\abs\\file.txt", "abs\\file.txt"},
      {"C:/x", "x"},
      {"C:x", "x"},
      {"c:\\dir\\x", "dir\\x"},
      {"//server/share/x", "x"},
      {"\\\\?\\C:\\x", "x"},
      {"bb:c", "bb:c"},
      {"a/b/../../c", "c"},
      {"assets/", "assets"},
      {"/", ""},
      {"../evil.txt", std::nullopt},
      {"a/../../evil.txt", std::nullopt},
      {"..\\evil.txt", std::nullopt},
      {"/../evil.txt", std::nullopt},
      {"C:/../x", std::nullopt},
      // A drive inside the name replaces what was kept, which leaves a
      // drive-relative path: refused.
      {"a/C:/b", std::nullopt},
      {"a/C:b", std::nullopt},
      {"a\0b"s, std::nullopt},
      {"theme.json\0.png"s, std::nullopt},
      // Windows would write these to a device or under a shortened name.
      {"CON", std::nullopt},
      {"assets/nul.png", std::nullopt},
      {"Aux/x.css", std::nullopt},
      {"a\\PRN.tar.gz", std::nullopt},
      {"com1", std::nullopt},
      {"lpt9 .txt", std::nullopt},
      {"theme.css.", std::nullopt},
      {"assets /x.png", std::nullopt},
      {"...", std::nullopt},
      {"C:/nul", std::nullopt},
      // Near them, plain names.
      {"console.css", "console.css"},
      {"com10.png", "com10.png"},
      {"nul_a/lpt.txt", "nul_a\\lpt.txt"},
      {".hidden", ".hidden"},
  };
  // The s suffix on the rows with \0 keeps the bytes behind the zero; a plain literal would end
  // there, and "a\0b" would test only "a".
  for (const auto& [stored, expected] : cases) {
    EXPECT_EQ(landed(stored), expected) << stored;
  }
}

TEST(PackageEntryPath, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // The lone 0xFF byte turns into U+FFFD, which is EF BF BD in UTF-8, and the entry is kept.
  EXPECT_EQ(landed("a/\xff.png"), "a\\\xEF\xBF\xBD.png");
}

TEST(PackageEntryPath, EnclosedNameKeepsWhatTheJoiningLeaves) {
  // After "a" the drive part "C:" discards what was gathered, leaving "C:" and "b". This step
  // still returns them, though the table above expects the same name to be refused as a path.
  const auto drive = enclosed_entry_name("a/C:/b");
  ASSERT_TRUE(drive);
  EXPECT_EQ(drive->names, (std::vector<std::string>{"C:", "b"}));
  EXPECT_FALSE(enclosed_entry_name("a/../.."));
}

}  // namespace

}  // namespace package_entry_path_test
