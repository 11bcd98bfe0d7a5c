/*
 * Turns an update feed into AppcastItems and picks from them. parse_appcast walks the flat list of
 * XML elements by depth and gives each item's direct children to read_child, which leaves an
 * unreadable value unset instead of failing. appcast_item_usable decides which items qualify, and
 * newest_usable_item applies it before comparing builds, while appcast_pub_date_of searches the
 * items without that test.
 */
#include "src/app/macos/mac_appcast.h"

#include <charconv>

#include "codex-win-engine/src/appx_xml.h"
#include "common/utf8.h"

namespace tvq::app {
namespace {

namespace xml = win_engine::appx_xml;
using mac_engine::MacEngineError;

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Plain decimal digits only: no sign, no blanks inside, no overflow.
std::optional<std::uint64_t> decimal_u64(std::string_view raw) {
  const std::string text = trimmed(raw);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  std::uint64_t value = 0;
  // The digit test has already ruled out a sign; from_chars adds the range check, so
  // 18446744073709551616, one above the largest value, gives nothing.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The first of each value wins; a later repetition is ignored.
void read_child(AppcastItem& item, const xml::Element& child, bool& seen_enclosure) {
  // A blank or unreadable value stays unset, so a later repetition can still fill it. Build and
  // short version come from whichever is met first, the item's own element or the enclosure's
  // attribute.
  const auto& names = appcast_names;
  if (child.name == names.pub_date && !item.pub_date) {
    item.pub_date = non_empty(trimmed(child.text));
  } else if (child.name == names.build && !item.build) {
    item.build = decimal_u64(child.text);
  } else if (child.name == names.short_version && item.short_version.empty()) {
    item.short_version = trimmed(child.text);
  } else if (child.name == names.minimum_system_version && !item.minimum_system_version) {
    item.minimum_system_version = non_empty(trimmed(child.text));
  } else if (child.name == names.enclosure && !seen_enclosure) {
    // Set even when the enclosure has no readable attributes, so url, length and signature never
    // mix two enclosures.
    seen_enclosure = true;
    if (auto url = xml::attribute(child, names.url)) item.url = trimmed(*url);
    if (auto length = xml::attribute(child, names.length)) item.length = decimal_u64(*length);
    if (auto signature = xml::attribute(child, names.signature)) item.ed_signature = non_empty(trimmed(*signature));
    // Older feeds carry the build and version on the enclosure.
    if (auto build = xml::attribute(child, names.build); build && !item.build) item.build = decimal_u64(*build);
    if (auto version = xml::attribute(child, names.short_version); version && item.short_version.empty()) {
      item.short_version = trimmed(*version);
    }
  }
}

}  // namespace

std::expected<std::vector<AppcastItem>, MacEngineError> parse_appcast(std::string_view text) {
  auto elements = xml::read_elements(text);
  if (!elements) return std::unexpected(MacEngineError::appcast_parse(elements.error()));
  std::vector<AppcastItem> items;
  for (std::size_t i = 0; i < elements->size(); ++i) {
    const xml::Element& element = (*elements)[i];
    if (element.name != appcast_names.item) continue;
    AppcastItem item;
    bool seen_enclosure = false;
    // Only the item's own children: nothing of a nested item or of what
    // follows the item.
    for (std::size_t j = i + 1; j < elements->size() && (*elements)[j].depth > element.depth; ++j) {
      // With an item at depth 2, elements at depth 3 are read, deeper ones are passed over, and
      // the first at depth 2 or less ends the item. This relies on the elements being in document
      // order.
      if ((*elements)[j].depth == element.depth + 1) read_child(item, (*elements)[j], seen_enclosure);
    }
    items.push_back(std::move(item));
  }
  return items;
}

bool appcast_item_usable(const AppcastItem& item, const std::optional<MacosVersion>& running) {
  if (!item.url || !common::ascii_lower(item.url->substr(0, 8)).starts_with("https://")) return false;
  // newest_usable_item dereferences build, which this test guarantees is set.
  if (!item.length || *item.length == 0 || !item.build) return false;
  return check_minimum_macos(item.minimum_system_version, running).has_value();
}

std::expected<AppcastItem, MacEngineError> newest_usable_item(const std::vector<AppcastItem>& items,
                                                             const std::optional<MacosVersion>& running) {
  const AppcastItem* newest = nullptr;
  for (const auto& item : items) {
    if (!appcast_item_usable(item, running)) continue;
    // Strictly greater keeps the earlier of equals: usable builds 7, 9, 9 select the second item.
    if (!newest || *item.build > *newest->build) newest = &item;
  }
  if (!newest) return std::unexpected(MacEngineError::no_usable_items());
  return *newest;
}

std::optional<std::string> appcast_pub_date_of(const std::vector<AppcastItem>& items, std::uint64_t build) {
  for (const auto& item : items) {
    // An unset build equals no number. The first match ends the search even if it has no date.
    if (item.build == build) return item.pub_date;
  }
  return std::nullopt;
}

}  // namespace tvq::app
