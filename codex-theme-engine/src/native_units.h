#pragma once
// The managed appearance units of Codex's config.toml: three top-level keys
// and two chrome tables with their sub-tables. A line scanner finds them (the
// rest of the file belongs to other writers and is never judged), a merge
// swaps them for new text while every other line keeps its bytes and order,
// and a check after a write compares what reached the disk with what was
// staged. Pure functions over texts.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codex-theme-engine/src/theme_engine_error.h"

namespace tvq::theme {

// In the units' fixed order; every list of units uses it.
enum class ManagedUnit : std::uint8_t { AppearanceTheme, DarkCodeThemeId, LightCodeThemeId, DarkChrome, LightChrome };
inline constexpr std::size_t managed_unit_count = 5;

// "appearanceTheme", ..., "desktop.appearanceLightChromeTheme".
std::string_view managed_unit_name(ManagedUnit unit);

// Each unit's text as the file holds it: a key's line without its CR; a
// table's ranges, each line without trailing CRs, joined with LF.
using ManagedUnits = std::array<std::optional<std::string>, managed_unit_count>;

struct UnitEdit {
  enum class Kind : std::uint8_t { Keep, Remove, Set };
  Kind kind = Kind::Keep;
  std::string text;  // Set only

  static UnitEdit keep() { return {}; }
  static UnitEdit remove() { return {Kind::Remove, {}}; }
  static UnitEdit set(std::string text) { return {Kind::Set, std::move(text)}; }
  friend bool operator==(const UnitEdit&, const UnitEdit&) = default;
};

using UnitEdits = std::array<UnitEdit, managed_unit_count>;

// The Codex home's config.toml and the data folder's backup of the units.
struct NativeThemePaths {
  std::filesystem::path config;
  std::filesystem::path backup;
};

// Cut at every LF; a line keeps the CR before its LF, and the piece after
// the last LF is one more line.
std::vector<std::string_view> split_config_lines(std::string_view text);

// Refuses a key assigned twice at top level or a managed header name seen
// twice: no merge can tell which one Codex reads.
std::expected<void, ThemeEngineError> check_managed_units_unique(std::span<const std::string_view> lines);

std::expected<ManagedUnits, ThemeEngineError> extract_managed_units(std::string_view text);

// The text with the edits made; it ends with exactly one line ending (CR LF
// when the text holds one anywhere). When the text is valid TOML the merged
// text must be too, and must read every set unit back as the unit's own
// text says (a removed one as absent): the line rules cannot see quoted or
// dotted keys, inline tables or headers inside multi-line strings.
std::expected<std::string, ThemeEngineError> merge_managed_units(std::string_view text, const UnitEdits& edits);

// SHA-256 of the lines outside the units, blind to blank lines, trailing
// white space and line endings.
std::expected<std::string, ThemeEngineError> unmanaged_content_digest(std::string_view text);

// After a write: the committed text holds the staged units exactly, and
// nothing outside the units differs from the preimage.
std::expected<void, ThemeEngineError> verify_committed_config(std::string_view preimage, std::string_view staged,
                                                              std::string_view committed);

// 64 lower-case hexadecimal digits. Fails only when the crypto library
// refuses to hash.
std::expected<std::string, ThemeEngineError> sha256_hex(std::string_view bytes);

}  // namespace tvq::theme
