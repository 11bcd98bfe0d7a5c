/*
 * Checks how a release's checksum list is read and how the digest of one package is picked from
 * it. parse_checksums turns the text into pairs of digest and name or refuses it with a line
 * number; select_msix_checksum parses the same text and wants exactly one entry for the moniker.
 * Duplicates therefore pass the first step and fail the second. Failures of the selection are also
 * logged, which the last test captures.
 */
#include <gtest/gtest.h>

#include <string>

#include "codex-win-engine/src/checksums.h"
#include "testing/log_capture.h"

namespace {

namespace we = tvq::win_engine;

const std::string lower(64, 'a');
const std::string upper(64, 'A');

std::string line(std::string_view digest, std::string_view name) { return fmt::format("{}  {}\n", digest, name); }

TEST(Checksums, ParsesLines) {
  // Covers remarks, both line ends, Unicode blanks and an upper-case digest, which comes out in
  // lower case. Leading stars are dropped and the name ends at the next blank, so "**a b c" gives
  // "a" and a lone "*" an empty name.
  const std::string text = "# SHA-256 of the release\n\n   # indented remark\r\n" + upper + " *Codex.msix\r\n" +
                           "\xE2\x80\x83" + lower + "\xC2\xA0" + "dir/x.zip # trailing words\t\n" + lower + " *\n" +
                           lower + " **a b c";
  const auto entries = we::parse_checksums(text);
  ASSERT_TRUE(entries) << entries.error().display();
  EXPECT_EQ(*entries, (std::vector<we::ChecksumEntry>{
                          {lower, "Codex.msix"}, {lower, "dir/x.zip"}, {lower, ""}, {lower, "a"}}));
  EXPECT_EQ(*we::parse_checksums("\n\n# only\n"), std::vector<we::ChecksumEntry>{});
  EXPECT_EQ(*we::parse_checksums(line(lower, "a") + line(lower, "a")),
            (std::vector<we::ChecksumEntry>{{lower, "a"}, {lower, "a"}}));
}

TEST(Checksums, RefusesLines) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Blank lines and remarks count towards the line number. The missing name is reported before the
  // digest is judged, so "notadigest" alone gives "missing file name". A '#' inside a word starts
  // no remark.
  const Case cases[] = {
      {"# x\n\n" + std::string(63, 'a') + " a\n", "failed to parse checksums: line 3 has invalid sha256"},
      {"# x\r\n\r\n" + std::string(65, 'a') + " a\r\n", "failed to parse checksums: line 3 has invalid sha256"},
      {std::string(63, 'a') + "g a", "failed to parse checksums: line 1 has invalid sha256"},
      {line(lower, "ok") + "notadigest\n", "failed to parse checksums: line 2 missing file name"},
      {line(lower, "ok") + lower + "\n", "failed to parse checksums: line 2 missing file name"},
      {"x#y z\n", "failed to parse checksums: line 1 has invalid sha256"},
  };
  for (const auto& c : cases) {
    const auto parsed = we::parse_checksums(c.text);
    EXPECT_EQ(parsed ? std::string() : parsed.error().display(), c.expected) << c.text;
  }
}

TEST(Checksums, SelectsTheOneMsixOfTheMoniker) {
  const std::string m = "OpenAI.Codex_26.1.0.0_x64__abc";
  struct Case {
    std::string name;
    bool matches;
  };
  // The last path part must equal the moniker plus ".msix" in any case, after either kind of
  // slash.
  const Case cases[] = {
      {m + ".msix", true},
      {m + ".MSIX", true},
      {"dir/" + m + ".msix", true},
      {"a\\b\\" + m + ".msix", true},
      {"OPENAI.CODEX_26.1.0.0_X64__ABC.msix", true},
      {m + ".msix.sig", false},
      {m + ".msixbundle", false},
      {m + "-1.msix", false},
      {"*", false},
      {".msix", false},
  };
  // A valid digest that differs from lower, so picking the wrong entry would show.
  const std::string other = "b" + std::string(63, '0');
  for (const auto& c : cases) {
    const auto picked = we::select_msix_checksum(line(other, "other.msix") + line(lower, c.name), m);
    EXPECT_EQ(picked.has_value(), c.matches) << c.name;
    if (picked) {
      EXPECT_EQ(*picked, lower);
    }
  }
}

TEST(Checksums, NoneOrSeveralAreFailuresWithTheirLogLines) {
  tvq::testing::LogCapture logs;
  const auto none = we::select_msix_checksum("# empty\n", "M");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().display(), "failed to parse checksums: checksums has no .msix entry matching moniker M");
  EXPECT_TRUE(logs.has(tvq::log::Level::Error, "checksums has no matching MSIX moniker=M"));
  // Both lines carry the same digest and are still refused: two matches are an error whatever
  // their values.
  const auto several = we::select_msix_checksum(line(lower, "M.msix") + line(lower, "x/m.msix"), "M");
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().display(),
            "failed to parse checksums: checksums has multiple .msix entries matching moniker M");
  EXPECT_TRUE(logs.has(tvq::log::Level::Error, "checksums has multiple matching MSIX entries moniker=M"));
  for (const auto& entry : logs.entries()) EXPECT_EQ(entry.target, "codex_win_engine::checksums");
  EXPECT_EQ(we::select_msix_checksum("bad\n", "M").error().display(), "failed to parse checksums: line 1 missing file name");
}

}  // namespace
