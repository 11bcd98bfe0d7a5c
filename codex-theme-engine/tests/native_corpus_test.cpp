#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "codex-theme-engine/src/native_render.h"
#include "codex-theme-engine/src/native_units.h"
#include "codex-theme-engine/tests/native_fixtures.h"
#include "toml/document.h"
#include "toml/tests/corpus.h"

namespace native_corpus_test {

using namespace tvq::theme;
using namespace tvq::theme::test;

namespace {

// Units the user had before: a key at the start and a chrome table split
// around the file's own tables.
std::string seeded(const std::string& text) {
  std::string out = "appearanceTheme = \"light\"\nappearanceLightCodeThemeId = \"mine\"\n" + text;
  if (!out.ends_with('\n')) out += '\n';
  return out +
         "\n[desktop.appearanceDarkChromeTheme]\naccent = \"#000000\"\n\n[z_after]\nk = 1\n\n"
         "[desktop.appearanceDarkChromeTheme.fonts]\nui = \"Old\"\n";
}

// Every unit kept, removed or set, in every combination.
std::vector<UnitEdits> every_combination() {
  const UnitEdits sets = render_target_units(target(true));
  std::vector<UnitEdits> all;
  for (int code = 0; code < 243; ++code) {
    UnitEdits edits;
    int rest = code;
    for (std::size_t u = 0; u < managed_unit_count; ++u, rest /= 3) {
      edits[u] = rest % 3 == 0 ? UnitEdit::keep() : rest % 3 == 1 ? UnitEdit::remove() : sets[u];
    }
    all.push_back(edits);
  }
  return all;
}

const tvq::toml::KeyPath unit_paths[] = {{"appearanceTheme"},
                                         {"appearanceDarkCodeThemeId"},
                                         {"appearanceLightCodeThemeId"},
                                         {"desktop", "appearanceDarkChromeTheme"},
                                         {"desktop", "appearanceLightChromeTheme"}};

// The files the merge must refuse: only a `[` line inside a multi-line
// string at the top fools the line rules there; the check refuses what they
// would write.
const std::set<std::string> refusable_files = {"crlf-strings.toml", "strings.toml"};
const std::string unreadable = "合并后的 config.toml 无法按 TOML 读回受管单元，已拒绝写入";

// The inputs as found and with the user's own units around them; the 243
// combinations split by what happens to the first unit, so that each case
// stays a few seconds of work under the sanitizers, however loaded the machine.
struct Slice {
  bool seeded_input;
  UnitEdit::Kind first_unit;
};

// Merges every corpus file in one slice of the combinations and checks the
// result; answers the files whose merge was refused.
std::set<std::string> check_slice(const Slice& slice) {
  const auto files = tvq::toml::test::corpus();
  EXPECT_FALSE(files.empty()) << "TVQ_SOURCE_DIR names no corpus";
  std::vector<UnitEdits> combinations;
  for (const auto& edits : every_combination()) {
    if (edits[0].kind == slice.first_unit) combinations.push_back(edits);
  }
  EXPECT_EQ(combinations.size(), 81u);
  std::set<std::string> refused_files;
  for (const auto& [name, original] : files) {
    const std::string input = slice.seeded_input ? seeded(original) : original;
    const bool parsed = static_cast<bool>(tvq::toml::Document::parse(input));
    const auto digest = unmanaged_content_digest(input);
    EXPECT_TRUE(digest) << name;
    if (!digest) continue;
    for (const auto& edits : combinations) {
      const auto out = merge_managed_units(input, edits);
      if (!out) {
        EXPECT_EQ(out.error().message, unreadable) << name;
        refused_files.insert(name);
        continue;
      }
      EXPECT_TRUE(verify_committed_config(input, *out, *out)) << name << "\n" << *out;
      EXPECT_EQ(unmanaged_content_digest(*out).value(), *digest) << name;
      EXPECT_TRUE(out->ends_with('\n') && !out->ends_with("\n\n") && !out->ends_with("\n\r\n")) << name;
      if (!parsed) continue;
      const auto document = tvq::toml::Document::parse(*out);
      EXPECT_TRUE(document) << name << "\n" << *out;
      if (!document) return refused_files;
      for (std::size_t u = 0; u < managed_unit_count; ++u) {
        const auto* item = document->find(unit_paths[u]);
        if (edits[u].kind == UnitEdit::Kind::Remove) {
          EXPECT_EQ(item, nullptr) << name << " unit " << u;
        } else if (edits[u].kind == UnitEdit::Kind::Set) {
          EXPECT_NE(item, nullptr) << name << " unit " << u << "\n" << *out;
        }
      }
      if (edits[0].kind == UnitEdit::Kind::Set) {
        const auto* theme = document->find({"appearanceTheme"});
        EXPECT_TRUE(theme != nullptr && theme->as_string() && *theme->as_string() == "dark") << name;
      }
      if (edits[3].kind == UnitEdit::Kind::Set) {
        const auto* accent = document->find({"desktop", "appearanceDarkChromeTheme", "accent"});
        EXPECT_TRUE(accent != nullptr && accent->as_string() && *accent->as_string() == "#112233") << name;
        EXPECT_EQ(document->find({"desktop", "appearanceDarkChromeTheme", "fonts", "ui"}), nullptr) << name;
      }
      // One broken merge repeats in every combination: stop at the first.
      if (::testing::Test::HasFailure()) return refused_files;
    }
  }
  return refused_files;
}

std::string slice_name(const ::testing::TestParamInfo<Slice>& info) {
  static constexpr std::string_view kinds[] = {"Keep", "Remove", "Set"};
  return std::string(info.param.seeded_input ? "Seeded" : "AsFound") + "FirstUnit" +
         std::string(kinds[static_cast<int>(info.param.first_unit)]);
}

class NativeCorpusSlice : public ::testing::TestWithParam<Slice> {};

TEST_P(NativeCorpusSlice, EveryMergeKeepsTheRestAndReadsBack) {
  const auto refused = check_slice(GetParam());
  for (const auto& name : refused) EXPECT_TRUE(refusable_files.contains(name)) << name << " was refused";
}

INSTANTIATE_TEST_SUITE_P(NativeCorpus, NativeCorpusSlice,
                         ::testing::Values(Slice{false, UnitEdit::Kind::Keep}, Slice{false, UnitEdit::Kind::Remove},
                                           Slice{false, UnitEdit::Kind::Set}, Slice{true, UnitEdit::Kind::Keep},
                                           Slice{true, UnitEdit::Kind::Remove}, Slice{true, UnitEdit::Kind::Set}),
                         slice_name);

// Each file the rules would mis-write is refused somewhere among the slices.
TEST(NativeCorpus, TheFilesTheLineRulesWouldMisWriteAreRefused) {
  std::set<std::string> refused;
  for (const bool seeded_input : {false, true}) {
    for (const auto kind : {UnitEdit::Kind::Keep, UnitEdit::Kind::Remove, UnitEdit::Kind::Set}) {
      if (refused == refusable_files) break;
      refused.merge(check_slice({seeded_input, kind}));
    }
  }
  EXPECT_EQ(refused, refusable_files);
}

}  // namespace

}  // namespace native_corpus_test
