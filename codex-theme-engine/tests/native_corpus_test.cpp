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

TEST(NativeCorpus, EveryMergeKeepsTheRestAndReadsBack) {
  const auto files = tvq::toml::test::corpus();
  ASSERT_FALSE(files.empty()) << "TVQ_SOURCE_DIR names no corpus";
  const auto combinations = every_combination();
  const std::string unreadable = "合并后的 config.toml 无法按 TOML 读回受管单元，已拒绝写入";
  std::set<std::string> refused_files;
  for (const auto& [name, original] : files) {
    for (const std::string& input : {original, seeded(original)}) {
      const bool parsed = static_cast<bool>(tvq::toml::Document::parse(input));
      const auto digest = unmanaged_content_digest(input);
      ASSERT_TRUE(digest) << name;
      for (const auto& edits : combinations) {
        const auto out = merge_managed_units(input, edits);
        if (!out) {
          ASSERT_EQ(out.error().message, unreadable) << name;
          refused_files.insert(name);
          continue;
        }
        ASSERT_TRUE(verify_committed_config(input, *out, *out)) << name << "\n" << *out;
        ASSERT_EQ(unmanaged_content_digest(*out).value(), *digest) << name;
        ASSERT_TRUE(out->ends_with('\n') && !out->ends_with("\n\n") && !out->ends_with("\n\r\n")) << name;
        if (!parsed) continue;
        const auto document = tvq::toml::Document::parse(*out);
        ASSERT_TRUE(document) << name << "\n" << *out;
        for (std::size_t u = 0; u < managed_unit_count; ++u) {
          const auto* item = document->find(unit_paths[u]);
          if (edits[u].kind == UnitEdit::Kind::Remove) {
            ASSERT_EQ(item, nullptr) << name << " unit " << u;
          } else if (edits[u].kind == UnitEdit::Kind::Set) {
            ASSERT_NE(item, nullptr) << name << " unit " << u << "\n" << *out;
          }
        }
        if (edits[0].kind == UnitEdit::Kind::Set) {
          ASSERT_EQ(*document->find({"appearanceTheme"})->as_string(), "dark");
        }
        if (edits[3].kind == UnitEdit::Kind::Set) {
          const auto* accent = document->find({"desktop", "appearanceDarkChromeTheme", "accent"});
          ASSERT_EQ(*accent->as_string(), "#112233");
          ASSERT_EQ(document->find({"desktop", "appearanceDarkChromeTheme", "fonts", "ui"}), nullptr);
        }
      }
    }
  }
  // Only a `[` line inside a multi-line string at the top fools the line
  // rules there; the check refuses what they would write.
  EXPECT_EQ(refused_files, (std::set<std::string>{"crlf-strings.toml", "strings.toml"}));
}

}  // namespace

}  // namespace native_corpus_test
