/*
 * Checks how the five managed appearance units are found in a config text, replaced or removed
 * there, and compared after a commit. The units are located line by line rather than by a TOML
 * parser, so untouched lines keep their bytes; a TOML read-back then refuses a merge whose result
 * does not hold the intended units. Extraction, merge and digest share one rule for duplicates,
 * and verification combines extraction for the managed part with the digest for the rest. Expected
 * texts are exact down to the last line ending.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codex-theme-engine/src/native_render.h"
#include "codex-theme-engine/src/native_units.h"
#include "codex-theme-engine/tests/native_fixtures.h"
#include "toml/document.h"

namespace native_units_test {

using namespace tvq::theme;
using namespace tvq::theme::test;

namespace {

// Messages are compared whole, so rewording one in the engine means changing it here too.
const std::string duplicate_theme = "受管键 appearanceTheme 在 config.toml 顶层出现 2 次，无法安全归并";
const std::string duplicate_fonts = "受管 section [desktop.appearanceDarkChromeTheme.fonts] 重复出现，无法安全归并";
const std::string units_differ = "提交校验失败：受管单元与目标不一致";
const std::string unmanaged_changed = "提交校验失败：非受管内容发生了变化";
const std::string unreadable = "合并后的 config.toml 无法按 TOML 读回受管单元，已拒绝写入";

// Puts result and error into one string, so a table compares either in the same column and a
// refusal shows its message in the failure text.
std::string merged(std::string_view text, const UnitEdits& edits) {
  auto out = merge_managed_units(text, edits);
  if (!out) return "error: " + out.error().message;
  return *out;
}

// `output` is the full merged text, final line ending included.
struct MergeCase {
  const char* name;
  std::string input;
  UnitEdits edits;
  std::string output;
};

// The rules behind the rows: a key that exists is replaced on its own line, inline comment
// included, and a new key joins the end of the top part. Chrome tables are cut out wherever they
// stand and written again at the end, dark before light. One blank line separates the top part
// from the first table, and the text ends in a single line ending.
TEST(NativeMerge, GoldenTable) {
  const UnitEdits full = render_target_units(target(true));
  // Here the two id edits are keep, so ids already in a text stay and none are added.
  const UnitEdits without_ids = render_target_units(target(false));
  const std::string no_id_keys = "appearanceTheme = \"dark\"";
  // A table's range runs from its header to the next header. In the fonts row, `# providers`
  // therefore goes away with the dark table above it, while `# old fonts` belongs to
  // `[model_providers.x]` and stays. The keep rows show that a merge without edits still tidies
  // blank lines at the seam and the end, and that empty text becomes one line ending.
  const std::vector<MergeCase> cases = {
      {"empty text, target with ids", "", full, key_lines + "\n\n" + dark_block + "\n\n" + light_block + "\n"},
      {"empty text, target without ids", "", without_ids,
       no_id_keys + "\n\n" + dark_block + "\n\n" + light_block + "\n"},
      {"no units, top part ends in blank lines", "model = \"o3\"\n\n\n[model_providers.x]\nname = \"x\"\n", full,
       "model = \"o3\"\n" + key_lines + "\n\n[model_providers.x]\nname = \"x\"\n\n" + dark_block + "\n\n" +
           light_block + "\n"},
      {"starts with a header", "[model_providers.x]\nname = \"x\"\n", full,
       key_lines + "\n\n[model_providers.x]\nname = \"x\"\n\n" + dark_block + "\n\n" + light_block + "\n"},
      {"key replaced in place", "model = \"o3\"\n  appearanceTheme='light' # mine\napproval_policy = \"never\"\n",
       only(ManagedUnit::AppearanceTheme, full[0]),
       "model = \"o3\"\nappearanceTheme = \"dark\"\napproval_policy = \"never\"\n"},
      {"commented and in-table keys are not managed",
       "# appearanceTheme = \"light\"\nappearanceThemeNote = 1\n[tui]\nappearanceTheme = \"light\"\n",
       only(ManagedUnit::AppearanceTheme, full[0]),
       "# appearanceTheme = \"light\"\nappearanceThemeNote = 1\nappearanceTheme = \"dark\"\n\n[tui]\n"
       "appearanceTheme = \"light\"\n"},
      {"ids kept when the target has none",
       "appearanceDarkCodeThemeId = \"mine\"\nappearanceTheme = \"light\"\nappearanceLightCodeThemeId = \"also\"\n",
       without_ids,
       "appearanceDarkCodeThemeId = \"mine\"\nappearanceTheme = \"dark\"\nappearanceLightCodeThemeId = \"also\"\n\n" +
           dark_block + "\n\n" + light_block + "\n"},
      {"fonts sub-table after an unrelated table",
       "model = \"o3\"\n\n[desktop.appearanceDarkChromeTheme]\naccent = \"#000000\"\n\n# providers\n"
       "[model_providers.x]\nname = \"x\"\n\n# old fonts\n[desktop.appearanceDarkChromeTheme.fonts]\nui = \"Old\"\n\n"
       "[tail]\nk = 1\n",
       only(ManagedUnit::DarkChrome, full[3]),
       "model = \"o3\"\n\n[model_providers.x]\nname = \"x\"\n\n# old fonts\n[tail]\nk = 1\n\n" + dark_block + "\n"},
      {"removed table and sub-table, the rest closes up",
       "a = 1\n[desktop.appearanceLightChromeTheme]\nink = \"#000000\"\n[desktop.appearanceLightChromeTheme.fonts]\n"
       "ui = \"x\"\n[b]\nc = 2\n",
       only(ManagedUnit::LightChrome, UnitEdit::remove()), "a = 1\n\n[b]\nc = 2\n"},
      {"removed key lines", "appearanceTheme = \"dark\"\nmodel = \"o3\"\n",
       only(ManagedUnit::AppearanceTheme, UnitEdit::remove()), "model = \"o3\"\n"},
      {"keep: blank lines before the first table", "a = 1\n\n\n\n[t]\nb = 2\n\n\n", keep_all(),
       "a = 1\n\n[t]\nb = 2\n"},
      {"keep: no blank line, no final line ending", "a = 1\n[t]\nb = 2", keep_all(), "a = 1\n\n[t]\nb = 2\n"},
      {"keep: blank top part", "\n\n[t]\nb = 2\n", keep_all(), "[t]\nb = 2\n"},
      {"keep: empty text", "", keep_all(), "\n"},
      {"keep: trailing blanks on lines stay", "a = 1  \n[t]  \n", keep_all(), "a = 1  \n\n[t]  \n"},
      {"header written with blanks is the same table", "[ desktop.appearanceDarkChromeTheme ]\naccent = \"#000000\"\n",
       only(ManagedUnit::DarkChrome, UnitEdit::remove()), "\n"},
  };
  // Non-fatal on purpose, so one wrong row does not hide the others.
  for (const auto& c : cases) EXPECT_EQ(merged(c.input, c.edits), c.output) << c.name;
}

// Takes a font name the whole way, from target through render and merge to a TOML parse, to show
// that quoting survives the merge and the parsed value equals the original name.
TEST(NativeMerge, FontsThatNeedQuotingReadBack) {
  struct Case {
    const char* font;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"Mono \"X\"", "code = 'Mono \"X\"'"},
      {"C:\\fonts\\mono", "code = \"C:\\\\fonts\\\\mono\""},
      {"two\nlines", "code = \"two\\nlines\""},
      {"it's \"x\"", "code = \"it's \\\"x\\\"\""},
  };
  for (const auto& c : cases) {
    NativeThemeTarget t = target(false);
    t.dark.fonts.code = c.font;
    const auto text = merge_managed_units("", render_target_units(t));
    ASSERT_TRUE(text) << c.font << ": " << text.error().message;
    // The line is searched with a line ending on both sides, so a longer line that merely contains
    // it does not count.
    EXPECT_NE(text->find(std::string("\n") + c.line + "\n"), std::string::npos) << *text;
    const auto document = tvq::toml::Document::parse(*text);
    ASSERT_TRUE(document) << *text;
    // Looks the value up by its full path, which also proves that the fonts header nests under the
    // dark table.
    const auto* code = document->find({"desktop", "appearanceDarkChromeTheme", "fonts", "code"});
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(*code->as_string(), c.font);
  }
}

// Covers in-place replacement, new keys and rewritten tables in one CR LF file. The text is
// checked whole first, then by separate properties, so a mistake in the golden text itself would
// not pass unseen.
TEST(NativeMerge, CrLfFileKeepsItsBytesAndEndsEveryWrittenLineWithCrLf) {
  // Listed in file order. Each entry ends in CR because lines are split at LF alone, and the
  // blanks after `name = "x"` must survive too.
  const std::vector<std::string> untouched = {
      "# my settings\r", "model = \"o3\"\r", "# providers follow\r", "[model_providers.x]\r",
      "name = \"x\"   \r", "[tail]\r", "# end\r",
  };
  // Holds one managed key to replace in place, an old dark table to move to the end, and runs of
  // blank lines. Both ids and the light table are missing and must be added.
  const std::string input =
      "# my settings\r\nappearanceTheme = \"light\"\r\nmodel = \"o3\"\r\n\r\n\r\n# providers follow\r\n"
      "[model_providers.x]\r\nname = \"x\"   \r\n\r\n[desktop.appearanceDarkChromeTheme]\r\naccent = \"#000000\"\r\n\r\n"
      "[tail]\r\n# end\r\n\r\n";
  const auto out = merge_managed_units(input, render_target_units(target(true)));
  ASSERT_TRUE(out) << out.error().message;
  // New keys join the end of the top-level region, after its last comment.
  EXPECT_EQ(*out, to_crlf("# my settings\nappearanceTheme = \"dark\"\nmodel = \"o3\"\n\n\n# providers follow\n"
                          "appearanceDarkCodeThemeId = \"one-dark\"\nappearanceLightCodeThemeId = \"github-light\"\n\n"
                          "[model_providers.x]\nname = \"x\"   \n\n[tail]\n# end\n\n" +
                          dark_block + "\n\n" + light_block + "\n"));
  // The same facts the golden text holds, stated apart.
  for (std::size_t i = 0; i < out->size(); ++i) {
    // Checks both directions: an LF needs a CR before it and a CR needs an LF after it. The index
    // tests keep the first and last byte from looking outside the text.
    const bool paired = (*out)[i] == '\n'   ? i > 0 && (*out)[i - 1] == '\r'
                        : (*out)[i] == '\r' ? i + 1 < out->size() && (*out)[i + 1] == '\n'
                                             : true;
    ASSERT_TRUE(paired) << "a line ending without its pair at " << i;
  }
  EXPECT_TRUE(out->ends_with("\r\n"));
  // Together with the line above: exactly one line ending closes the file, not a blank line.
  EXPECT_FALSE(out->ends_with("\r\n\r\n"));
  const auto lines = split_config_lines(*out);
  std::size_t next = 0;
  for (auto line : lines) {
    // Walks the output once and moves on only at the next expected line. Other lines may stand
    // between, but a missing or misplaced one leaves `next` short of the full count.
    if (next < untouched.size() && line == untouched[next]) ++next;
  }
  EXPECT_EQ(next, untouched.size()) << "untouched lines out of order";
  EXPECT_NE(out->find("\r\n\r\n" + to_crlf(dark_block) + "\r\n\r\n" + to_crlf(light_block) + "\r\n"),
            std::string::npos);
}

// Where the top part meets the first table, in both line endings: a top
// part of keys, of nothing, or of blank lines only, with or without tables
// after it, gaining or losing a key. Every result is TOML again, so a skin
// put on can always be taken off.
TEST(NativeMerge, SeamsInBothLineEndings) {
  // One edit puts the key in and the other takes it out, so each kind of top part can be tried in
  // both directions.
  const UnitEdits add = only(ManagedUnit::AppearanceTheme, UnitEdit::set("appearanceTheme = \"dark\""));
  const UnitEdits drop = only(ManagedUnit::AppearanceTheme, UnitEdit::remove());
  const std::string key = "appearanceTheme = \"dark\"\n";
  const std::string rest = "[x]\ny = 2\n";
  // Lines of spaces and truly empty lines behave differently. An added key replaces a top part
  // that is blank, spaces included. Without an added key, empty lines before the first table go,
  // but a line of spaces stays: `"  \n\n[x]"` becomes `"  \n[x]"`, with no further blank line put
  // in between.
  const std::vector<MergeCase> cases = {
      {"add: nothing", "", add, key},
      {"add: tables only", rest, add, key + "\n" + rest},
      {"add: blank line of spaces", "  \n", add, key},
      {"add: blank line of spaces, tables", "  \n" + rest, add, key + "\n" + rest},
      {"add: keys", "a = 1\n", add, "a = 1\n" + key},
      {"add: keys, tables", "a = 1\n" + rest, add, "a = 1\n" + key + "\n" + rest},
      {"drop: only the key", key, drop, "\n"},
      {"drop: only the key, tables", key + "\n" + rest, drop, rest},
      {"drop: spaces and the key", "  \n" + key, drop, "  \n"},
      {"drop: spaces and the key, tables", "  \n" + key + rest, drop, "  \n" + rest},
      {"drop: keys", "a = 1\n" + key, drop, "a = 1\n"},
      {"drop: keys, tables", "a = 1\n" + key + "\n" + rest, drop, "a = 1\n\n" + rest},
      {"keep: empty lines, tables", "\n\n" + rest, keep_all(), rest},
      {"keep: spaces, empty line, tables", "  \n\n" + rest, keep_all(), "  \n" + rest},
  };
  for (const auto& c : cases) {
    for (const bool crlf : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (crlf ? " (CR LF)" : " (LF)"));
      // An empty input has no line ending to convert and stays the same in both rounds.
      const std::string input = crlf ? to_crlf(c.input) : c.input;
      const std::string out = merged(input, c.edits);
      // An input without CR LF is an LF file, whatever the row says.
      EXPECT_EQ(out, crlf && input.find("\r\n") != std::string::npos ? to_crlf(c.output) : c.output);
      // Exact text alone would not show that the seam is valid, so the result is parsed as well.
      EXPECT_TRUE(tvq::toml::Document::parse(out)) << out;
    }
  }
}

// The line ending is chosen once for the whole text, but it is used just for lines the merge
// writes: the two LF lines keep their own ending while the new key gets CR LF.
TEST(NativeMerge, OneCrLfAnywhereMakesEveryWrittenLineCrLf) {
  EXPECT_EQ(merged("a = 1\nb = 2\r\nc = 3\n", only(ManagedUnit::AppearanceTheme, UnitEdit::set("appearanceTheme = \"dark\""))),
            "a = 1\nb = 2\r\nc = 3\nappearanceTheme = \"dark\"\r\n");
  // A lone CR is not a CR LF pair, so the file counts as LF, and the stray CR at the end is
  // dropped when the final ending is written.
  EXPECT_EQ(merged("a = 1\r", keep_all()), "a = 1\n");
}

// With two candidates there is no telling which one is meant, so the readers refuse instead of
// picking. Spacing does not hide a duplicate: an indented key and a header with blanks inside its
// brackets count as the same name.
TEST(NativeUnits, DuplicatesRefuseEveryReader) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"appearanceTheme = \"dark\"\n  appearanceTheme=\"light\"\n", duplicate_theme},
      {"appearanceLightCodeThemeId = \"a\"\nappearanceLightCodeThemeId = \"b\"\nappearanceLightCodeThemeId = \"c\"\n",
       "受管键 appearanceLightCodeThemeId 在 config.toml 顶层出现 3 次，无法安全归并"},
      {"[desktop.appearanceDarkChromeTheme.fonts]\nui = \"a\"\n[x]\n[ desktop.appearanceDarkChromeTheme.fonts ]\n",
       duplicate_fonts},
      {"[desktop.appearanceLightChromeTheme]\n[desktop.appearanceLightChromeTheme]\n",
       "受管 section [desktop.appearanceLightChromeTheme] 重复出现，无法安全归并"},
  };
  for (const auto& c : cases) {
    const auto native = [&](const ThemeEngineError& e) { return e.kind == ThemeEngineError::Kind::NativeTheme; };
    const auto extracted = extract_managed_units(c.text);
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error().message, c.message);
    EXPECT_TRUE(native(extracted.error()));
    // No edit is asked for, so the refusal comes from reading the text and not from what would be
    // written.
    const auto merge = merge_managed_units(c.text, keep_all());
    ASSERT_FALSE(merge);
    EXPECT_EQ(merge.error().message, c.message);
    // The digest has to know which lines are managed before it can leave them out, so it meets the
    // same refusal.
    const auto digest = unmanaged_content_digest(c.text);
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().message, c.message);
  }
  // One header of each distinct name passes wherever it stands; a key after
  // the first header is some other table's.
  EXPECT_TRUE(extract_managed_units("[desktop.appearanceDarkChromeTheme.fonts]\n[a]\n[desktop.appearanceDarkChromeTheme]\n"
                                    "appearanceTheme = 1\n[b]\nappearanceTheme = 2\n"));
}

// A key unit is its whole line, with leading blanks and the trailing note but without the CR. A
// chrome unit gathers its main table and sub-tables even when `[other]` lies between them, joined
// by one blank line, with blank lines at the end of each range dropped.
TEST(NativeUnits, ExtractionTakesLinesAndJoinsRanges) {
  // The `accent` line ends in two CRs before its LF; both are taken off.
  const std::string text =
      "\t appearanceTheme = \"dark\" # note\r\nappearanceLightCodeThemeId=\"x\"\r\n"
      "[desktop.appearanceDarkChromeTheme]\r\naccent = \"#000000\"\r\r\n\r\n[other]\r\nk = 1\r\n"
      "[desktop.appearanceDarkChromeTheme.fonts]\r\nui = \"Inter\"\r\n";
  const auto units = extract_managed_units(text);
  ASSERT_TRUE(units) << units.error().message;
  // In unit order, with nullopt for the dark id and the light chrome, which the text does not
  // have.
  const ManagedUnits expected = {"\t appearanceTheme = \"dark\" # note", std::nullopt, "appearanceLightCodeThemeId=\"x\"",
                                 "[desktop.appearanceDarkChromeTheme]\naccent = \"#000000\"\n\n"
                                 "[desktop.appearanceDarkChromeTheme.fonts]\nui = \"Inter\"",
                                 std::nullopt};
  EXPECT_EQ(*units, expected);
}

TEST(NativeUnits, LineModel) {
  // Splitting at LF keeps the CR on its line, and a final LF yields one more, empty element.
  EXPECT_EQ(split_config_lines("a\r\nb\n"), (std::vector<std::string_view>{"a\r", "b", ""}));
  // Empty text still has one line, so a caller can count on at least one element.
  EXPECT_EQ(split_config_lines(""), (std::vector<std::string_view>{""}));
  // U+3000 and U+00A0 are white space; a `[` line without `]` ends the
  // top-level region but opens no table.
  const auto units = extract_managed_units(
      "\xE3\x80\x80" "appearanceTheme\xC2\xA0= \"dark\"\n[broken\nappearanceDarkCodeThemeId = \"x\"\n");
  ASSERT_TRUE(units);
  EXPECT_EQ((*units)[0], "\xE3\x80\x80" "appearanceTheme\xC2\xA0= \"dark\"");
  // `[broken` has already ended the top-level region, so the key below it is not taken.
  EXPECT_EQ((*units)[1], std::nullopt);
  // Longer keys, dotted keys and quoted keys are not the key.
  const auto none = extract_managed_units(
      "appearanceThemeX = 1\nappearanceTheme.x = 1\n\"appearanceTheme\" = 1\nappearanceTheme\n#appearanceTheme = 1\n");
  ASSERT_TRUE(none);
  // A name without an equals sign and a commented assignment do not count either, so the text has
  // no theme unit.
  EXPECT_EQ((*none)[0], std::nullopt);
}

// The digest answers whether the user's own lines changed. Managed units, blank lines, trailing
// blanks and the kind of line ending do not affect it, whereas comments, line order and leading
// blanks do, as the third `different` text shows with its indented `model`.
TEST(NativeUnits, DigestSeesOnlyUnmanagedLineContent) {
  const std::string base = "# a\nmodel = \"o3\"\nappearanceTheme = \"dark\"\n[x]\nk = 1\n";
  const std::string same[] = {
      "# a\r\n\r\nmodel = \"o3\"   \r\n\n[x]\t\nk = 1",
      "appearanceTheme = \"light\"\n# a\nmodel = \"o3\"\n[x]\nk = 1\n[desktop.appearanceDarkChromeTheme]\nz = 1\n",
  };
  const std::string different[] = {"# b\nmodel = \"o3\"\n[x]\nk = 1\n", "model = \"o3\"\n# a\n[x]\nk = 1\n",
                                   "# a\n model = \"o3\"\n[x]\nk = 1\n"};
  const auto digest = unmanaged_content_digest(base);
  ASSERT_TRUE(digest);
  // SHA-256 has 32 bytes, written as two hex digits each.
  EXPECT_EQ(digest->size(), 64u);
  // Spells out the text that is hashed: the base without its theme line, each remaining line
  // closed by one LF. Changing this form would change the digest of each config.
  EXPECT_EQ(*sha256_hex("# a\nmodel = \"o3\"\n[x]\nk = 1\n"), *digest);
  for (const auto& text : same) EXPECT_EQ(unmanaged_content_digest(text).value(), *digest) << text;
  for (const auto& text : different) EXPECT_NE(unmanaged_content_digest(text).value(), *digest) << text;
}

// Managed units of the committed text are compared with the staged text, its unmanaged lines with
// the preimage. The units are compared first, so a text that differs in both would report the
// units.
TEST(NativeVerify, ComparesUnitsThenUnmanagedContent) {
  const std::string preimage = "# keep\nmodel = \"o3\"\nappearanceTheme = \"light\"\n[x]\nk = 1\n";
  // Staged the way a real commit would be, so the `as staged` row is the exact result of a merge.
  const std::string staged = merge_managed_units(preimage, render_target_units(target(true))).value();
  struct Case {
    const char* name;
    std::string committed;
    std::string error;  // empty: passes
  };
  // Works on a copy, so `staged` stays intact between rows. `from` has to occur in the text:
  // otherwise `find` returns npos and `replace` throws, which keeps an outdated row from passing
  // by changing nothing.
  auto replace = [&](std::string text, std::string_view from, std::string_view to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Unmanaged lines may gain trailing blanks, but a managed key must match character by character:
  // a second space before the equals sign already fails, though TOML would read the same value. CR
  // LF passes because both sides are taken without it.
  const std::vector<Case> cases = {
      {"as staged", staged, ""},
      {"blank lines and trailing blanks", replace(replace(staged, "model = \"o3\"\n", "model = \"o3\"  \n\n\n"), "k = 1", "k = 1\t"), ""},
      {"line endings", to_crlf(staged), ""},
      {"a changed comment", replace(staged, "# keep", "# kept"), unmanaged_changed},
      {"two unmanaged lines swapped", replace(staged, "# keep\nmodel = \"o3\"", "model = \"o3\"\n# keep"), unmanaged_changed},
      {"a key line one blank apart", replace(staged, "appearanceTheme = \"dark\"", "appearanceTheme  = \"dark\""),
       units_differ},
      {"a unit missing", replace(staged, "appearanceLightCodeThemeId = \"github-light\"\n", ""), units_differ},
  };
  for (const auto& c : cases) {
    const auto verified = verify_committed_config(preimage, staged, c.committed);
    if (c.error.empty()) {
      EXPECT_TRUE(verified) << c.name << ": " << verified.error().message;
    } else {
      ASSERT_FALSE(verified) << c.name;
      EXPECT_EQ(verified.error().message, c.error) << c.name;
    }
  }
  // The duplicate is reported as such, not as a difference, because extraction fails before
  // anything can be compared.
  const auto duplicate = verify_committed_config(preimage, staged, "appearanceTheme = 1\nappearanceTheme = 2\n");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message, duplicate_theme);
  // Only the units of the committed text against the staged ones: a
  // preimage with a duplicate fails at its digest.
  EXPECT_EQ(verify_committed_config("appearanceTheme = 1\nappearanceTheme = 2\n", staged, staged).error().message,
            duplicate_theme);
}

// The line scan knows bare keys and plain headers only, while TOML has other spellings for the
// same setting. For `"appearanceTheme" = "light"` the scan finds no unit and would add a second,
// bare key with the same name; for a removal it would leave the quoted key standing. The read-back
// catches both.
TEST(NativeMerge, ValidTomlMustReadBackTheUnits) {
  const UnitEdits full = render_target_units(target(true));
  struct Case {
    const char* name;
    std::string input;
    UnitEdits edits;
    bool refused;
  };
  // The multi-line string row is refused although its edit concerns another unit: by lines the
  // text holds a dark table, by TOML it holds none. The row with `broken =` passes because an
  // input that was no TOML to begin with is merged by lines alone.
  const std::vector<Case> cases = {
      {"quoted key", "\"appearanceTheme\" = \"light\"\n", only(ManagedUnit::AppearanceTheme, full[0]), true},
      {"quoted key removed", "\"appearanceTheme\" = \"light\"\n", only(ManagedUnit::AppearanceTheme, UnitEdit::remove()),
       true},
      {"dotted key makes the key a table", "appearanceTheme.x = 1\n", only(ManagedUnit::AppearanceTheme, full[0]), true},
      {"table built by dotted keys", "[desktop]\nappearanceDarkChromeTheme.accent = \"#000000\"\n",
       only(ManagedUnit::DarkChrome, full[3]), true},
      {"inline table", "[desktop]\nappearanceLightChromeTheme = { accent = \"#000000\" }\n",
       only(ManagedUnit::LightChrome, full[4]), true},
      {"header inside a multi-line string", "note = \"\"\"\n[desktop.appearanceDarkChromeTheme]\n\"\"\"\n",
       only(ManagedUnit::AppearanceTheme, full[0]), true},
      {"text C1 cannot parse is merged by lines", "\"appearanceTheme\" = \"light\"\nbroken =\n",
       only(ManagedUnit::AppearanceTheme, full[0]), false},
      {"ordinary file", "model = \"o3\"\n[desktop]\nother = 1\n", full, false},
  };
  for (const auto& c : cases) {
    const auto out = merge_managed_units(c.input, c.edits);
    if (c.refused) {
      // Prints the merged text when a merge passes that should have been refused, since that text
      // shows what slipped through.
      ASSERT_FALSE(out) << c.name << "\n" << *out;
      EXPECT_EQ(out.error().message, unreadable) << c.name;
      EXPECT_EQ(out.error().kind, ThemeEngineError::Kind::NativeTheme);
    } else {
      EXPECT_TRUE(out) << c.name << ": " << out.error().message;
    }
  }
}

// The digest test compares with `sha256_hex` itself, so these fixed values are what ties the
// function to real SHA-256 in lowercase hex.
TEST(NativeDigest, Sha256Text) {
  EXPECT_EQ(sha256_hex("").value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc").value(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace

}  // namespace native_units_test
