/*
 * Changes the managed units inside config text while carrying other lines over, and extracts or
 * digests parts of that text. Extraction, merging and digesting each split the text into lines and
 * reject duplicate units before they go on. A merge drops or replaces the old lines, appends new
 * tables at the end, and is returned only when reads_back_units agrees. Once a config is
 * committed, verify_committed_config compares its units with the staged text and the digest of its
 * other content with the preimage.
 */
#include "codex-theme-engine/src/native_units.h"

#include <limits>

#include <fmt/format.h>

#include "codex-theme-engine/src/native_messages.h"
#include "codex-theme-engine/src/native_readback.h"
#include "common/sha256.h"
#include "common/utf8.h"

namespace tvq::theme {

namespace {

using Lines = std::span<const std::string_view>;

// The order is a contract: ManagedUnit values index this array, edits use the same positions, and
// the first key_unit_count names are top-level keys while the rest are tables.
constexpr std::array<std::string_view, managed_unit_count> unit_names = {
    "appearanceTheme", "appearanceDarkCodeThemeId", "appearanceLightCodeThemeId",
    "desktop.appearanceDarkChromeTheme", "desktop.appearanceLightChromeTheme"};
constexpr std::size_t key_unit_count = 3;

ThemeEngineError units_error(std::string message) { return ThemeEngineError::native_theme(std::move(message)); }

std::string_view trim_start(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!common::is_unicode_whitespace(common::next_code_point(text, next))) break;
    // Advances by whole code points, so white space of several bytes is dropped entirely and no
    // character is cut in half.
    begin = next;
  }
  return text.substr(begin);
}

// Scans forward because code points are decoded in that direction; `end` stays just past the last
// one that is not white space. "a b  " gives 3, and blank text leaves 0.
std::string_view trim_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (!common::is_unicode_whitespace(common::next_code_point(text, pos))) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string_view strip_trailing(std::string_view text, std::string_view chars) {
  const auto last = text.find_last_not_of(chars);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view strip_cr_lf(std::string_view text) {
  text = strip_trailing(text, "\r\n");
  const auto first = text.find_first_not_of("\r\n");
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

void strip_trailing_cr_lf(std::string& text) { text.resize(strip_trailing(text, "\r\n").size()); }

// Lines before the first one that opens with `[`: only there do keys count.
std::size_t top_level_end(Lines lines) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (trim_start(lines[i]).starts_with('[')) return i;
  }
  // Without any header the whole text is the top-level region.
  return lines.size();
}

// "[ desktop.x ] # note" gives "desktop.x". A "[[a]]" line gives "[a", which matches no managed
// table but still ends the section before it.
std::optional<std::string_view> header_name(std::string_view line) {
  const std::string_view text = trim(line);
  if (!text.starts_with('[')) return std::nullopt;
  const auto close = text.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return trim(text.substr(1, close - 1));
}

// A sub-table belongs to its table: "desktop.appearanceDarkChromeTheme.fonts" matches, while a
// longer name without the dot at that place does not. The size test keeps the index in range.
bool names_table(std::string_view name, std::string_view table) {
  return name == table || (name.size() > table.size() && name.starts_with(table) && name[table.size()] == '.');
}

bool is_key_line(std::string_view line, std::string_view key) {
  const std::string_view text = trim_start(line);
  if (text.empty() || text.starts_with('#') || !text.starts_with(key)) return false;
  // Only white space may stand between key and equals sign, so "appearanceThemeX = 1" is not taken
  // for "appearanceTheme".
  return trim_start(text.substr(key.size())).starts_with('=');
}

struct Range {
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
};

// Each matching header opens its own range, which runs up to the next header, blank lines and
// comments included. With [T] at 0, [T.fonts] at 2 and [other] at 4, the ranges for T are 0 to 1
// and 2 to 3.
std::vector<Range> find_section_ranges(Lines lines, std::string_view table) {
  // Index 0 is a real header position, so the largest value stands for no open range.
  constexpr std::size_t closed = std::numeric_limits<std::size_t>::max();
  std::vector<Range> ranges;
  std::size_t open = closed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto name = header_name(lines[i]);
    if (!name) continue;
    if (open != closed) ranges.push_back({open, i - 1});
    open = names_table(*name, table) ? i : closed;
  }
  if (open != closed) ranges.push_back({open, lines.size() - 1});
  return ranges;
}

// Marks the lines of every unit `selected` picks: key lines of the top-level
// region and the lines of each table's ranges.
template <class Selected>
std::vector<bool> mark_units(Lines lines, std::size_t top_end, Selected selected) {
  std::vector<bool> marked(lines.size(), false);
  for (std::size_t u = 0; u < managed_unit_count; ++u) {
    if (!selected(u)) continue;
    if (u < key_unit_count) {
      for (std::size_t i = 0; i < top_end; ++i) {
        if (is_key_line(lines[i], unit_names[u])) marked[i] = true;
      }
    } else {
      for (const Range& range : find_section_ranges(lines, unit_names[u])) {
        for (std::size_t i = range.first; i <= range.last; ++i) marked[i] = true;
      }
    }
  }
  return marked;
}

std::string join(const std::vector<std::string>& lines, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += separator;
    out += lines[i];
  }
  return out;
}

// A key's new line as the merge writes it.
std::string key_line_text(const UnitEdit& edit, bool crlf) {
  std::string line(strip_trailing(edit.text, "\r\n"));
  // Lines split from CR LF text keep their CR and are later joined with LF, so a new line needs
  // its own CR to match.
  if (crlf) line += '\r';
  return line;
}

// Works in three stages: the top-level keys, then the remaining lines without the edited tables,
// then the new tables at the end. A table that is set therefore moves to the end of the text even
// if it stood elsewhere.
std::string merge_lines(Lines lines, const UnitEdits& edits, bool crlf) {
  const std::string_view ending = crlf ? "\r\n" : "\n";
  const std::size_t top_end = top_level_end(lines);
  const auto marked = mark_units(lines, top_end, [&](std::size_t u) { return edits[u].kind != UnitEdit::Kind::Keep; });

  std::vector<std::string> top;
  for (std::size_t i = 0; i < top_end; ++i) {
    if (!marked[i]) {
      top.emplace_back(lines[i]);
      continue;
    }
    // A marked line is replaced where it stands when its key is set, and dropped when its key is
    // removed.
    for (std::size_t u = 0; u < key_unit_count; ++u) {
      if (!is_key_line(lines[i], unit_names[u])) continue;
      if (edits[u].kind == UnitEdit::Kind::Set) top.push_back(key_line_text(edits[u], crlf));
      break;
    }
  }
  // Adds the set keys that had no line to replace. They go at the end of the top part, since after
  // a table header they would belong to that table.
  for (std::size_t u = 0; u < key_unit_count; ++u) {
    if (edits[u].kind != UnitEdit::Kind::Set) continue;
    if (std::any_of(top.begin(), top.end(), [&](const std::string& l) { return is_key_line(l, unit_names[u]); })) {
      continue;
    }
    while (!top.empty() && trim(top.back()).empty()) top.pop_back();
    // Trailing blank lines are gone by now, so the key directly follows the last line with
    // content.
    top.push_back(key_line_text(edits[u], crlf));
  }

  std::vector<std::string> rest;
  for (std::size_t i = top_end; i < lines.size(); ++i) {
    if (!marked[i]) rest.emplace_back(lines[i]);
  }

  // Joined with LF alone even for CR LF text, because the kept lines still carry their CR.
  std::string out = join(top, "\n");
  if (!rest.empty()) {
    // Taken before the line endings are stripped, as it decides below whether a blank line is
    // wanted. A top part "a = 1" before "[t]" gives "a = 1", one blank line, then "[t]".
    const bool blank = trim(out).empty();
    strip_trailing_cr_lf(out);
    // A blank top part keeps its white space but must still end its line
    // before the first table: once its keys are gone, a CR LF file's
    // empty line is a lone CR, and "\r[table]" is no TOML.
    if (!out.empty()) out += ending;
    if (!blank) out += ending;
    out += join(rest, "\n");
  }
  for (std::size_t u = key_unit_count; u < managed_unit_count; ++u) {
    if (edits[u].kind != UnitEdit::Kind::Set) continue;
    const std::string_view block = strip_cr_lf(edits[u].text);
    if (block.empty()) continue;
    if (!out.empty()) {
      // Stripping first and then adding two endings leaves exactly one blank line before each
      // block, however many the text had.
      strip_trailing_cr_lf(out);
      if (!out.empty()) {
        out += ending;
        out += ending;
      }
    }
    if (!crlf) {
      out += block;
      continue;
    }
    // The block may use either line ending, so each CR is taken off before CR LF is put between
    // the lines; otherwise it could be doubled.
    const auto block_lines = split_config_lines(block);
    for (std::size_t i = 0; i < block_lines.size(); ++i) {
      if (i > 0) out += "\r\n";
      out += strip_trailing(block_lines[i], "\r");
    }
  }
  // The result closes with exactly one line ending, even when nothing else is left.
  strip_trailing_cr_lf(out);
  out += ending;
  return out;
}

}  // namespace

std::string_view managed_unit_name(ManagedUnit unit) { return unit_names[static_cast<std::size_t>(unit)]; }

// Returns views into `text`, which must outlive them. The CR stays on its line and text after the
// last LF counts as a line, so "a\r\nb\n" gives "a\r", "b" and an empty one; empty text gives one
// empty line. Joining with LF restores the input.
std::vector<std::string_view> split_config_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', start)) {
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::expected<void, ThemeEngineError> check_managed_units_unique(Lines lines) {
  const std::size_t top_end = top_level_end(lines);
  for (std::size_t u = 0; u < key_unit_count; ++u) {
    const auto count =
        std::count_if(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(top_end),
                      [&](std::string_view line) { return is_key_line(line, unit_names[u]); });
    if (count >= 2) return std::unexpected(units_error(fmt::format(messages::duplicate_key, unit_names[u], count)));
  }
  for (std::size_t u = key_unit_count; u < managed_unit_count; ++u) {
    std::vector<std::string_view> seen;
    for (std::string_view line : lines) {
      const auto name = header_name(line);
      if (!name || !names_table(*name, unit_names[u])) continue;
      // Full names are compared, so [T] and [T.fonts] may both appear, but a second [T.fonts] is
      // refused.
      if (std::find(seen.begin(), seen.end(), *name) != seen.end()) {
        return std::unexpected(units_error(fmt::format(messages::duplicate_section, *name)));
      }
      seen.push_back(*name);
    }
  }
  return {};
}

std::expected<ManagedUnits, ThemeEngineError> extract_managed_units(std::string_view text) {
  const auto lines = split_config_lines(text);
  if (auto unique = check_managed_units_unique(lines); !unique) return std::unexpected(unique.error());
  const std::size_t top_end = top_level_end(lines);
  ManagedUnits units;
  for (std::size_t u = 0; u < key_unit_count; ++u) {
    for (std::size_t i = 0; i < top_end; ++i) {
      if (!is_key_line(lines[i], unit_names[u])) continue;
      std::string_view line = lines[i];
      if (line.ends_with('\r')) line.remove_suffix(1);
      units[u] = std::string(line);
      // The uniqueness check above makes the first match the only one.
      break;
    }
  }
  for (std::size_t u = key_unit_count; u < managed_unit_count; ++u) {
    const auto ranges = find_section_ranges(lines, unit_names[u]);
    if (ranges.empty()) continue;
    std::string joined;
    for (std::size_t r = 0; r < ranges.size(); ++r) {
      for (std::size_t i = ranges[r].first; i <= ranges[r].last; ++i) {
        // A line break goes before every line but the very first, so ranges that lay apart in the
        // file are joined as if adjacent.
        if (r > 0 || i > ranges[r].first) joined += '\n';
        joined += strip_trailing(lines[i], "\r");
      }
    }
    // Only the outer blank lines are cut, since their number depends on the unit's place in the
    // file; those inside stay.
    const auto first = joined.find_first_not_of('\n');
    const auto last = joined.find_last_not_of('\n');
    units[u] = first == std::string::npos ? std::string() : joined.substr(first, last - first + 1);
  }
  return units;
}

std::expected<std::string, ThemeEngineError> merge_managed_units(std::string_view text, const UnitEdits& edits) {
  const auto lines = split_config_lines(text);
  if (auto unique = check_managed_units_unique(lines); !unique) return std::unexpected(unique.error());
  // A single CR LF anywhere makes the new text use CR LF; untouched lines keep the ending they
  // had.
  std::string merged = merge_lines(lines, edits, text.find("\r\n") != std::string_view::npos);
  if (!reads_back_units(text, merged, edits)) return std::unexpected(units_error(std::string(messages::merge_unreadable)));
  return merged;
}

std::expected<std::string, ThemeEngineError> unmanaged_content_digest(std::string_view text) {
  const auto lines = split_config_lines(text);
  if (auto unique = check_managed_units_unique(lines); !unique) return std::unexpected(unique.error());
  // Every unit is marked, edited or not, so the digest covers only what a merge must leave alone.
  const auto marked = mark_units(lines, top_level_end(lines), [](std::size_t) { return true; });
  std::string unmanaged;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (marked[i]) continue;
    // Blank lines and trailing white space, the CR included, are left out because a merge may
    // change them. Leading white space and the order of lines still count.
    const std::string_view line = trim_end(lines[i]);
    if (line.empty()) continue;
    unmanaged += line;
    unmanaged += '\n';
  }
  return sha256_hex(unmanaged);
}

std::expected<void, ThemeEngineError> verify_committed_config(std::string_view preimage, std::string_view staged,
                                                              std::string_view committed) {
  const auto staged_units = extract_managed_units(staged);
  if (!staged_units) return std::unexpected(staged_units.error());
  const auto committed_units = extract_managed_units(committed);
  if (!committed_units) return std::unexpected(committed_units.error());
  // Compares the extracted text, so differing line endings or blank lines around a unit do not
  // matter, but a unit present on one side only does.
  if (*staged_units != *committed_units) return std::unexpected(units_error(std::string(messages::verify_units)));
  const auto before = unmanaged_content_digest(preimage);
  if (!before) return std::unexpected(before.error());
  // Compared with the preimage and not the staged text, so content lost while staging shows up as
  // well.
  const auto after = unmanaged_content_digest(committed);
  if (!after) return std::unexpected(after.error());
  if (*before != *after) return std::unexpected(units_error(std::string(messages::verify_unmanaged)));
  return {};
}

std::expected<std::string, ThemeEngineError> sha256_hex(std::string_view bytes) {
  auto digest = common::sha256_hex(bytes);
  if (!digest) return std::unexpected(units_error(fmt::format(messages::digest, digest.error())));
  return std::move(*digest);
}

}  // namespace tvq::theme
