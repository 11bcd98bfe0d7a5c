#pragma once
// The XML seam for AppX manifests. A manifest is read as the flat list of
// its elements in document order, each with its attributes; names are local
// names (any namespace prefix dropped), values are as the XML standard hands
// them to an application: entities expanded and attribute values normalised.
// Document type declarations are refused, so no entity of the document's
// own can expand. One implementation per platform (pugixml here, XmlLite on
// Windows).

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tvq::win_engine::appx_xml {

struct Element {
  std::string name;  // local name
  // Local name and value, in document order; namespace declarations are not
  // attributes.
  std::vector<std::pair<std::string, std::string>> attributes;
  // The element's own character data (text and CDATA sections directly
  // inside it, in order, references expanded), not that of its children.
  std::string text;
  // Open elements around it: 0 for the root.
  std::size_t depth = 0;
};

// The elements of a whole document, or the XML reader's message.
std::expected<std::vector<Element>, std::string> read_elements(std::string_view text);

// What both implementations refuse before parsing: text that is not UTF-8,
// and characters XML 1.0 does not allow anywhere (C0 controls other than
// tab, line feed and carriage return; U+FFFE, U+FFFF).
std::expected<void, std::string> checked_text(std::string_view text);

// The value of the first attribute of `element` whose local name is `name`.
inline std::optional<std::string> attribute(const Element& element, std::string_view name) {
  for (const auto& [key, value] : element.attributes) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// The part of a qualified name after its prefix.
inline std::string_view local_name(std::string_view qualified) {
  const auto colon = qualified.rfind(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

}  // namespace tvq::win_engine::appx_xml
