#pragma once
// Codex's macOS update feed: an RSS document whose items each describe one
// build. The form belongs to Codex's publisher; every element and attribute
// name the reader looks for sits in `appcast_names`, and the README gives
// the whole form. The feed is outside input: read through the XML seam
// (document type declarations refused), and an item whose values cannot be
// read is kept as unusable, never an error.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex-mac-engine/src/error.h"
#include "src/app/macos/macos_version.h"

namespace tvq::app {

// Local names (any namespace prefix is dropped by the XML seam).
struct AppcastNames {
  std::string_view item = "item";
  std::string_view pub_date = "pubDate";
  std::string_view build = "version";  // element of the item, or attribute of the enclosure
  std::string_view short_version = "shortVersionString";  // likewise
  std::string_view minimum_system_version = "minimumSystemVersion";
  std::string_view enclosure = "enclosure";
  std::string_view url = "url";
  std::string_view length = "length";
  std::string_view signature = "edSignature";
};
inline constexpr AppcastNames appcast_names{};

struct AppcastItem {
  std::optional<std::uint64_t> build = std::nullopt;
  std::string short_version = {};  // empty when the item gives none
  std::optional<std::string> pub_date = std::nullopt;
  std::optional<std::string> minimum_system_version = std::nullopt;
  std::optional<std::string> url = std::nullopt;
  std::optional<std::uint64_t> length = std::nullopt;
  std::optional<std::string> ed_signature = std::nullopt;
  friend bool operator==(const AppcastItem&, const AppcastItem&) = default;
};

// Every item in document order; "failed to parse appcast: {}" when the text
// is not a well-formed document without a type declaration.
std::expected<std::vector<AppcastItem>, mac_engine::MacEngineError> parse_appcast(std::string_view text);

// An https enclosure with a length above zero, a build, and a minimum macOS
// that `running` meets (an unreadable minimum or running version passes).
bool appcast_item_usable(const AppcastItem& item, const std::optional<MacosVersion>& running);

// The usable item with the highest build (the first of equal ones);
// NoUsableItems when there is none.
std::expected<AppcastItem, mac_engine::MacEngineError> newest_usable_item(const std::vector<AppcastItem>& items,
                                                                         const std::optional<MacosVersion>& running);

// The date of the first item of `build`, usable or not.
std::optional<std::string> appcast_pub_date_of(const std::vector<AppcastItem>& items, std::uint64_t build);

}  // namespace tvq::app
