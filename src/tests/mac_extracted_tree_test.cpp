// Bounds on a bundle unpacked from a macOS package: entries, bytes, links
// that are neither followed nor sized (or, for what an unzipper wrote, kept
// inside the bundle), empty trees, and depth.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "src/app/macos/mac_extracted_tree.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace mac_extracted_tree_test {

namespace {

namespace fs = std::filesystem;
using tvq::app::check_extracted_tree;
using tvq::app::MacPackageLimits;
using tvq::app::UnpackedLinks;
using tvq::testing::write_file;

// "ok <total>" or the refusal's text.
std::string verdict(const fs::path& root, const MacPackageLimits& limits = {},
                    UnpackedLinks links = UnpackedLinks::unchecked) {
  // The label picks the zip wording of the refusals, which the tests compare in full or by prefix.
  auto total = check_extracted_tree(root, tvq::app::zip_tree_label, limits, links);
  // A passing tree answers with its bytes, not its entries: "ok 10" is the fixture's two five-byte
  // files.
  return total ? "ok " + std::to_string(*total) : total.error().text;
}

// The small bundle that most tests here start from. Their limits and totals rest on its exact
// contents, so a file added or resized here shifts the expected numbers of each test that uses it.
struct TreeFixture {
  tvq::testing::Sandbox sandbox;
  // Initialised from `sandbox`, so it has to stay declared after it.
  fs::path bundle = sandbox.root() / "unzip" / "Codex.app";

  TreeFixture() {
    write_file(bundle / "Contents" / "Info.plist", "12345");
    write_file(bundle / "Contents" / "MacOS" / "Codex", "67890");
  }
};

TEST(MacExtractedTree, EntryAndSizeLimits) {
  TreeFixture tree;  // 4 entries: Contents, Info.plist, MacOS, Codex; 10 bytes
  struct Case {
    const char* label;
    MacPackageLimits limits;
    std::string expected;
  };
  // Both limits are inclusive: four entries pass at 4 and fail at 3, ten bytes pass at 10 and fail
  // at 9. Each row sets one limit and leaves the other at its default, so only the named one can
  // refuse.
  const std::vector<Case> cases = {
      {"within both", {}, "ok 10"},
      {"entries at the limit", {.tree_entries = 4}, "ok 10"},
      {"entries beyond", {.tree_entries = 3}, "ZIP 应用条目数 4 超出允许范围"},
      {"bytes at the limit", {.tree_bytes = 10}, "ok 10"},
      {"bytes beyond", {.tree_bytes = 9}, "ZIP 应用大小 10 超出允许范围"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(verdict(tree.bundle, c.limits), c.expected);
  }
}

TEST(MacExtractedTree, ARootThatIsNoRealFolderOrHoldsNothingIsRefused) {
  tvq::testing::Sandbox sandbox;
  const fs::path empty_files = sandbox.root() / "empty-files.app";
  // Three entries (a, b and b/c) but zero bytes: a tree is judged empty by its total size, so it
  // gets the same refusal as a folder with nothing in it.
  write_file(empty_files / "a", "");
  write_file(empty_files / "b" / "c", "");
  const fs::path empty_folder = sandbox.root() / "empty.app";
  fs::create_directories(empty_folder);
  const fs::path plain_file = sandbox.root() / "file.app";
  write_file(plain_file, "x");

  EXPECT_EQ(verdict(empty_files), "ZIP 应用内容为空，拒绝安装");
  EXPECT_EQ(verdict(empty_folder), "ZIP 应用内容为空，拒绝安装");
  EXPECT_EQ(verdict(plain_file), "ZIP 应用不是物理目录，拒绝复制");
  // Only the prefix is fixed; the reason after the colon is left open.
  EXPECT_TRUE(verdict(sandbox.root() / "missing.app").starts_with("读取ZIP 应用信息失败: ")) << verdict(sandbox.root() / "missing.app");

  const fs::path linked = sandbox.root() / "linked.app";
  // The link points to a folder that would itself be refused as empty. Getting the "not a physical
  // folder" text instead shows that the root link is judged and not resolved.
  if (tvq::testing::make_symlink(empty_files, linked, true)) {
    EXPECT_EQ(verdict(linked), "ZIP 应用不是物理目录，拒绝复制");
  }
}

TEST(MacExtractedTree, AFolderThatCannotBeListedIsAnError) {
  TreeFixture tree;
  // Declared after `tree`, so it is destroyed before the sandbox that holds the folder.
  tvq::testing::DeniedFolder denied(tree.bundle / "Contents" / "MacOS");
  if (!denied.active()) GTEST_SKIP() << "this system cannot deny a folder to the test";
  EXPECT_TRUE(verdict(tree.bundle).starts_with("读取ZIP 应用目录失败: ")) << verdict(tree.bundle);
}

TEST(MacExtractedTree, LinksAreNeitherFollowedNorSized) {
  TreeFixture tree;
  const fs::path outside = tree.sandbox.root() / "outside";
  // Either target would break the tight limits below if followed: 1,000 bytes against 10, and
  // twenty files against an entry limit of 6.
  write_file(outside / "big", std::string(1000, 'b'));
  for (int i = 0; i < 20; ++i) write_file(outside / "many" / std::to_string(i), "m");
  if (!tvq::testing::make_symlink(outside / "big", tree.bundle / "Contents" / "big", false) ||
      !tvq::testing::make_symlink(outside / "many", tree.bundle / "Contents" / "many", true)) {
    GTEST_SKIP() << "this system cannot make symbolic links for the test";
  }
  // Two more entries, the links themselves; neither their targets' bytes nor
  // the folder's twenty files count.
  EXPECT_EQ(verdict(tree.bundle, {.tree_entries = 6, .tree_bytes = 10}), "ok 10");
}

TEST(MacExtractedTree, UnpackedLinksMustStayInsideTheBundle) {
  struct Case {
    const char* label;
    std::string link;  // inside Codex.app
    std::string target;
    std::string expected;
  };
  // A target is resolved from the folder that holds the link. From A.framework, "../../MacOS"
  // climbs to Contents and lands in Contents/MacOS, while "../../../.." climbs past Codex.app to
  // the folder above "unzip". From Contents, ".." is the bundle itself and still allowed, but
  // "../../Other.app" is already its neighbour.
  const std::vector<Case> cases = {
      {"framework version", "Contents/Frameworks/A.framework/Current", "../../MacOS", "ok 10"},
      {"up to the bundle", "Contents/Up", "..", "ok 10"},
      {"out of the bundle", "Contents/Frameworks/A.framework/Current", "../../../..",
       "ZIP 符号链接会逃出应用目录：Codex.app/Contents/Frameworks/A.framework/Current -> ../../../.."},
      {"into a sibling bundle", "Contents/Other", "../../Other.app",
       "ZIP 符号链接会逃出应用目录：Codex.app/Contents/Other -> ../../Other.app"},
      {"absolute", "Contents/Etc", "/etc", "ZIP 符号链接会逃出应用目录：Codex.app/Contents/Etc -> /etc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new tree for each row, or the escaping link of one row would still be there to refuse the
    // next.
    TreeFixture tree;
    // A.framework is not in the fixture. The folders made here add entries but no bytes, so the
    // accepted rows still total 10.
    fs::create_directories((tree.bundle / c.link).parent_path());
    if (!tvq::testing::make_symlink(c.target, tree.bundle / c.link, false)) {
      GTEST_SKIP() << "this system cannot make symbolic links for the test";
    }
    EXPECT_EQ(verdict(tree.bundle, {}, UnpackedLinks::stay_in_bundle), c.expected);
    // Without the rule the same link is only counted.
    EXPECT_TRUE(verdict(tree.bundle).starts_with("ok "));
  }
}

TEST(MacExtractedTree, AVeryDeepTreeIsWalked) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows paths end at 260 characters, far short of this depth";
#else
  tvq::testing::Sandbox sandbox;
  const fs::path bundle = sandbox.root() / "Deep.app";
  constexpr int depth = 1000;  // a path of about 2,000 bytes, well inside PATH_MAX
  fs::path deepest = bundle;
  fs::create_directory(deepest);
  // The path grows in place by one "d" per round, so each parent exists before its child and
  // `deepest` ends at the innermost folder.
  for (int i = 0; i < depth; ++i) fs::create_directory(deepest /= "d");
  write_file(deepest / "leaf", "leaf");
  EXPECT_EQ(verdict(bundle), "ok 4");
  // A thousand folders and the leaf make 1,001 entries, one more than the limit; the root itself
  // is not counted.
  EXPECT_EQ(verdict(bundle, {.tree_entries = depth}), "ZIP 应用条目数 1001 超出允许范围");
#endif
}

}  // namespace

}  // namespace mac_extracted_tree_test
