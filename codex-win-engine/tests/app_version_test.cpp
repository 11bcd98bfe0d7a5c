/*
 * Covers the parsing and ordering of dotted versions and the reading of package.json from app.asar
 * archives on disk. The archive tests go upwards in steps: finding the header JSON among framing
 * bytes, reading an entry's offset, reading package.json from one archive, and finally choosing
 * among the archives of an installed folder. The lower steps return text as it stands, and the
 * folder level trims it. Damaged, missing or oversized input gives an empty optional throughout,
 * so the tables need only say whether a case is readable. The `AsarFiles` tests share a fixture
 * that writes their archives into a sandbox.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "codex-win-engine/src/app_version.h"
#include "codex-win-engine/tests/asar_fixture.h"
#include "testing/file_system.h"
#include "testing/sandbox.h"

namespace {

namespace we = tvq::win_engine;
using Parts = std::array<std::uint64_t, 4>;

TEST(DottedVersion, PartsAndKeys) {
  struct Case {
    std::string_view text;
    std::optional<Parts> parts;
  };
  // Blanks around the text and a leading plus are accepted, and parts that are not given count as
  // 0. A part may use the full 64 bits: 18446744073709551615 reads, one more does not. An empty
  // part, a fifth part or any suffix makes the whole text invalid, with no partial result.
  const Case cases[] = {
      {"1.2", Parts{1, 2, 0, 0}},
      {" 26.1.3.4\t", Parts{26, 1, 3, 4}},
      {"+7", Parts{7, 0, 0, 0}},
      {"18446744073709551615.0", Parts{18446744073709551615u, 0, 0, 0}},
      {"18446744073709551616", std::nullopt},
      {"1..2", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"v1.2", std::nullopt},
      {"1.2-beta", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"", std::nullopt},
      {"1.", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(we::parse_dotted_version(c.text), c.parts) << c.text;
  // The key has 16 bits for each part, so 70000 is held at 65535. Without that limit it would
  // spill into the bits of the part above it.
  EXPECT_EQ(we::version_key("1.70000.3.4"), we::version_key("1.65535.3.4"));
  EXPECT_EQ(we::version_key("1.2.3.4"), 0x0001000200030004u);
  // Text that is no version gets key 0, so it sorts below any version with a part above 0.
  EXPECT_EQ(we::version_key("x"), 0u);
  // 26.1.9 gives 0x001A000100090000 and 26.2 gives 0x001A000200000000, so the second part decides
  // before the third is looked at.
  EXPECT_LT(we::version_key("26.1.9"), we::version_key("26.2"));
  // Compared as text, "10" would come before "9.99".
  EXPECT_LT(we::version_key("9.99"), we::version_key("10"));
}

using tvq::win_engine::testing::asar_with_package_json;
using tvq::win_engine::testing::le32;
using tvq::win_engine::testing::make_asar;
using tvq::win_engine::testing::package_json_text;
namespace fs = std::filesystem;

using namespace std::string_literals;

// The blanks around the version tell the two levels apart: reading the archive keeps them, reading
// the installed version drops them.
const std::string codex_package = package_json_text("openai-codex-electron", " 26.1.0 ");

std::string header_with(std::string_view entry) {
  // Doubled braces are literal ones for fmt. `header_with("[]")` gives
  // `{"files":{"package.json":[]}}`, so a case has to spell out only the entry it is about.
  return fmt::format(R"({{"files":{{"package.json":{}}}}})", entry);
}

class AsarFiles : public ::testing::Test {
 protected:
  // Callers pass nested paths without making the folders first, so they rely on `write_file` to do
  // it. Writing to the same relative path again replaces the earlier archive, which the damage
  // table depends on.
  fs::path write(const fs::path& relative, const std::string& bytes) {
    const fs::path path = sandbox_.root() / relative;
    tvq::testing::write_file(path, bytes);
    return path;
  }
  tvq::testing::Sandbox sandbox_;
};

TEST_F(AsarFiles, ReadsPackageJsonFromTheArchive) {
  // The 10 bytes of padding give the entry offset 10, so reading from the start of the data would
  // not find the JSON.
  auto package = we::read_asar_package_json(write("a/app.asar", asar_with_package_json(codex_package, "other file")));
  ASSERT_TRUE(package);
  EXPECT_EQ(package->version, " 26.1.0 ");
  EXPECT_EQ(package->name, "openai-codex-electron");
}

TEST_F(AsarFiles, DamageYieldsNothing) {
  const std::string body = package_json_text("n", "1.0.0");
  const std::string size = std::to_string(body.size());
  const std::string huge_size = "1048577";
  struct Case {
    const char* label;
    std::string bytes;
    bool readable;
  };
  // The first three rows are readable, so the later refusals cannot come from the fixture as such.
  // The offset 18446744073709551610 is 2^64 - 6: it fits in 64 bits, but adding the header length
  // wraps round to a place inside the file, so the sum needs a check of its own. The size above
  // the cap comes with all its 1,048,577 bytes, which keeps the end of the file from being the
  // reason. In the last row the size spans the body and a second `{}`, and two values in a row are
  // no package.json.
  const Case cases[] = {
      {"short form", make_asar({.header_json = header_with(R"({"offset":"0","size":)" + size + "}"), .data = body,
                                .short_form = true}),
       true},
      {"stray brace in the framing", make_asar({.header_json = header_with(R"({"offset":"0","size":)" + size + "}"),
                                                .data = body, .framing = "{\x01\x02{"}),
       true},
      {"offset with plus", make_asar({.header_json = header_with(R"({"offset":"+0","size":)" + size + "}"), .data = body}),
       true},
      {"second word 0", le32(4) + le32(0) + body, false},
      {"second word too large", le32(4) + le32(16'777'217) + body, false},
      {"first word 0", le32(0) + body, false},
      {"shorter than the words", std::string("\x04\x00\x00", 3), false},
      {"header block cut short", le32(4) + le32(1000) + "{}", false},
      {"no JSON in the header", make_asar({.header_json = "no json here", .data = body}), false},
      {"offset a number", make_asar({.header_json = header_with(R"({"offset":0,"size":)" + size + "}"), .data = body}),
       false},
      {"offset signed", make_asar({.header_json = header_with(R"({"offset":"-0","size":)" + size + "}"), .data = body}),
       false},
      {"offset with blank", make_asar({.header_json = header_with(R"({"offset":" 0","size":)" + size + "}"), .data = body}),
       false},
      {"offset beyond 64 bits",
       make_asar({.header_json = header_with(R"({"offset":"18446744073709551616","size":)" + size + "}"), .data = body}),
       false},
      {"offset overflows with the header",
       make_asar({.header_json = header_with(R"({"offset":"18446744073709551610","size":)" + size + "}"), .data = body}),
       false},
      {"no offset (unpacked file)", make_asar({.header_json = header_with(R"({"size":)" + size + ",\"unpacked\":true}"),
                                               .data = body}),
       false},
      {"size a fraction", make_asar({.header_json = header_with(R"({"offset":"0","size":1.5})"), .data = body}), false},
      {"size an exponent", make_asar({.header_json = header_with(R"({"offset":"0","size":1e1})"), .data = body}), false},
      {"size negative", make_asar({.header_json = header_with(R"({"offset":"0","size":-1})"), .data = body}), false},
      {"size a string", make_asar({.header_json = header_with(R"({"offset":"0","size":"5"})"), .data = body}), false},
      {"entry not an object", make_asar({.header_json = header_with("[]"), .data = body}), false},
      {"package.json only in a folder",
       make_asar({.header_json = R"({"files":{"sub":{"files":{"package.json":{"offset":"0","size":)" + size + "}}}}}",
                  .data = body}),
       false},
      {"size past the end of the file",
       make_asar({.header_json = header_with(R"({"offset":"0","size":)" + std::to_string(body.size() + 1) + "}"),
                  .data = body}),
       false},
      {"size beyond any allocation",
       make_asar({.header_json = header_with(R"({"offset":"0","size":18446744073709551615})"), .data = body}), false},
      {"size above the cap though present",
       make_asar({.header_json = header_with(R"({"offset":"0","size":)" + huge_size + "}"),
                  .data = std::string(1'048'577, ' ')}),
       false},
      {"package.json not one JSON value",
       make_asar({.header_json = header_with(R"({"offset":"0","size":)" + std::to_string(body.size() + 2) + "}"),
                  .data = body + "{}"}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Only readability is compared. The label in the trace tells which row failed, as the path is
    // the same for all of them.
    EXPECT_EQ(we::read_asar_package_json(write("case/app.asar", c.bytes)).has_value(), c.readable);
  }
  EXPECT_FALSE(we::read_asar_package_json(sandbox_.root() / "missing.asar"));
  // A folder opened as if it were an archive has to give nothing, just as a missing file does.
  EXPECT_FALSE(we::read_asar_package_json(sandbox_.root()));
}

TEST(AsarHeader, FindJsonObjectRetriesAfterAStrayBrace) {
  struct Case {
    std::string bytes;
    std::optional<nlohmann::json> value;
  };
  // Each brace is tried in turn, and the first one that starts a complete object wins, whatever
  // follows it. In the first row `{{` fails at its first brace and succeeds at its second. The `s`
  // suffix keeps the NUL bytes, which a plain literal would cut off at the first one.
  const Case cases[] = {
      {"\x10\x00{{\"files\":{}}"s, nlohmann::json::parse(R"({"files":{}})")},
      {"{ not json {\"a\":1} trailing {", nlohmann::json::parse(R"({"a":1})")},
      {"{\"a\":{\"b\":2}}\0\0\0"s, nlohmann::json::parse(R"({"a":{"b":2}})")},
      {"no brace at all", std::nullopt},
      {"{{{", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(we::find_json_object(c.bytes), c.value) << c.bytes;
  // From each brace the value is one level shallower: the first one within
  // 128 levels is the answer.
  auto nested = [](int levels) {
    // The innermost `{}` is one level and each `{"a":` adds another, so `nested(1)` is `{}` and
    // `nested(2)` is `{"a":{}}`.
    std::string text;
    for (int i = 1; i < levels; ++i) text += "{\"a\":";
    text += "{}";
    return text + std::string(static_cast<std::size_t>(levels - 1), '}');
  };
  // The first brace opens 130 levels and the second 129, both too many. The third opens 128 and is
  // taken, and the two closing braces left over at the end are ignored like other trailing bytes.
  EXPECT_EQ(we::find_json_object(nested(130)), nlohmann::json::parse(nested(128)));
}

TEST(AsarHeader, EntryOffsets) {
  struct Case {
    const char* entry;
    std::optional<std::uint64_t> offset;
  };
  // An offset must be a string holding an optional plus and then digits only, up to the 64-bit
  // maximum. A JSON number, a trailing blank, a lone plus and a missing key all count as no
  // offset, and so does an entry that is not an object.
  const Case cases[] = {
      {R"({"offset":"0"})", 0},
      {R"({"offset":"+12"})", 12},
      {R"({"offset":"18446744073709551615"})", 18446744073709551615u},
      {R"({"offset":"18446744073709551616"})", std::nullopt},
      {R"({"offset":"1.0"})", std::nullopt},
      {R"({"offset":"1 "})", std::nullopt},
      {R"({"offset":"+"})", std::nullopt},
      {R"({"offset":""})", std::nullopt},
      {R"({"offset":12})", std::nullopt},
      {R"({"size":12})", std::nullopt},
      {R"("0")", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(we::asar_entry_offset(nlohmann::json::parse(c.entry)), c.offset) << c.entry;
}

TEST_F(AsarFiles, InstalledVersionTakesTheFirstCandidateWithOne) {
  // This archive reads well but its version is blank, so the version search has to move on. The
  // other two both trim to 26.1.0.
  write("codex/resources/app.asar", asar_with_package_json(package_json_text("openai-codex-electron", "   ")));
  write("codex/VFS/ProgramFilesX64/Codex/resources/app.asar",
        asar_with_package_json(package_json_text("other-name", " 26.1.0\n")));
  write("codex/VFS/ProgramFilesArm64/Codex/resources/app.asar", asar_with_package_json(codex_package));
  const fs::path folder = sandbox_.root() / "codex";
  EXPECT_EQ(we::read_installed_app_version(folder), "26.1.0");  // no name check for a folder
  // The name does not follow the version: `other-name`, from the next archive, is not the answer
  // although that archive has a usable version.
  EXPECT_EQ(we::read_installed_app_name(folder), "openai-codex-electron");
  // The order is part of the contract, since the first archive with a version wins: the plain
  // folder, then x64, then Arm64.
  EXPECT_EQ(we::app_asar_candidates(folder),
            (std::vector<fs::path>{folder / "resources" / "app.asar",
                                   folder / "VFS" / "ProgramFilesX64" / "Codex" / "resources" / "app.asar",
                                   folder / "VFS" / "ProgramFilesArm64" / "Codex" / "resources" / "app.asar"}));
  EXPECT_FALSE(we::read_installed_app_version(sandbox_.root() / "nowhere"));
}

TEST_F(AsarFiles, WithoutTheFixedArchivesTheFolderIsSearchedSixLevelsDown) {
  write("found/Codex-x/resources/app.asar", asar_with_package_json(package_json_text("n", "1.2.3")));
  EXPECT_EQ(we::read_installed_app_version(sandbox_.root() / "found"), "1.2.3");
  // The archive found by searching comes after the three fixed paths, so it is consulted last.
  EXPECT_EQ(we::app_asar_candidates(sandbox_.root() / "found").back(),
            sandbox_.root() / "found" / "Codex-x" / "resources" / "app.asar");

  write("six/1/2/3/4/5/6/app.asar", asar_with_package_json(package_json_text("n", "6.0")));
  // Six folders lie between the root and the file, which is the deepest place still searched. With
  // seven, below, nothing is found and the candidates stay at the three fixed paths.
  EXPECT_EQ(we::find_app_asar(sandbox_.root() / "six"), sandbox_.root() / "six/1/2/3/4/5/6/app.asar");
  write("seven/1/2/3/4/5/6/7/app.asar", asar_with_package_json(package_json_text("n", "7.0")));
  EXPECT_FALSE(we::find_app_asar(sandbox_.root() / "seven"));
  EXPECT_FALSE(we::read_installed_app_version(sandbox_.root() / "seven"));
  EXPECT_EQ(we::app_asar_candidates(sandbox_.root() / "seven").size(), 3u);

  // A folder named like the first candidate is found by the search but is
  // one of the three already.
  fs::create_directories(sandbox_.root() / "dir/resources/app.asar");
  EXPECT_EQ(we::app_asar_candidates(sandbox_.root() / "dir").size(), 3u);
}

TEST_F(AsarFiles, TheSearchSurvivesLinkLoops) {
  write("loop/a/readme.txt", "x");
  // The link leads back to the root of the search, so following links without a limit would go
  // through a/back/a/back and so on. There is no app.asar in the tree to end such a walk early.
  if (!tvq::testing::make_symlink(sandbox_.root() / "loop", sandbox_.root() / "loop/a/back", true)) {
    GTEST_SKIP() << "no symbolic links here";
  }
  EXPECT_FALSE(we::find_app_asar(sandbox_.root() / "loop"));
  EXPECT_FALSE(we::read_installed_app_version(sandbox_.root() / "loop"));
}

}  // namespace
