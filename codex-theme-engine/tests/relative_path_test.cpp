/*
 * Checks how a written path becomes a list of plain names and how that list is joined to a folder.
 * safe_relative_path gives either the names or nothing, and join_relative takes only names, so
 * refused text has nothing to join. ensure_inside_theme_dir gives the same joined path or a theme
 * package error. split_windows_path is tested by itself, because it reports the prefixes and dots
 * that safe_relative_path refuses. The last test fixes how error texts begin.
 */
#include <gtest/gtest.h>

#include "codex-theme-engine/src/relative_path.h"
#include "codex-theme-engine/src/theme.h"

namespace relative_path_test {

using namespace tvq::theme;
namespace fs = std::filesystem;

namespace {

// An empty list is not a refusal: the row with empty text is accepted and has no names, while the
// row with a lone dot is refused.
struct Case {
  std::string_view text;
  std::optional<std::vector<std::string>> names;  // nothing: refused
};

// One table for every caller of the splitter (skin folders, package entries,
// the Sorvane image path).
const Case relative_cases[] = {
    {"a", std::vector<std::string>{"a"}},
    {"a//b", std::vector<std::string>{"a", "b"}},
    {"a/./b", std::vector<std::string>{"a", "b"}},
    {"a\\b", std::vector<std::string>{"a", "b"}},
    {"a/b/", std::vector<std::string>{"a", "b"}},
    {"a/.", std::vector<std::string>{"a"}},
    {"", std::vector<std::string>{}},
    {"bb:c", std::vector<std::string>{"bb:c"}},
    {"..a/b..", std::vector<std::string>{"..a", "b.."}},
    {".hidden", std::vector<std::string>{".hidden"}},
    {"./a", std::nullopt},
    {".", std::nullopt},
    {".\\a", std::nullopt},
    {"../a", std::nullopt},
    {"..", std::nullopt},
    {"a/../b", std::nullopt},
    {"a\\..\\b", std::nullopt},
    {"a/..", std::nullopt},
    {"/a", std::nullopt},
    {"\\a", std::nullopt},
    {"C:a", std::nullopt},
    {"c:", std::nullopt},
    {"C:\\a", std::nullopt},
    {"C:/a", std::nullopt},
    {"\\\\server\\share\\x", std::nullopt},
    {"//server/share/x", std::nullopt},
    {"\\\\?\\C:\\x", std::nullopt},
    {"\\\\?\\UNC\\server\\share\\x", std::nullopt},
    {"\\\\.\\COM1", std::nullopt},
};

}  // namespace

// In these rows doubled separators and inner or trailing dots vanish, so a/./b gives a and b, but
// a leading dot or a .. component refuses the whole text. A colon refuses only after a single
// letter at the start, so bb:c stays a name.
TEST(SafeRelativePath, PlainNamesOnly) {
  for (const auto& c : relative_cases) {
    const auto safe = safe_relative_path(c.text);
    if (c.names) {
      ASSERT_TRUE(safe) << c.text;
      EXPECT_EQ(safe->names, *c.names) << c.text;
    } else {
      EXPECT_FALSE(safe) << c.text;
    }
  }
}

TEST(SafeRelativePath, PrefixesAreTold) {
  using Prefix = SplitPath::Prefix;
  EXPECT_EQ(split_windows_path("C:x").prefix, Prefix::Drive);
  EXPECT_EQ(split_windows_path("\\\\server\\share\\x").prefix, Prefix::Unc);
  EXPECT_EQ(split_windows_path("\\\\?\\C:\\x").prefix, Prefix::Drive);
  EXPECT_EQ(split_windows_path("\\\\?\\UNC\\s\\t\\x").prefix, Prefix::Unc);
  // A verbatim path that is neither a drive nor UNC keeps the general prefix.
  EXPECT_EQ(split_windows_path("\\\\?\\pipe\\x").prefix, Prefix::Verbatim);
  EXPECT_EQ(split_windows_path("\\\\.\\COM1").prefix, Prefix::Device);
  const SplitPath rooted = split_windows_path("\\\\x");  // no share: a root and a name
  EXPECT_EQ(rooted.prefix, Prefix::None);
  EXPECT_TRUE(rooted.has_root);
  // No separator follows the drive, so there is no root. The splitter keeps a, .. and b as three
  // components and leaves refusing the .. to safe_relative_path.
  const SplitPath drive_relative = split_windows_path("C:a\\..\\b");
  EXPECT_FALSE(drive_relative.has_root);
  EXPECT_EQ(drive_relative.components.size(), 3u);
}

TEST(SafeRelativePath, JoinsWithTheNativeSeparator) {
  const fs::path base = fs::path("skins") / "aurora";
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  EXPECT_EQ(join_relative(base, *safe_relative_path("assets\\bg.png")).string(),
            "skins" + sep + "aurora" + sep + "assets" + sep + "bg.png");
  // No names leave the base as it was, without a trailing separator.
  EXPECT_EQ(join_relative(base, *safe_relative_path("")), base);
  EXPECT_EQ(join_relative(fs::path(), *safe_relative_path("a/b")).string(), "a" + sep + "b");
  // A base that already ends in a separator does not get a second one.
  EXPECT_EQ(join_relative(fs::path("x") += sep, *safe_relative_path("a")).string(), "x" + sep + "a");
  // A name that std::filesystem would take for a drive on Windows still
  // lands inside the folder.
  EXPECT_EQ(join_relative(base, *safe_relative_path("a/C:x")).string(),
            "skins" + sep + "aurora" + sep + "a" + sep + "C:x");
}

TEST(EnsureInsideThemeDir, NamesTheLabelAndTheTextAsWritten) {
  const auto refused = ensure_inside_theme_dir("d", "../logo.png", "asset logo");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "theme package: asset logo must stay inside the theme directory: ../logo.png");
  EXPECT_EQ(ensure_inside_theme_dir("d", "a//b.png", "x").value(), join_relative("d", {{"a", "b.png"}}));
}

TEST(ThemeEngineError, DisplayPrefixes) {
  EXPECT_EQ(ThemeEngineError::theme_package("x").display(), "theme package: x");
  EXPECT_EQ(ThemeEngineError::cdp("x").display(), "cdp: x");
  EXPECT_EQ(ThemeEngineError::native_theme("x").display(), "native theme: x");
  // The system's message differs between platforms, so the expected text is built from the same
  // error code.
  const auto io = ThemeEngineError::io(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(io.display(), "io: " + std::make_error_code(std::errc::permission_denied).message());
  EXPECT_EQ(io.kind, ThemeEngineError::Kind::Io);
}

}  // namespace relative_path_test
