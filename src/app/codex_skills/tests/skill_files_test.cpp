/*
 * Checks the embedded skill table against two references: the fixed install_order list and the
 * skills folder in the source tree. The first tests pin order, split and exact bytes, and the
 * later ones check the form of the content, such as encoding, line ends and front matter, then the
 * lookup. Adding, renaming or moving a skill file therefore means updating install_order as well,
 * and a new skill folder needs an entry in the headings map.
 */
#include "src/app/codex_skills/skill_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;
using tvq::skills::SkillFile;

namespace {

// The install order the configuration editor writes them in.
const std::vector<std::string_view> install_order = {
    "imagegen-relay/SKILL.md",
    "imagegen-relay/scripts/imagegen_relay.py",
    "imagegen-relay/scripts/imagegen_relay.ps1",
    "ecom-single-image/SKILL.md",
    "ecom-five-hero-images/SKILL.md",
    "ecom-detail-set/SKILL.md",
    "ecom-single-image/scripts/generate_image.py",
    "ecom-detail-set/references/templates/01-hero-image.json",
    "ecom-detail-set/references/templates/02-lifestyle-scene.json",
    "ecom-detail-set/references/templates/03-flat-lay.json",
    "ecom-detail-set/references/templates/04-detail-macro.json",
    "ecom-detail-set/references/templates/05-poster-banner.json",
    "ecom-detail-set/references/templates/06-social-media.json",
    "ecom-detail-set/references/templates/07-ugc-style.json",
    "ecom-detail-set/references/templates/08-model-showcase.json",
    "ecom-detail-set/references/templates/09-before-after.json",
    "ecom-detail-set/references/templates/10-packaging.json",
    "ecom-detail-set/references/templates/11-infographic.json",
    "ecom-detail-set/references/templates/12-creative-concept.json",
    "ecom-detail-set/references/templates/13-size-spec.json",
    "ecom-detail-set/references/templates/14-multi-product.json",
    "ecom-detail-set/references/templates/15-livestream.json",
    "ecom-detail-set/references/templates/16-try-on-virtual.json",
    "ecom-detail-set/references/templates/17-exploded-view.json",
    "ecom-detail-set/references/templates/18-ghost-mannequin.json",
    "ecom-detail-set/references/templates/19-multi-angle-grid.json",
    "ecom-detail-set/references/templates/20-magazine-editorial.json",
    "ecom-detail-set/references/templates/21-seasonal-campaign.json",
    "ecom-detail-set/references/templates/22-luxury-atmospherics.json",
    "ecom-detail-set/references/templates/23-device-mockup.json",
    "ecom-detail-set/references/templates/24-storefront.json",
    "ecom-detail-set/references/templates/25-sports-campaign.json",
};

fs::path skills_folder() {
  const char* source = std::getenv("TVQ_SOURCE_DIR");
  // With TVQ_SOURCE_DIR unset the path is relative, so the tests must then run from the source
  // root.
  return fs::path(source ? source : "") / "src" / "app" / "codex_skills" / "skills";
}

std::string read_bytes(const fs::path& path) {
  // Binary mode matters on Windows, where text mode would turn CR LF into LF and the byte
  // comparison would fail. A file that cannot be opened reads as empty.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte give the length: 0xE4 >> 4 is 0xE, so three bytes. A stray
    // continuation byte such as 0x80 matches no pattern, gets 0 and is refused.
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // The second test catches a character cut off by the end of the text and keeps the loop below
    // in range.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      // Continuation bytes have the form 10xxxxxx, so their top two bits must read 0x80.
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

std::vector<std::string_view> paths_of(std::span<const SkillFile> files) {
  std::vector<std::string_view> paths;
  for (const auto& file : files) paths.push_back(file.path);
  return paths;
}

}  // namespace

TEST(SkillFiles, TableHoldsEveryFileInInstallOrder) {
  EXPECT_EQ(paths_of(tvq::skills::codex_skill_files()), install_order);
  const auto relay = paths_of(tvq::skills::image_relay_skill_files());
  // The first three entries of install_order are the relay skill's; the split is found by path
  // prefix, so this number changes when that skill gains or loses a file.
  EXPECT_EQ(relay, std::vector<std::string_view>(install_order.begin(), install_order.begin() + 3));
  EXPECT_EQ(paths_of(tvq::skills::ecommerce_skill_files()),
            std::vector<std::string_view>(install_order.begin() + 3, install_order.end()));
}

TEST(SkillFiles, EmbeddedBytesEqualTheFolderAndNothingIsLeftOut) {
  const fs::path root = skills_folder();
  // Stops here when the folder is not found, since the directory iterator would otherwise throw.
  ASSERT_TRUE(fs::is_directory(root)) << root;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // generic_string gives '/' separators on Windows too, matching the form of the embedded paths.
    if (entry.is_regular_file()) on_disk.insert(entry.path().lexically_relative(root).generic_string());
  }
  std::set<std::string> embedded;
  for (const auto& file : tvq::skills::codex_skill_files()) {
    embedded.insert(std::string(file.path));
    EXPECT_EQ(file.bytes, read_bytes(root / std::string(file.path))) << file.path;
  }
  // Comparing whole sets works both ways: it shows a file on disk that was not embedded as well as
  // an embedded one no longer on disk.
  EXPECT_EQ(embedded, on_disk);
}

TEST(SkillFiles, TextFormKeepsItsLineEnds) {
  for (const auto& file : tvq::skills::codex_skill_files()) {
    SCOPED_TRACE(std::string(file.path));
    const std::string_view bytes = file.bytes;
    EXPECT_TRUE(valid_utf8(bytes));
    // These three bytes are the UTF-8 byte-order mark. It is valid UTF-8, so the check above would
    // let it pass.
    EXPECT_FALSE(bytes.starts_with("\xEF\xBB\xBF"));
    if (file.path.ends_with(".ps1")) {
      // Windows PowerShell reads a file without a byte-order mark in the
      // ANSI code page: the script stays ASCII, with CR LF line ends.
      EXPECT_TRUE(bytes.ends_with("\r\n"));
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        // An ASSERT ends the test at the first bad byte, where an EXPECT could report thousands.
        ASSERT_LT(static_cast<unsigned char>(bytes[i]), 0x80) << "offset " << i;
        if (bytes[i] == '\n') {
          ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
        }
        // Together with the LF check this proves that CR and LF occur only as pairs.
        if (bytes[i] == '\r') {
          ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "bare CR at " << i;
        }
      }
    } else {
      // Files other than .ps1 use bare LF, so a checkout that converts line ends shows up here.
      EXPECT_TRUE(bytes.ends_with("\n"));
      EXPECT_EQ(bytes.find('\r'), std::string_view::npos);
    }
  }
}

TEST(SkillFiles, EverySkillDescriptionOpensWithItsFrontMatterAndHeading) {
  const std::map<std::string, std::string> headings = {
      {"imagegen-relay", "# Relay Image Generation"},
      {"ecom-single-image", "# E-commerce Single Image"},
      {"ecom-five-hero-images", "# Five Hero Images"},
      {"ecom-detail-set", "# E-commerce Detail Set"},
  };
  std::set<std::string> seen;
  for (const auto& file : tvq::skills::codex_skill_files()) {
    if (!file.path.ends_with("/SKILL.md")) continue;
    const std::string folder(file.path.substr(0, file.path.find('/')));
    SCOPED_TRACE(folder);
    seen.insert(folder);
    // The name in the front matter must equal the folder name, and description must be the very
    // next field.
    const std::string opening = "---\nname: " + folder + "\ndescription: ";
    ASSERT_TRUE(file.bytes.starts_with(opening));
    const auto description_end = file.bytes.find('\n', opening.size());
    // Asks for more than 20 bytes of description. For "imagegen-relay" the opening is 38 bytes
    // long, so the newline must lie beyond offset 58.
    EXPECT_GT(description_end, opening.size() + 20);
    // Starts at the newline that ends the description, so the match below also proves that the
    // description is one line and the last front matter field.
    const std::string_view rest = file.bytes.substr(description_end);
    // Checked first because at() throws for a folder without an entry.
    ASSERT_TRUE(headings.contains(folder));
    EXPECT_TRUE(rest.starts_with("\n---\n\n" + headings.at(folder) + "\n")) << rest.substr(0, 40);
  }
  // Each folder seen is already known to be in the map, so equal sizes mean that no expected skill
  // is absent.
  EXPECT_EQ(seen.size(), headings.size());
}

TEST(SkillFiles, FindsAFileByItsExactPath) {
  const SkillFile* script = tvq::skills::find_skill_file("imagegen-relay/scripts/imagegen_relay.ps1");
  ASSERT_NE(script, nullptr);
  EXPECT_TRUE(script->bytes.starts_with("<#"));
  // The lookup compares bytes: a different case or a leading '/' finds nothing.
  EXPECT_EQ(tvq::skills::find_skill_file("imagegen-relay/skill.md"), nullptr);
  EXPECT_EQ(tvq::skills::find_skill_file("/imagegen-relay/SKILL.md"), nullptr);
}
