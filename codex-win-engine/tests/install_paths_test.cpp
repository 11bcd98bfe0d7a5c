/*
 * Checks how Codex install folders are normalised, compared for equality and tested for
 * containment. The first three tests feed tables of Windows paths that are handled as text, so
 * they need no such folders. The last two work in a sandbox, where existing folders, links and
 * names without a UTF-8 form come into play. Equality and containment are expected to follow the
 * normalised form, except that a path which normalises to nothing matches nothing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "codex-win-engine/src/install_paths.h"
#include "platform/path_text.h"
#include "testing/file_system.h"
#include "testing/non_utf8_path.h"
#include "testing/sandbox.h"

namespace {

namespace fs = std::filesystem;
namespace we = tvq::win_engine;

// Goes through UTF-8 explicitly because on Windows a path built from narrow text is read in the
// active code page, which would spoil the non-ASCII cases.
fs::path utf8(std::string_view text) { return tvq::platform::path_from_utf8(text); }

// None of these exist, so the text rules alone decide.
TEST(InstallPaths, NormalisedText) {
  // The expected form has backslashes only, lower case, no trailing separators and no "\\?\"
  // prefix; the network prefix "\\?\UNC\" becomes a plain "\\".
  struct Case {
    std::string_view path;
    std::string_view normalised;
  } cases[] = {
      {"C:\\Codex\\", "c:\\codex"},
      {"c:/codex//", "c:\\codex"},
      {"\\\\?\\C:\\Program Files\\Codex", "c:\\program files\\codex"},
      {"\\\\?\\UNC\\Server\\Share\\Codex", "\\\\server\\share\\codex"},
      {"//?/unc/server/share", "\\\\server\\share"},
      {"\\\\?\\UNCLE\\x", "uncle\\x"},  // only the whole "UNC\" is the network form
      {"D:\\ÄPFEL\\ΣΟΦΊΑ", "d:\\äpfel\\σοφία"},
      {"E:\\İ", "e:\\i\xcc\x87"},  // full lower-casing grows this one
      {"\\\\?\\", ""},
      {"", ""},
  };
  // "İ" takes two bytes in UTF-8 and its lower-case form three ("i" and a combining dot), so the
  // result can be longer than the input.
  for (const auto& c : cases) EXPECT_EQ(we::normalize_install_path(utf8(c.path)), c.normalised) << c.path;
}

// An empty path is not even the same as itself: an unknown install location must not match another
// unknown one.
TEST(InstallPaths, SameInstallPath) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool same;
  } cases[] = {
      {"C:\\Codex\\", "c:/codex", true},
      {"\\\\?\\C:\\Codex", "C:\\CODEX", true},
      {"\\\\?\\UNC\\srv\\apps\\Codex", "\\\\SRV\\apps\\codex\\", true},
      {"D:\\Äpfel", "d:\\äPFEL", true},
      {"C:\\Codex", "C:\\Codex2", false},
      {"C:\\Codex", "D:\\Codex", false},
      {"", "", false},
      {"\\\\?\\", "//?/", false},  // both normalise to nothing
      {"", "C:\\Codex", false},
  };
  for (const auto& c : cases) EXPECT_EQ(we::same_install_path(utf8(c.a), utf8(c.b)), c.same) << c.a << " | " << c.b;
}

TEST(InstallPaths, PathWithin) {
  // The folder counts as within itself, and a match has to end at a separator: "c:\codexx\a"
  // begins with the text "c:\codex" but lies in another folder.
  struct Case {
    std::string_view path;
    std::string_view folder;
    bool within;
  } cases[] = {
      {"C:\\Codex\\resources", "C:\\Codex", true},
      {"C:\\Codex", "C:\\Codex\\", true},
      {"c:/codex/resources/app.asar", "\\\\?\\C:\\CODEX", true},
      {"C:\\CodexX\\a", "C:\\Codex", false},
      {"C:\\Co", "C:\\Codex", false},
      {"C:\\Codex", "C:\\Codex\\resources", false},
      {"C:\\Codex\\a", "", false},
      {"", "C:\\Codex", false},
      {"C:\\Codex\\a", "\\\\?\\", false},  // a folder that normalises to nothing holds nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(we::path_within(utf8(c.path), utf8(c.folder)), c.within) << c.path << " in " << c.folder;
  }
}

// Existing paths are compared in their resolved form.
TEST(InstallPaths, RealFoldersResolveFirst) {
  tvq::testing::Sandbox sandbox;
  const fs::path install = sandbox.root() / "Apps" / "Codex";
  fs::create_directories(install / "resources");
  // Comparing the text alone would fail here, as ".." has to be resolved against the real folder.
  EXPECT_TRUE(we::same_install_path(install, install / "resources" / ".."));
  EXPECT_TRUE(we::same_install_path(install / "", install));
  // Only "resources" is created, so this also covers a path whose last part does not exist.
  EXPECT_TRUE(we::path_within(install / "resources" / "." / "app.asar", install));
  EXPECT_FALSE(we::path_within(sandbox.root() / "Apps", install));

  const fs::path link = sandbox.root() / "link";
  // Creating links may not be permitted on the machine; the link checks are then left out and the
  // test still passes.
  if (tvq::testing::make_symlink(install, link, true)) {
    EXPECT_TRUE(we::same_install_path(link, install));
    EXPECT_TRUE(we::path_within(link / "resources", install));
    EXPECT_EQ(we::normalize_install_path(link), we::normalize_install_path(install));
  }
}

TEST(InstallPaths, NamesWithoutUtf8FormStillCompare) {
  tvq::testing::Sandbox sandbox;
  const fs::path odd = tvq::testing::non_utf8_path(sandbox.root(), "Codex");
  // Comparing needs no such folder; where one can be made, it is resolved too.
  std::error_code ec;
  // The error is deliberately ignored: some systems refuse such a name, and the checks below must
  // hold either way.
  fs::create_directory(odd, ec);
  const std::string text = we::normalize_install_path(odd);
  // The three bytes are U+FFFD, the replacement character, standing for the part of the name that
  // has no UTF-8 form; the rest is lower-cased as usual.
  EXPECT_TRUE(text.ends_with("codex\xEF\xBF\xBD")) << text;
  EXPECT_TRUE(we::same_install_path(odd, odd));
  EXPECT_TRUE(we::path_within(odd / "resources", odd));
}

}  // namespace
