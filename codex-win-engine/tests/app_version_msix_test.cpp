/*
 * Checks how the application version is read straight out of an MSIX package, which is a zip
 * holding an app.asar archive that in turn holds package.json. Each case builds the layers from
 * the inside out: package.json text, then the archive, then a zip written into a sandbox, which
 * `version_of` hands to the reader. The tests cover which entry names count, what makes a matching
 * entry get passed over in favour of a later one, and the size limits on either side. Every
 * failure shows up as an empty optional, without a reason.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codex-win-engine/src/app_version.h"
#include "codex-win-engine/tests/asar_fixture.h"
#include "testing/sandbox.h"
#include "testing/zip_writer.h"

namespace {

namespace we = tvq::win_engine;
using tvq::testing::ZipWriterEntry;
using tvq::win_engine::testing::asar_with_package_json;
using tvq::win_engine::testing::le32;
using tvq::win_engine::testing::make_asar;
using tvq::win_engine::testing::package_json_text;

// The blanks around the version are deliberate: the tests expect 26.2.1, so the reader has to
// trim. The 13 bytes of padding put package.json at offset 13, so an ignored offset would show.
const std::string codex_asar = asar_with_package_json(package_json_text("openai-codex-electron", " 26.2.1 "), "main.js bytes");

// A Codex package.json of exactly `size` bytes.
std::string package_json_of_size(std::size_t size, const std::string& version) {
  std::string text = R"({"name":"openai-codex-electron","version":")" + version + R"(","pad":")";
  // The 2 is for the closing quote and brace. With version 4.0.0 the text before the padding is 57
  // bytes, so a size of 1,048,576 takes 1,048,517 times x. `size` must be at least the fixed part
  // plus 2, because the unsigned subtraction would wrap otherwise.
  return text + std::string(size - text.size() - 2, 'x') + "\"}";
}

std::optional<std::string> version_of(const std::vector<ZipWriterEntry>& entries) {
  tvq::testing::Sandbox sandbox;
  const auto path = sandbox.root() / "Codex.msix";
  tvq::testing::write_zip(path, entries);
  return we::read_msix_app_version(path);
}

TEST(MsixAppVersion, FindsTheCodexArchiveByItsNormalisedName) {
  struct Case {
    std::string name;
    bool found;
  };
  // Case and the kind of slash do not matter, and folders may come before `resources`. The match
  // must start at a folder boundary, which rules out `xresources`, and must reach the end of the
  // name. The last name is given its length, 19, so that the NUL after the 18 visible characters
  // stays part of it.
  const Case cases[] = {
      {"resources/app.asar", true},
      {"Resources\\App.asar", true},
      {"VFS/ProgramFilesX64/Codex/resources/app.asar", true},
      {"VFS\\ProgramFilesX64\\Codex\\Resources\\app.ASAR", true},
      {"resources/app.asar.bak", false},
      {"resources/app.asar/", false},
      {"xresources/app.asar", false},
      {"app.asar", false},
      {std::string("resources/app.asar\0", 19), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(version_of({{.name = c.name, .data = codex_asar, .deflate = true}}),
              c.found ? std::optional<std::string>("26.2.1") : std::nullopt);
  }
}

TEST(MsixAppVersion, PassesOverEntriesThatDoNotQualifyAndALaterOneWins) {
  const std::string other_app = asar_with_package_json(package_json_text("some-other-app", "9.9.9"));
  const std::string blank_version = asar_with_package_json(package_json_text("openai-codex-electron", "  "));
  const std::string big_json = asar_with_package_json(package_json_of_size(1'048'577, "1.0.0"));
  // The offset is 2^28 + 1. It is a string, as the format wants, so the entry is not turned down
  // for its type.
  const std::string far_offset =
      make_asar({.header_json = R"({"files":{"package.json":{"offset":"268435457","size":10}}})", .data = "x"});
  const std::string zero_size =
      make_asar({.header_json = R"({"files":{"package.json":{"offset":"0","size":0}}})", .data = "x"});
  const std::string four_then_zero = le32(4) + le32(0) + "{}";
  // A first word other than 4 is the header length itself, with the header at byte 4. Here it
  // promises 5 bytes and only 4 follow.
  const std::string cut_block = le32(5) + le32(0);
  const std::string first_word_small = le32(3) + le32(0) + "{}";
  struct Case {
    const char* label;
    ZipWriterEntry skipped;
  };
  // Method 99 cannot be opened at all, while method 8 opens but finds plain archive bytes where
  // deflate data should be. The last row keeps the two length words and only 22 bytes of the
  // header they announce.
  const Case cases[] = {
      {"another application", {.name = "resources/app.asar", .data = other_app}},
      {"blank version", {.name = "resources/app.asar", .data = blank_version}},
      {"package.json above the cap", {.name = "resources/app.asar", .data = big_json, .deflate = true}},
      {"offset above the cap", {.name = "resources/app.asar", .data = far_offset}},
      {"size 0", {.name = "resources/app.asar", .data = zero_size}},
      {"second word 0", {.name = "resources/app.asar", .data = four_then_zero}},
      {"header block cut short", {.name = "resources/app.asar", .data = cut_block}},
      {"first word below 5", {.name = "resources/app.asar", .data = first_word_small}},
      {"entry cannot be opened", {.name = "resources/app.asar", .data = codex_asar, .stated_method = 99}},
      {"damaged deflate data", {.name = "resources/app.asar", .data = codex_asar, .stated_method = 8}},
      {"shorter than its header", {.name = "resources/app.asar", .data = codex_asar.substr(0, 30)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Alone, the entry must yield nothing. With a good archive after it, the search must go on, so
    // a bad entry may neither end the loop nor raise an error.
    EXPECT_EQ(version_of({c.skipped}), std::nullopt);
    EXPECT_EQ(version_of({c.skipped, {.name = "VFS/ProgramFilesX64/Codex/resources/app.asar", .data = codex_asar}}),
              "26.2.1");
  }
}

TEST(MsixAppVersion, ReadsTheShortHeaderFormAndAPackageJsonAtTheCap) {
  const std::string body = package_json_text("openai-codex-electron", "3.0.0");
  // `+5` skips the five digits in front of the body. Offsets count from the end of the header
  // block, also in the short form, where that block starts at byte 4 and not at byte 8.
  const std::string short_form = make_asar(
      {.header_json = R"({"files":{"package.json":{"offset":"+5","size":)" + std::to_string(body.size()) + "}}}",
       .data = "12345" + body, .short_form = true});
  EXPECT_EQ(version_of({{.name = "resources/app.asar", .data = short_form, .deflate = true}}), "3.0.0");

  const std::string at_cap = package_json_of_size(1'048'576, "4.0.0");
  // Guards the fixture: a text even one byte smaller would still read and would no longer test the
  // limit, which the test above exceeds by one byte.
  ASSERT_EQ(at_cap.size(), 1'048'576u);
  EXPECT_EQ(version_of({{.name = "resources/app.asar", .data = asar_with_package_json(at_cap), .deflate = true}}),
            "4.0.0");
}

TEST(MsixAppVersion, WhatIsNotAPackageYieldsNothing) {
  tvq::testing::Sandbox sandbox;
  tvq::testing::write_file(sandbox.root() / "text.msix", "not a zip");
  EXPECT_FALSE(we::read_msix_app_version(sandbox.root() / "text.msix"));
  EXPECT_FALSE(we::read_msix_app_version(sandbox.root() / "missing.msix"));
  // A folder is passed where a file is expected. Like the missing file, it has to give an empty
  // result and not an exception.
  EXPECT_FALSE(we::read_msix_app_version(sandbox.root()));
  EXPECT_FALSE(version_of({}));
}

}  // namespace
