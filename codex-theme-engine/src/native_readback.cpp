/*
 * Confirms that a merged config, parsed as TOML, holds what the edits asked for: a removed unit
 * must be absent, and a set unit must equal the value that its own text gives at the same key
 * path. The merge works on lines, so this gives a second answer that does not rest on the line
 * rules. Comparison goes by value, recursing through tables and arrays. Kept units are not
 * compared.
 */
#include "codex-theme-engine/src/native_readback.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "toml/document.h"

namespace tvq::theme {

namespace {

// "desktop.appearanceDarkChromeTheme" gives the two parts "desktop" and
// "appearanceDarkChromeTheme"; a name without a dot gives a path of one part.
toml::KeyPath unit_path(std::size_t unit) {
  const std::string_view name = managed_unit_name(static_cast<ManagedUnit>(unit));
  toml::KeyPath path;
  std::size_t start = 0;
  // Unit names are bare keys joined by dots.
  for (std::size_t dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', start)) {
    path.emplace_back(name.substr(start, dot - start));
    start = dot + 1;
  }
  path.emplace_back(name.substr(start));
  return path;
}

bool same_date_time(const toml::DateTime& a, const toml::DateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.nanosecond == b.nanosecond && a.offset_minutes == b.offset_minutes;
}

bool same_float(double a, double b) {
  // NaN equals nothing, itself included, so a pair of NaNs has to be matched here. The sign test
  // below keeps 0.0 and -0.0 apart, which == would not.
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

bool same_value(const toml::Item& a, const toml::Item& b);

// Tables compare as maps: dotted keys and split headers may order members
// differently from the unit's own text.
bool same_entries(const toml::Item& a, const toml::Item& b) {
  // With equal sizes and no key twice in a table, finding each key of `a` in `b` is enough to show
  // that the key sets match.
  if (a.entries.size() != b.entries.size()) return false;
  return std::all_of(a.entries.begin(), a.entries.end(), [&](const toml::Entry& entry) {
    const toml::Item* other = b.find(entry.key);
    return other != nullptr && same_value(*entry.item, *other);
  });
}

bool same_value(const toml::Item& a, const toml::Item& b) {
  const bool a_table = a.kind == toml::ItemKind::Table || a.kind == toml::ItemKind::InlineTable;
  const bool b_table = b.kind == toml::ItemKind::Table || b.kind == toml::ItemKind::InlineTable;
  // An inline table may match a headed one; a table against anything else is a mismatch.
  if (a_table || b_table) return a_table && b_table && same_entries(a, b);
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case toml::ItemKind::String: return a.string == b.string;
    case toml::ItemKind::Boolean: return a.boolean == b.boolean;
    case toml::ItemKind::Array:
    case toml::ItemKind::ArrayOfTables:
      return std::equal(a.elements.begin(), a.elements.end(), b.elements.begin(), b.elements.end(),
                        [](const auto& x, const auto& y) { return same_value(*x, *y); });
    default: break;
  }
  if (a.other != b.other) return false;
  switch (a.other) {
    case toml::OtherKind::Integer: return a.integer == b.integer;
    case toml::OtherKind::Float: return same_float(a.floating, b.floating);
    case toml::OtherKind::None: return true;
    default: return same_date_time(a.date_time, b.date_time);
  }
}

}  // namespace

bool reads_back_units(std::string_view before, std::string_view merged, const UnitEdits& edits) {
  if (!toml::Document::parse(before)) return true;
  const auto document = toml::Document::parse(merged);
  if (!document) return false;
  for (std::size_t u = 0; u < managed_unit_count; ++u) {
    const auto path = unit_path(u);
    const toml::Item* found = document->find(path);
    switch (edits[u].kind) {
      case UnitEdit::Kind::Keep: break;
      case UnitEdit::Kind::Remove:
        if (found != nullptr) return false;
        break;
      case UnitEdit::Kind::Set: {
        // The edit's text is parsed alone, so it must be complete TOML that defines the unit at
        // this very path; empty text fails here.
        const auto own = toml::Document::parse(edits[u].text);
        if (!own || found == nullptr) return false;
        const toml::Item* expected = own->find(path);
        if (expected == nullptr || !same_value(*expected, *found)) return false;
        break;
      }
    }
  }
  return true;
}

}  // namespace tvq::theme
