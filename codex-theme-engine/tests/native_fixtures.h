/*
 * Builds one fixed dark and light appearance target and, next to it, the exact TOML text that
 * rendering that target must give. The two halves are tied by hand: a colour, contrast or font
 * changed in a chrome builder has to be changed in its block string as well. The remaining helpers
 * make per-unit edits and turn LF text into CR LF text.
 */
#pragma once
// Targets and table blocks shared by the tests of the native appearance
// units and their backup.

#include <string>

#include "codex-theme-engine/src/codex_theme.h"
#include "codex-theme-engine/src/native_units.h"

namespace tvq::theme::test {

// The ui font is unset while the code font is not, which is why `dark_block` has a fonts table
// holding `code` alone.
inline ChromeTheme dark_chrome() {
  return ChromeTheme{"#112233", 60, {"JetBrains Mono", std::nullopt}, "#EEEEEE", false,
                     {"#00ff00", "#ff0000", "#0000ff"}, "#101010"};
}

// Neither font is set, so `light_block` has no fonts table at all, not an empty one.
inline ChromeTheme light_chrome() {
  return ChromeTheme{"#334455", 75, {}, "#111111", true, {"#008800", "#880000", "#000088"}, "#fafafa"};
}

// Without ids the two code theme units render as keep, so a merge leaves the user's own ids alone.
inline NativeThemeTarget target(bool with_ids) {
  NativeThemeTarget t{dark_chrome(), light_chrome(), std::nullopt, AppearanceTheme::Dark};
  if (with_ids) t.code_theme_ids = CodeThemeIds{"one-dark", "github-light"};
  return t;
}

// Ends without a line ending, as a unit's text does; the merge supplies the separators.
inline const std::string dark_block =
    "[desktop.appearanceDarkChromeTheme]\n"
    "accent = \"#112233\"\n"
    "contrast = 60\n"
    "ink = \"#EEEEEE\"\n"
    "opaqueWindows = false\n"
    "surface = \"#101010\"\n"
    "\n"
    "[desktop.appearanceDarkChromeTheme.fonts]\n"
    "code = \"JetBrains Mono\"\n"
    "\n"
    "[desktop.appearanceDarkChromeTheme.semanticColors]\n"
    "diffAdded = \"#00ff00\"\n"
    "diffRemoved = \"#ff0000\"\n"
    "skill = \"#0000ff\"";

inline const std::string light_block =
    "[desktop.appearanceLightChromeTheme]\n"
    "accent = \"#334455\"\n"
    "contrast = 75\n"
    "ink = \"#111111\"\n"
    "opaqueWindows = true\n"
    "surface = \"#fafafa\"\n"
    "\n"
    "[desktop.appearanceLightChromeTheme.semanticColors]\n"
    "diffAdded = \"#008800\"\n"
    "diffRemoved = \"#880000\"\n"
    "skill = \"#000088\"";

inline const std::string key_lines =
    "appearanceTheme = \"dark\"\n"
    "appearanceDarkCodeThemeId = \"one-dark\"\n"
    "appearanceLightCodeThemeId = \"github-light\"";

inline UnitEdits keep_all() { return {}; }

// Units other than the given one hold default edits, as in `keep_all`.
inline UnitEdits only(ManagedUnit unit, UnitEdit edit) {
  UnitEdits edits;
  edits[static_cast<std::size_t>(unit)] = std::move(edit);
  return edits;
}

// Expects LF-only text: a line ending that is already CR LF would gain a second CR.
inline std::string to_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace tvq::theme::test
